"""Root runs the job in a conference that a group of uploaders can write
(root:group 2775, as the README sets one up) while users made for the test
try what a hostile local user would: an uploader in the group, a reader
outside it. Each case replays one way in and checks that it lands on
nothing: no file outside the conference read, written, created or given
set-id bits, and every loop of links ended at once.

Needs root (users, ownership, kernel settings); skipped otherwise. The
users are made here and removed afterwards, and every kernel setting that
a case switches is put back.
"""

import grp
import os
import pwd
import shutil
import stat
import subprocess
import sys
import tempfile
import time
import traceback
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import conference_fixture as cf  # noqa: E402

IS_ROOT = os.geteuid() == 0
UPLOADER, READER, GROUP = "qptrust1", "qptrust2", "qptrustg"
SECRET = b"password hunter2"
ONE_RUN = [cf.BEGIN, cf.browsed("NEWS.CFG"), cf.created("SPORTS"), cf.COMPLETED]
LOOP_SECONDS = 5  # a run that meets a loop of links ends well within this


def have_user_tools():
    return all(shutil.which(tool) for tool in ("useradd", "userdel", "groupadd", "groupdel"))


def quiet(*command):
    subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def remove_users():
    for user in (UPLOADER, READER):
        quiet("userdel", user)
    for group in (GROUP, UPLOADER, READER):
        quiet("groupdel", group)


def as_user(name, action, expect_refusal=False):
    """Runs `action` in a child process of the user `name`; True when it
    ended well. A refusal that the case expects is not printed."""
    user = pwd.getpwnam(name)
    pid = os.fork()
    if pid == 0:
        try:
            os.setgroups(os.getgrouplist(name, user.pw_gid))
            os.setgid(user.pw_gid)
            os.setuid(user.pw_uid)
            os.umask(0o022)
            action()
            os._exit(0)
        except PermissionError:
            if not expect_refusal:
                traceback.print_exc()
            os._exit(1)
        except BaseException:
            traceback.print_exc()
            os._exit(1)
    _, status = os.waitpid(pid, 0)
    return os.waitstatus_to_exitcode(status) == 0


class KernelSetting:
    """A sysctl of fs.* switched for one case and put back afterwards."""

    def __init__(self, name, value):
        self.path = "/proc/sys/fs/" + name
        self.value = value
        self.saved = None

    def __enter__(self):
        with open(self.path) as f:
            self.saved = f.read().strip()
        with open(self.path, "w") as f:
            f.write(self.value)
        return self

    def __exit__(self, *exc):
        with open(self.path, "w") as f:
            f.write(self.saved)
        return False


def kernel_setting_writable(name):
    return os.access("/proc/sys/fs/" + name, os.W_OK)


def log_messages(conf):
    data = conf.read("QUILPOST.LOG")
    return [line[10:].decode("cp437") for line in data[:-2].split(cf.CRLF)]


def everything_under(root, besides=()):
    """The bytes of every regular file under `root`, but those of the files
    `besides` (paths of files elsewhere that a case linked into it)."""
    found = b""
    skipped = {(os.stat(path).st_dev, os.stat(path).st_ino) for path in besides}
    for top, _, files in os.walk(root):
        for name in files:
            path = os.path.join(top, name)
            info = os.lstat(path)
            if stat.S_ISREG(info.st_mode) and (info.st_dev, info.st_ino) not in skipped:
                with open(path, "rb") as f:
                    found += f.read()
    return found


@unittest.skipUnless(IS_ROOT and have_user_tools(), "needs root and useradd to make the test's users")
class TrustTest(cf.ConferenceTestCase):

    @classmethod
    def setUpClass(cls):
        remove_users()  # what an interrupted earlier run may have left
        cls.addClassCleanup(remove_users)
        subprocess.run(["groupadd", GROUP], check=True)
        for name, groups in ((UPLOADER, [GROUP]), (READER, [])):
            command = ["useradd", "-M", "-U", "-s", "/usr/sbin/nologin", name]
            if groups:
                command[1:1] = ["-G", ",".join(groups)]
            subprocess.run(command, check=True)
        cls.group = grp.getgrnam(GROUP).gr_gid

    def setUp(self):
        super().setUp()
        # Root's own files outside the conference, which no run may touch:
        # readable by no one else, in a directory that anyone may search.
        self.private = tempfile.mkdtemp(prefix="quillpost-root-")
        os.chmod(self.private, 0o755)
        self.secret = self.root_file("SECRET", SECRET + b"\r\n" + b"line\r\n" * 8)
        self.addCleanup(shutil.rmtree, self.private, True)

    def root_file(self, name, data, mode=0o600):
        path = os.path.join(self.private, name)
        with open(path, "wb") as f:
            f.write(data)
        os.chmod(path, mode)
        return path

    def shared_conference(self, mode=0o2775, **kwargs):
        """A conference of root's that the group, or anyone for a sticky
        mode, may write, with its OUT directory alike."""
        conf = self.conference(**kwargs)
        for path in (conf.root, conf.path("OUT")):
            os.chown(path, 0, self.group)
            os.chmod(path, mode)
        return conf

    def quillpost(self, conf, name="NEWS.CFG", umask=None):
        started = time.monotonic()
        done = subprocess.run([cf.PROGRAM, name], cwd=conf.root, input=b"\r\r",
                              capture_output=True, env=cf.program_env(), timeout=60,
                              preexec_fn=(lambda: os.umask(umask)) if umask is not None else None)
        return done.returncode, done.stderr.decode("cp437"), time.monotonic() - started

    def assertNothingOfRootsLeaked(self, conf, label):
        self.assertNotIn(SECRET, everything_under(conf.root, besides=[self.secret]), label)

    # The configuration

    def test_configuration_that_anyone_else_could_have_made_or_changed_is_refused(self):
        def cfg_lines(output="OUT\\"):
            return cf.text_file(cf.config_lines(output_path=output))

        def uploaders_link(conf):
            target = self.secret
            self.assertTrue(as_user(UPLOADER, lambda: os.symlink(target, conf.path("SPORTS.CFG"))))

        def uploaders_own(conf):
            # Its output path names a directory of root's alone.
            data = cfg_lines(self.private + "/")
            path = conf.path("SPORTS.CFG")

            def write():
                with open(path, "wb") as f:
                    f.write(data)
            self.assertTrue(as_user(UPLOADER, write))

        def uploaders_fifo(conf):
            path = conf.path("SPORTS.CFG")
            self.assertTrue(as_user(UPLOADER, lambda: os.mkfifo(path)))

        def group_writable(conf):
            # Root's own file, but made with a umask of 002 in the group's
            # directory: every uploader may change it.
            conf.write("SPORTS.CFG", cfg_lines())
            os.chmod(conf.path("SPORTS.CFG"), 0o664)
            path = conf.path("SPORTS.CFG")
            data = cfg_lines(self.private + "/")

            def rewrite():
                with open(path, "r+b") as f:
                    f.write(data)
            self.assertTrue(as_user(UPLOADER, rewrite))

        def hard_link(conf):
            conf.write("SPORTS.CFG", cfg_lines())
            os.link(conf.path("SPORTS.CFG"), os.path.join(self.private, "ANOTHER.CFG"))

        cases = [
            ("an uploader's link to a root-only file", uploaders_link,
             "Undefined Error 70 in line 200: SPORTS.CFG: Reached through another user's link"),
            ("an uploader's own, with a root-only output path", uploaders_own,
             "Undefined Error 70 in line 200: SPORTS.CFG: Belongs to another user"),
            ("an uploader's named pipe", uploaders_fifo,
             "Can't find the .CFG file you specified: SPORTS.CFG: Not a regular file"),
            ("root's, that the group may write", group_writable,
             "Undefined Error 70 in line 200: SPORTS.CFG: Its group may write it"),
            ("root's, with a second hard link", hard_link,
             "Undefined Error 70 in line 200: SPORTS.CFG: Has more than one hard link"),
        ]
        for label, plant, line in cases:
            with self.subTest(label):
                conf = self.shared_conference()
                plant(conf)
                private_before = cf.snapshot(self.private)
                status, said, seconds = self.quillpost(conf, "SPORTS.CFG")
                self.assertEqual((1, "quillpost: " + line + "\n"), (status, said), label)
                self.assertLess(seconds, LOOP_SECONDS, label + ": the run was held up")
                self.assertNothingOfRootsLeaked(conf, label)
                self.assertEqual([], os.listdir(conf.path("OUT")), label)
                self.assertEqual(private_before, cf.snapshot(self.private), label)

    def test_sysops_configuration_comes_before_a_planted_spelling(self):
        # A sticky directory that anyone may write: the sysop's sports.cfg,
        # and a reader's SPORTS.CFG spelled as the name rules spell it.
        conf = self.shared_conference(mode=0o1777)
        os.remove(conf.path("NEWS.CFG"))
        conf.write("sports.cfg", cf.text_file(cf.config_lines(conference="Sports")))
        planted = cf.text_file(["Planted Headline"] + cf.config_lines()[1:])
        path = conf.path("SPORTS.CFG")

        def plant():
            with open(path, "wb") as f:
                f.write(planted)
        self.assertTrue(as_user(READER, plant))
        status, said, _ = self.quillpost(conf, "SPORTS.CFG")
        self.assertEqual((0, ""), (status, said))
        news = conf.read("OUT/SPORTS.NWS")
        self.assertIn(cf.cp437(cf.HEADLINE), news)
        self.assertNotIn(b"Planted", news)

    # Links

    def test_a_loop_of_links_ends_the_walk_at_once(self):
        def plant_loop(conf):
            # In the uploader's own directory, so that every owner check passes.
            top = conf.path("U")

            def make():
                os.mkdir(top)
                os.symlink(".", os.path.join(top, "D7"))
                for k in range(6, -1, -1):
                    os.symlink(("D%d/" % (k + 1)) * 12, os.path.join(top, "D%d" % k))
                with open(os.path.join(top, "X.TXT"), "wb") as f:
                    f.write(cf.text_file(["Looped", "text"]))
            self.assertTrue(as_user(UPLOADER, make))

        def log_link(conf):
            # Through D1, links nest seven deep: a walk that bounds only how
            # deep they nest goes through 12^6 of them.
            plant_loop(conf)
            path = conf.path("QUILPOST.LOG")
            self.assertTrue(as_user(UPLOADER, lambda: os.symlink("U/D1/QUILPOST.LOG", path)))

        def article_link(conf):
            plant_loop(conf)
            path = conf.path("LOOP.TXT")
            self.assertTrue(as_user(UPLOADER, lambda: os.symlink("U/D0/X.TXT", path)))

        def output_path(conf):
            plant_loop(conf)
            conf.write("NEWS.CFG", cf.text_file(cf.config_lines(output_path="U\\D0\\")))

        cases = [
            # label, plant, status, the line on standard error (its start)
            ("the log linked into the loop", log_link, 1,
             "quillpost: Bad file name or number in line 8000 of module QUILPOST, while reporting: "
             "Undefined Error 70 in line 100: QUILPOST.LOG: Too many levels of symbolic links"),
            ("an article linked into the loop", article_link, 0, ""),
            ("the output path through the loop", output_path, 1,
             "quillpost: Undefined Error 76 in line 1000: U\\D0\\SportsG.NWS: "
             "Too many levels of symbolic links"),
        ]
        for label, plant, status, line in cases:
            with self.subTest(label):
                conf = self.shared_conference()
                plant(conf)
                got, said, seconds = self.quillpost(conf)
                self.assertLess(seconds, LOOP_SECONDS, label)
                self.assertEqual((status, line), (got, said.rstrip("\n")), label)
                if status == 0:
                    self.assertEqual(ONE_RUN, log_messages(conf), label)
                    self.assertNotIn(b"Looped", conf.read("OUT/SPORTS.NWS"), label)

    @unittest.skipUnless(kernel_setting_writable("protected_symlinks"),
                         "fs.protected_symlinks cannot be switched here")
    def test_a_link_the_kernel_will_not_follow_is_passed_over(self):
        # fs.protected_symlinks=1 in a sticky directory that anyone may
        # write: root's status of an uploader's link is refused.
        conf = self.shared_conference(mode=0o1777)
        extra, link = conf.path("EXTRA.TXT"), conf.path("LINK.TXT")

        def plant():
            with open(extra, "wb") as f:
                f.write(cf.text_file(["Uploaded Story", "Its text."]))
            os.symlink("EXTRA.TXT", link)
        self.assertTrue(as_user(UPLOADER, plant))
        cf.set_date(extra, 1, 2, 2023)
        with KernelSetting("protected_symlinks", "1"):
            status, said, _ = self.quillpost(conf)
        self.assertEqual((0, ""), (status, said))
        self.assertEqual(ONE_RUN, log_messages(conf))
        news = conf.read("OUT/SPORTS.NWS")
        self.assertEqual(1, news.count(b"Uploaded Story"), "the file once, its link passed over")

    # Hard links and modes

    @unittest.skipUnless(kernel_setting_writable("protected_hardlinks"),
                         "fs.protected_hardlinks cannot be switched here")
    def test_hard_links_are_never_trusted_by_their_owner(self):
        program = os.path.join(self.private, "SETUID")
        shutil.copy(shutil.which("true"), program)
        os.chmod(program, 0o4755)

        def uploader_links(target, name):
            def plant(conf):
                path = conf.path(*name.split("/"))
                self.assertTrue(as_user(UPLOADER, lambda: os.link(target, path)))
            return plant

        cases = [
            # label, plant, status, the line on standard error
            ("the log linked to a root-only file", uploader_links(self.secret, "QUILPOST.LOG"), 1,
             "quillpost: Bad file name or number in line 8000 of module QUILPOST, while reporting: "
             "Undefined Error 70 in line 100: QUILPOST.LOG: Has more than one hard link"),
            ("an article linked to a root-only file", uploader_links(self.secret, "LEAK.TXT"), 0, ""),
            ("a news file linked to a set-user-id program", uploader_links(program, "OUT/SPORTS.NWS"),
             1, "quillpost: Undefined Error 70 in line 2000: OUT\\Sports.NWS: "
             "Has more than one hard link"),
        ]
        for label, plant, status, line in cases:
            with self.subTest(label):
                conf = self.shared_conference()
                before = cf.snapshot(self.private)
                with KernelSetting("protected_hardlinks", "0"):
                    plant(conf)
                    got, said, _ = self.quillpost(conf)
                self.assertEqual((status, line), (got, said.rstrip("\n")), label)
                self.assertEqual(before, cf.snapshot(self.private), label + ": root's files changed")
                self.assertNothingOfRootsLeaked(conf, label)
                for top, _, files in os.walk(conf.root):
                    for name in files:
                        mode = os.lstat(os.path.join(top, name)).st_mode
                        if os.path.join(top, name) != conf.path("OUT", "SPORTS.NWS"):
                            self.assertEqual(0, mode & 0o7000, "%s: %s" % (label, name))

    def test_nothing_made_writable_by_others_whatever_the_umask(self):
        conf = self.shared_conference()
        status, said, _ = self.quillpost(conf, umask=0)
        self.assertEqual((0, ""), (status, said))
        made = ["QUILPOST.LOG"] + ["OUT/" + n for n in os.listdir(conf.path("OUT"))]
        self.assertEqual(4, len(made))
        for name in made:
            self.assertEqual(0o664, stat.S_IMODE(os.stat(conf.path(*name.split("/"))).st_mode), name)
        # A reader outside the group can neither forge a log line nor
        # overwrite the news.
        for name in ("QUILPOST.LOG", "OUT/SPORTS.NWS"):
            path = conf.path(*name.split("/"))

            def forge():
                with open(path, "ab") as f:
                    f.write(b"forged\r\n")
            self.assertFalse(as_user(READER, forge, expect_refusal=True), name)
        self.assertNotIn(b"forged", everything_under(conf.root))


class OwnDescriptorTest(cf.ConferenceTestCase):
    """The configuration on a descriptor the run was given: a shell's
    `<(make-config)`, or a pipe on an inherited descriptor."""

    def test_process_substitution_and_an_inherited_pipe(self):
        conf = self.conference()
        done = subprocess.run(["bash", "-c", 'exec "$0" <(cat NEWS.CFG)', cf.PROGRAM], cwd=conf.root,
                              input=b"\r\r", capture_output=True, env=cf.program_env(), timeout=60)
        self.assertEqual((0, b""), (done.returncode, done.stderr))
        self.assertIn(cf.cp437(cf.TOP_LINE), conf.read("OUT/SPORTS.NWS"))

        os.remove(conf.path("QUILPOST.LOG"))
        read_end, write_end = os.pipe()
        os.write(write_end, conf.read("NEWS.CFG"))
        os.close(write_end)
        try:
            done = subprocess.run([cf.PROGRAM, "/dev/fd/%d" % read_end], cwd=conf.root,
                                  input=b"\r\r", capture_output=True, env=cf.program_env(),
                                  timeout=60, pass_fds=(read_end,))
        finally:
            os.close(read_end)
        self.assertEqual((0, b""), (done.returncode, done.stderr))
        self.assertEqual(cf.browsed("/DEV/FD/%d" % read_end), log_messages(conf)[1])


if __name__ == "__main__":
    unittest.main(verbosity=2)

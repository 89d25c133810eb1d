"""Replays of what the look-up and the access rules must withstand, each a
way that once reached past them: the run must neither hang nor read,
write or lose a file it should not.
"""

import grp
import os
import pwd
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import conference_fixture as cf  # noqa: E402

RUN_SECONDS = 30  # a run of the small conference ends well within this


class GivenDescriptorTest(cf.ConferenceTestCase):
    """The configuration on a descriptor the run was given."""

    def test_a_named_pipe_whose_writer_has_gone_is_read_to_its_end(self):
        # The writer writes the whole configuration and ends before the run
        # starts: reopening the pipe must not wait for another writer.
        conf = self.conference()
        fifo = conf.path("CFG.FIFO")
        os.mkfifo(fifo)
        pid = os.fork()
        if pid == 0:
            try:
                with open(fifo, "wb") as f:
                    f.write(conf.read("NEWS.CFG"))
            finally:
                os._exit(0)
        read_end = os.open(fifo, os.O_RDONLY)
        try:
            os.waitpid(pid, 0)
            done = subprocess.run([cf.PROGRAM, "/dev/fd/%d" % read_end], cwd=conf.root,
                                  input=b"\r\r", capture_output=True, env=cf.program_env(),
                                  timeout=RUN_SECONDS, pass_fds=(read_end,))
        finally:
            os.close(read_end)
        self.assertEqual((0, b""), (done.returncode, done.stderr))
        self.assertIn(cf.cp437(cf.TOP_LINE), conf.read("OUT/SPORTS.NWS"))


class SparseLogTest(cf.ConferenceTestCase):
    """The log is made 0664 less the umask: under umask 002, as a group's
    shared directory is often used, every member may write it."""

    def test_a_log_given_a_hole_of_terabytes_holds_no_run_up(self):
        conf = self.conference()
        run = lambda: subprocess.run([cf.PROGRAM, "NEWS.CFG"], cwd=conf.root, input=b"\r\r",
                                     capture_output=True, env=cf.program_env(),
                                     timeout=RUN_SECONDS)
        self.assertEqual(0, run().returncode)
        lines = conf.read("QUILPOST.LOG")
        # A hole up to 16 TiB, or as near as the file system goes, then one NUL
        # written as data: a tail of NULs that the run cuts off after the last line.
        for size in (16 << 40, (16 << 40) - 4096, 1 << 40):
            try:
                os.truncate(conf.path("QUILPOST.LOG"), size - 1)
            except OSError:
                continue
            with open(conf.path("QUILPOST.LOG"), "r+b") as f:
                f.seek(size - 1)
                f.write(b"\0")
            break
        done = run()
        self.assertEqual((0, b""), (done.returncode, done.stderr))
        logged = conf.read("QUILPOST.LOG")
        self.assertTrue(logged.startswith(lines), "the earlier session's lines are kept")
        self.assertNotIn(b"\0", logged)
        self.assertIn(cf.COMPLETED.encode(), logged[len(lines):])


class CaseVariantsTest(cf.ConferenceTestCase):
    """Anyone who may write the conference's directory may fill it with
    names that differ only in letter case."""

    def test_a_directory_full_of_one_names_spellings_holds_no_run_up(self):
        conf = self.conference()
        letters = "abcdefghijklmnopq"
        for number in range(1 << len(letters)):
            name = "".join(c.upper() if number >> i & 1 else c for i, c in enumerate(letters))
            os.close(os.open(conf.path(name), os.O_CREAT | os.O_WRONLY, 0o644))
        started = time.monotonic()
        done = subprocess.run([cf.PROGRAM, "NEWS.CFG"], cwd=conf.root, input=b"\r\r",
                              capture_output=True, env=cf.program_env(), timeout=RUN_SECONDS)
        seconds = time.monotonic() - started
        self.assertEqual((0, b""), (done.returncode, done.stderr))
        self.assertIn(cf.cp437(cf.TOP_LINE), conf.read("OUT/SPORTS.NWS"))
        # Each name in its turn costs the run little; each against all the others, minutes.
        self.assertLess(seconds, 15, "%d spellings of one name" % (1 << len(letters)))


def quiet(*command):
    subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


@unittest.skipUnless(os.geteuid() == 0 and shutil.which("useradd")
                     and os.access("/proc/sys/fs/protected_hardlinks", os.W_OK),
                     "needs root, useradd and fs.protected_hardlinks to switch off")
class LinkedArticleTest(cf.ConferenceTestCase):
    """Root's conference that no one else may write, with root's link to an
    article in an uploads directory that a group may write."""

    UPLOADER, GROUP = "qprev1", "qprevg"

    def setUp(self):
        super().setUp()
        quiet("userdel", self.UPLOADER)
        quiet("groupdel", self.UPLOADER)
        quiet("groupdel", self.GROUP)
        subprocess.run(["groupadd", self.GROUP], check=True)
        self.addCleanup(quiet, "groupdel", self.GROUP)
        subprocess.run(["useradd", "-M", "-U", "-G", self.GROUP, "-s", "/usr/sbin/nologin",
                        self.UPLOADER], check=True)
        self.addCleanup(quiet, "groupdel", self.UPLOADER)
        self.addCleanup(quiet, "userdel", self.UPLOADER)
        with open("/proc/sys/fs/protected_hardlinks") as f:
            saved = f.read().strip()
        self.addCleanup(self.set_hardlinks, saved)
        self.set_hardlinks("0")

    @staticmethod
    def set_hardlinks(value):
        with open("/proc/sys/fs/protected_hardlinks", "w") as f:
            f.write(value)

    def scratch(self, mode):
        path = tempfile.mkdtemp(prefix="quillpost-e2e-")
        self.addCleanup(shutil.rmtree, path, True)
        os.chmod(path, mode)
        return path

    def test_a_second_name_made_where_the_link_leads_is_passed_over(self):
        private = self.scratch(0o755)
        secret = os.path.join(private, "SECRET")
        with open(secret, "wb") as f:
            f.write(b"password hunter2\r\nline\r\n")
        os.chmod(secret, 0o600)
        uploads = self.scratch(0o2775)
        os.chown(uploads, 0, grp.getgrnam(self.GROUP).gr_gid)
        os.chmod(uploads, 0o2775)
        conf = self.conference()
        os.chmod(conf.root, 0o755)
        os.symlink(os.path.join(uploads, "CUR.TXT"), conf.path("ART4.TXT"))
        pid = os.fork()
        if pid == 0:
            try:
                user = pwd.getpwnam(self.UPLOADER)
                os.setgroups(os.getgrouplist(self.UPLOADER, user.pw_gid))
                os.setgid(user.pw_gid)
                os.setuid(user.pw_uid)
                os.link(secret, os.path.join(uploads, "CUR.TXT"))
            finally:
                os._exit(0)
        os.waitpid(pid, 0)
        self.assertEqual(2, os.stat(secret).st_nlink, "the uploader made the second name")
        done = subprocess.run([cf.PROGRAM, "NEWS.CFG"], cwd=conf.root, input=b"\r\r",
                              capture_output=True, env=cf.program_env(), timeout=RUN_SECONDS)
        self.assertEqual((0, b""), (done.returncode, done.stderr))
        for name in os.listdir(conf.path("OUT")):
            self.assertNotIn(b"hunter2", conf.read(os.path.join("OUT", name)), name)
        self.assertIn(cf.cp437(cf.TOP_LINE), conf.read("OUT/SPORTS.NWS"))


if __name__ == "__main__":
    cf.main()

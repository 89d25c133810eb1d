#!/usr/bin/env python3
"""Another user who can write the conference directory swaps files while a
root run is under way: each swap lands on nothing, or the run fails with its
one line and publishes nothing of another's.

The other user is a real one (nobody), woken by inotify the moment the run
makes or closes the file that the swap follows. Needs root; skipped otherwise.
"""

import ctypes
import ctypes.util
import os
import pwd
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import conference_fixture as cf  # noqa: E402

IN_CLOSE_WRITE = 0x008
IN_CREATE = 0x100
RUN_SECONDS = 60
# Articles enough that a run is still at work when the other user's swap lands.
EXTRA_ARTICLES = 400
EXTRA_LINES = 200


def extra_date(n):
    """A (month, day, year) for extra article `n` that the sort puts after
    every one before it: the attacker swaps the last to be copied first, so a
    run however quick meets a swapped one."""
    k = EXTRA_ARTICLES - 1 - n
    return 1 + k // 36, 1 + k % 36 // 2, 2018 + k % 2
SECRET = b"root's secret, never to be published"

libc = ctypes.CDLL(ctypes.util.find_library("c"), use_errno=True)


def other_user():
    try:
        return pwd.getpwnam("nobody")
    except KeyError:
        return None


class Attacker:
    """A child process of the other user that waits for one inotify event of
    `mask` on a name of `directory` that begins with `prefix`, then runs
    `swap` (in the conference directory) and ends."""

    def __init__(self, user, root, directory, mask, prefix, swap):
        ready_r, ready_w = os.pipe()
        self.pid = os.fork()
        if self.pid == 0:  # the other user
            try:
                os.close(ready_r)
                os.setgroups([])
                os.setgid(user.pw_gid)
                os.setuid(user.pw_uid)
                os.chdir(root)
                fd = libc.inotify_init1(0)
                if fd < 0 or libc.inotify_add_watch(fd, directory.encode(), mask) < 0:
                    os._exit(2)
                os.write(ready_w, b"x")
                while True:
                    data = os.read(fd, 65536)
                    at = 0
                    while at < len(data):
                        _, _, _, length = struct.unpack_from("iIII", data, at)
                        name = data[at + 16:at + 16 + length].rstrip(b"\0").decode()
                        at += 16 + length
                        if name.startswith(prefix):
                            swap()
                            os._exit(0)
            except BaseException as error:  # the test sees it as no swap
                sys.stderr.write("attacker: %r\n" % (error,))
                os._exit(3)
        os.close(ready_w)
        os.read(ready_r, 1)
        os.close(ready_r)

    def finish(self):
        """Ends the child if the run never gave it its event; True when it swapped."""
        deadline = time.monotonic() + 5
        while time.monotonic() < deadline:
            pid, status = os.waitpid(self.pid, os.WNOHANG)
            if pid != 0:
                return os.waitstatus_to_exitcode(status) == 0
            time.sleep(0.01)
        os.kill(self.pid, 9)
        os.waitpid(self.pid, 0)
        return False


@unittest.skipUnless(os.geteuid() == 0 and other_user() is not None, "needs root and the user nobody")
class RaceTest(cf.ConferenceTestCase):

    def setUp(self):
        super().setUp()
        self.user = other_user()
        self.conf = self.conference()
        for n in range(EXTRA_ARTICLES):
            name = "EX%03d.TXT" % n
            # Long enough that a run is still copying them when the attacker
            # wakes: a run is quicker than one swap after another.
            self.conf.write(name, cf.text_file(["Extra %d" % n] + ["Text of extra %d." % n] * EXTRA_LINES))
            cf.set_date(self.conf.path(name), *extra_date(n))
        # The conference and its output directory are the other user's to
        # write; the configuration alone stays the sysop's, as a run reads no other.
        for top, dirs, files in os.walk(self.conf.root):
            for name in dirs + files + ["."]:
                if top == self.conf.root and name == "NEWS.CFG":
                    continue
                os.lchown(os.path.join(top, name), self.user.pw_uid, self.user.pw_gid)
        self.private = tempfile.mkdtemp(prefix="quillpost-private-")  # root's alone
        self.secret = os.path.join(self.private, "SECRET.TXT")
        with open(self.secret, "wb") as f:
            f.write(b"Secret title\r\n" + SECRET + b"\r\n")
        os.chmod(self.secret, 0o600)
        self.victim = os.path.join(self.private, "VICTIM")
        with open(self.victim, "wb") as f:
            f.write(b"root's own\n")
        os.chmod(self.victim, 0o600)

    def tearDown(self):
        shutil.rmtree(self.private, ignore_errors=True)
        super().tearDown()

    def run_under_attack(self, directory, mask, prefix, swap, tries=5, landed=None):
        """Runs the program until a run met its swap (at most `tries` runs),
        checking each; the last run's outcome. `landed` tells from a run's
        outcome whether the swap came before the run was past it: a run
        quicker than the attacker meets nothing, and is only checked."""
        for _ in range(tries):
            attacker = Attacker(self.user, self.conf.root, directory, mask, prefix, swap)
            # A pipe swapped in must not hold the run: the timeout fails the test.
            done = subprocess.run([cf.PROGRAM, "NEWS.CFG"], cwd=self.conf.root,
                                  stdin=subprocess.DEVNULL, capture_output=True,
                                  env=cf.program_env(), timeout=RUN_SECONDS)
            swapped = attacker.finish()
            self.assertIn(done.returncode, (0, 1), done.stderr)
            if done.returncode == 1:
                said = done.stderr.decode()
                self.assertTrue(said.startswith("quillpost: ") and said.count("\n") == 1, said)
            else:
                self.assertEqual(b"", done.stderr)
            self.assertPublishedNothingForeign()
            if swapped and (landed is None or landed(done)):
                return done
        self.fail("no run met the swap in %d tries" % tries)

    def assertPublishedNothingForeign(self):
        with open(self.victim, "rb") as f:
            self.assertEqual(b"root's own\n", f.read(), "the root-only file is as it was")
        self.assertEqual(sorted(["SECRET.TXT", "VICTIM"]), sorted(os.listdir(self.private)),
                         "nothing made in the root-only directory")
        for top, _, files in os.walk(self.conf.root):
            for name in files:
                path = os.path.join(top, name)
                if os.path.isfile(path) and not os.path.islink(path):
                    with open(path, "rb") as f:
                        self.assertNotIn(SECRET, f.read(), path)

    def test_sorted_list_swapped_for_a_link_is_not_written_through(self):
        def swap():
            os.rename("QUILPOST.DAT", "MOVED.DAT")
            os.symlink(self.victim, "QUILPOST.DAT")
        done = self.run_under_attack(".", IN_CREATE, "QUILPOST.DAT", swap)
        self.assertEqual(0, done.returncode, "the run reads back what it made")

    def test_work_list_swapped_for_one_naming_a_root_only_file_publishes_nothing(self):
        planted = self.conf.path("PLANTED")
        line = '"C:%s"' % self.secret.replace("/", "\\")
        with open(planted, "wb") as f:
            f.write(line.encode() + b'"12-31-2099"\r\n')
        os.lchown(planted, self.user.pw_uid, self.user.pw_gid)

        def swap():
            shutil.copy("PLANTED", "PLANTED.NEW")
            os.rename("PLANTED.NEW", "QUILPOST.WRK")
        self.run_under_attack(".", IN_CLOSE_WRITE, "QUILPOST.WRK", swap)

    def test_article_swapped_for_a_link_to_a_root_only_file_is_not_published(self):
        def swap():
            for n in reversed(range(EXTRA_ARTICLES)):
                os.replace("EX%03d.TXT" % n, "EX%03d.OLD" % n)
                os.symlink(self.secret, "EX%03d.TXT" % n)
        done = self.run_under_attack("OUT", IN_CREATE, ".quillpost-", swap,
                                     tries=25, landed=lambda done: done.returncode == 1)
        self.assertIn(b"EX", done.stderr, "a swapped article ends the run, naming it")

    def test_article_swapped_for_a_pipe_holds_nothing_up(self):
        def swap():
            for n in reversed(range(EXTRA_ARTICLES)):
                os.replace("EX%03d.TXT" % n, "EX%03d.OLD" % n)
                os.mkfifo("EX%03d.TXT" % n)
        done = self.run_under_attack("OUT", IN_CREATE, ".quillpost-", swap,
                                     tries=25, landed=lambda done: done.returncode == 1)
        self.assertIn(b"EX", done.stderr, "the first pipe ends the run, at once, naming it")

    def test_link_targets_directory_swapped_mid_run_makes_nothing_in_a_root_only_one(self):
        # The other user's news files are links into their own PUB.
        conf = self.conf
        os.mkdir(conf.path("PUB"))
        for suffix in ("G.NWS", ".NWS", "C.NWS"):
            conf.write(os.path.join("PUB", "SPORTS" + suffix), b"earlier\r\n")
            os.symlink(os.path.join("..", "PUB", "SPORTS" + suffix), conf.path("OUT", "SPORTS" + suffix))
        for top, dirs, files in os.walk(conf.path("PUB")):
            for name in dirs + files + ["."]:
                os.lchown(os.path.join(top, name), self.user.pw_uid, self.user.pw_gid)
        for suffix in ("G.NWS", ".NWS", "C.NWS"):
            os.lchown(conf.path("OUT", "SPORTS" + suffix), self.user.pw_uid, self.user.pw_gid)

        def swap():
            os.rename("PUB", "PUB.OLD")
            os.symlink(self.private, "PUB")
        done = self.run_under_attack("PUB", IN_CREATE, ".quillpost-", swap, tries=1)
        # The next news file's link now leads to root's directory and is
        # refused; had the run been quicker, its files are in PUB.OLD.
        if done.returncode == 0:
            with open(conf.path("PUB.OLD", "SPORTSG.NWS"), "rb") as f:
                self.assertIn(cf.cp437("Spring Meeting"), f.read())


if __name__ == "__main__":
    cf.main()

#!/usr/bin/env python3
"""What once held runs up, or made them fail, ends quickly now: a reader who
locks the session log, an article or configuration of terabytes of holes, a
configuration line without an end, and a machine without /proc."""

import fcntl
import os
import pwd
import shutil
import subprocess
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import conference_fixture as cf  # noqa: E402

WAIT_SECONDS = 120  # only a bound against a hang
QUICK_SECONDS = 20  # what "within seconds" allows a sanitizer build on a busy machine
READER = "qplock%d" % os.getpid()
TIB = 1 << 40


def run(conf, args, **kwargs):
    started = time.monotonic()
    done = subprocess.run([cf.PROGRAM] + args, cwd=conf.root, stdin=subprocess.DEVNULL,
                          capture_output=True, env=cf.program_env(), timeout=WAIT_SECONDS, **kwargs)
    return done.returncode, done.stdout, done.stderr, time.monotonic() - started


def log_messages(conf):
    data = conf.read("QUILPOST.LOG")
    return [line[10:].decode("cp437") for line in data[:-2].split(cf.CRLF)]


def sparse_file(path, head, size, tail):
    """`head`, then a hole up to `size` less `tail`, then `tail`: the largest
    of 16 TiB and a little less that the file system takes. Its size."""
    for wanted in (size, size - 4096, size - 1024 * 1024):
        with open(path, "wb") as f:
            f.write(head)
            try:
                f.truncate(wanted)
            except OSError:
                continue
            f.seek(wanted - len(tail))
            f.write(tail)
        return wanted
    raise unittest.SkipTest("the file system here takes no file near %d bytes" % size)


class HoldupTest(cf.ConferenceTestCase):

    def test_a_reader_who_locks_the_log_holds_no_run_up(self):
        if os.geteuid() != 0 or shutil.which("useradd") is None:
            self.skipTest("needs root and useradd, to make the reader " + READER)
        if subprocess.run(["useradd", "--system", "--no-create-home", "--shell", "/usr/sbin/nologin",
                           READER], capture_output=True).returncode != 0:
            self.skipTest("useradd could not make " + READER)
        self.addCleanup(subprocess.run, ["userdel", READER], capture_output=True)
        reader = pwd.getpwnam(READER)
        conf = self.conference()
        os.chmod(conf.root, 0o755)  # readable by all, as a shared conference is
        status, _, err, _ = run(conf, ["NEWS.CFG"])
        self.assertEqual((0, b""), (status, err))
        self.assertEqual(0o100644, os.stat(conf.path("QUILPOST.LOG")).st_mode, "the log is readable")
        self.assertEqual(0o100600, os.stat(conf.path("QUILPOST.LCK")).st_mode, "the lock file is not")
        # The reader takes every lock that reading the log allows, and tries
        # the lock file, then holds on until the run is over.
        ready_r, ready_w = os.pipe()
        done_r, done_w = os.pipe()
        pid = os.fork()
        if pid == 0:
            try:
                os.close(ready_r)
                os.close(done_w)
                os.setgroups([])
                os.setgid(reader.pw_gid)
                os.setuid(reader.pw_uid)
                log = os.open(conf.path("QUILPOST.LOG"), os.O_RDONLY)
                fcntl.fcntl(log, fcntl.F_OFD_SETLK, b"\0" * 32)  # F_RDLCK is 0: the whole file
                fcntl.flock(log, fcntl.LOCK_SH | fcntl.LOCK_NB)
                fcntl.lockf(log, fcntl.LOCK_SH | fcntl.LOCK_NB)
                try:
                    os.open(conf.path("QUILPOST.LCK"), os.O_RDONLY)
                    os.write(ready_w, b"L")  # it could open the lock file
                except PermissionError:
                    os.write(ready_w, b"x")
                os.read(done_r, 1)
                os._exit(0)
            except BaseException as error:
                sys.stderr.write("reader: %r\n" % (error,))
                os._exit(3)
        os.close(ready_w)
        os.close(done_r)
        try:
            self.assertEqual(b"x", os.read(ready_r, 1), "the reader locked the log, and not the lock file")
            status, _, err, seconds = run(conf, ["--wait=2", "NEWS.CFG"])
        finally:
            os.close(done_w)
            os.waitpid(pid, 0)
            os.close(ready_r)
        self.assertEqual((0, b""), (status, err), "the run neither waited nor failed")
        self.assertLess(seconds, QUICK_SECONDS)
        self.assertEqual(2, log_messages(conf).count(cf.COMPLETED))

    def test_a_lock_file_planted_by_another_is_refused_with_its_rule(self):
        refused = (b"quillpost: Bad file name or number in line 8000 of module QUILPOST, while reporting: "
                   b"Undefined Error 70 in line 100: QUILPOST.LCK: ")
        cases = [
            ("a second hard link", lambda conf: os.link(conf.path("KEEP"), conf.path("QUILPOST.LCK")),
             b"Has more than one hard link"),
            ("a symbolic link", lambda conf: os.symlink("KEEP", conf.path("QUILPOST.LCK")), b"A symbolic link"),
        ]
        for label, plant, reason in cases:
            with self.subTest(label):
                conf = self.conference()
                conf.write("KEEP", b"")
                os.chmod(conf.path("KEEP"), 0o644)
                plant(conf)
                status, _, err, _ = run(conf, ["NEWS.CFG"])
                self.assertEqual((1, refused + reason + b"\n"), (status, err), label)
                self.assertEqual(0o100644, os.stat(conf.path("KEEP")).st_mode, label + ": left as it was")
                self.assertIsNone(conf.find(".", "QUILPOST.LOG"), label + ": nothing logged")

    def test_a_sparse_article_of_terabytes_is_read_by_its_data(self):
        conf = self.conference()
        size = sparse_file(conf.path("HUGE.TXT"), cf.text_file(["Sparse Title", "First line."]),
                           16 * TIB, cf.text_file(["Last line."]))
        cf.set_date(conf.path("HUGE.TXT"), 1, 2, 2024)
        self.assertLess(os.stat(conf.path("HUGE.TXT")).st_blocks * 512, 1 << 20, "it costs no disk")
        for args in (["--list", "NEWS.CFG"], ["NEWS.CFG"], ["--input-charset=cp437", "NEWS.CFG"]):
            with self.subTest(args=args):
                status, out, err, seconds = run(conf, args)
                self.assertEqual((0, b""), (status, err), args)
                self.assertLess(seconds, QUICK_SECONDS, args)
                sys.stderr.write("%s on %d bytes: %.2f s\n" % (" ".join(args), size, seconds))
                if args[0] == "--list":
                    self.assertRegex(out, rb"\n01-02-2024  HUGE.TXT .*Sparse Title\n")
        with open(conf.find("OUT", "SPORTS.NWS"), "rb") as f:
            news = f.read()
        self.assertIn(b"Sparse Title", news)
        self.assertIn(b" First line.\r\n Last line.\r\n", news, "the data behind the hole are copied")
        self.assertNotIn(b"\0", news)

    def test_a_sparse_configuration_of_gigabytes_is_read_by_its_data(self):
        conf = self.conference()
        lines = cf.config_lines()
        # A hole of 20 GB inside the headline's line: its NULs are dropped.
        sparse_file(conf.path("NEWS.CFG"), cf.cp437(lines[0]), 20 << 30, cf.text_file([""] + lines[1:]))
        status, _, err, seconds = run(conf, ["NEWS.CFG"])
        self.assertEqual((0, b""), (status, err))
        self.assertLess(seconds, QUICK_SECONDS)
        sys.stderr.write("a 20 GB sparse configuration: %.2f s\n" % seconds)
        with open(conf.find("OUT", "SPORTS.NWS"), "rb") as f:
            self.assertIn(cf.cp437(cf.HEADLINE), f.read())

    def test_a_configuration_line_without_end_fails_as_too_long_a_text(self):
        conf = self.conference()
        # A first line that never ends, on a pipe handed over as <(...) does.
        read_end, write_end = os.pipe()
        written = [0]

        def feed():
            block = b"x" * 65536
            try:
                while written[0] < 8 << 30:
                    written[0] += os.write(write_end, block)
            except BrokenPipeError:
                pass
            os.close(write_end)

        feeder = threading.Thread(target=feed, daemon=True)
        feeder.start()
        try:
            status, _, err, seconds = run(conf, ["/dev/fd/%d" % read_end], pass_fds=(read_end,))
        finally:
            os.close(read_end)
            feeder.join(WAIT_SECONDS)
        self.assertEqual(1, status)
        self.assertEqual(b"quillpost: Undefined Error 14 in line 200\n", err)
        self.assertLess(seconds, QUICK_SECONDS)
        self.assertLess(written[0], 16 << 20, "the run stopped reading at once")

    def test_without_proc_the_installed_filter_is_found(self):
        probe = subprocess.run(["unshare", "-m", "--propagation", "private", "sh", "-c",
                                "mount -t tmpfs none /proc && ! test -e /proc/self"],
                               capture_output=True)
        if probe.returncode != 0:
            self.skipTest("no mount namespace here to hide /proc in: %s" % probe.stderr.decode().strip())
        def without_proc(conf, args):
            return subprocess.run(["unshare", "-m", "--propagation", "private", "sh", "-c",
                                   'mount -t tmpfs none /proc && exec "$0" "$@"', cf.PROGRAM] + args,
                                  cwd=conf.root, stdin=subprocess.DEVNULL, capture_output=True,
                                  env=cf.program_env(), timeout=WAIT_SECONDS)

        conf = self.conference()
        version = without_proc(conf, ["--version"])
        if version.returncode != 0 and b"Sanitizer" in version.stderr:
            self.skipTest("this build's sanitizer runtime cannot run without /proc")
        done = without_proc(conf, ["NEWS.CFG"])
        self.assertEqual((0, b""), (done.returncode, done.stderr))
        self.assertEqual(cf.COMPLETED, log_messages(conf)[-1])
        self.assertIsNotNone(conf.find("OUT", "SPORTSC.NWS"))


if __name__ == "__main__":
    unittest.main(verbosity=2)

#!/usr/bin/env python3
"""The power fails under a run: what the disk holds afterwards.

On loop-mounted ext4 (without its auto_da_alloc heuristic, which would hide
a missing sync) and XFS images, a first run publishes news files and the
disk is synced; a second run, with another headline, is cut off by the file
system's own shutdown (EXT4_IOC_SHUTDOWN without a log flush; `xfs_io -x -c
shutdown`), the way the kernel's file system tests simulate a power cut:
straight after it ends, and at three moments during it, each time after
another program's fsync on the same file system has pushed the journal out.
After the image is mounted again, each news file is the first run's bytes
or the second's, whole; the log holds whole lines; and the next run cleans
up what the cut run left and publishes. Needs root and loop devices;
skipped otherwise.
"""

import fcntl
import os
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import conference_fixture as cf  # noqa: E402

EXT4_IOC_SHUTDOWN = 0x8004587D  # _IOR('X', 125, __u32)
EXT4_GOING_FLAGS_NOLOGFLUSH = 2
RUN_SECONDS = 300  # only a bound against a hang
# Articles of about 4 KB: news files of some 12 MB each, long enough in the
# writing that the moments of a run can be caught by watching its files.
ARTICLES = 3000
NEWS_NAMES = ["SPORTSG.NWS", "SPORTS.NWS", "SPORTSC.NWS"]
IMAGE_BYTES = 512 << 20  # XFS wants 300 MB at least


def command(*args):
    return subprocess.run(list(args), stdout=subprocess.PIPE, stderr=subprocess.STDOUT)


def article(number):
    lines = ["Article %d of the week" % number]
    for n in range(60):
        lines.append("Line %d of article %d, news from the club and the board." % (n, number))
    return cf.text_file(lines)


def config(headline):
    lines = cf.config_lines()
    lines[0] = headline
    return cf.text_file(lines)


def make_conference(root):
    """A conference of ARTICLES articles in `root`, configured for the first run."""
    os.makedirs(os.path.join(root, "OUT"))
    with open(os.path.join(root, "NEWS.CFG"), "wb") as f:
        f.write(config("Weekly News"))
    for n in range(ARTICLES):
        path = os.path.join(root, "A%05d.TXT" % n)
        with open(path, "wb") as f:
            f.write(article(n))
        cf.set_date(path, 1 + n % 12, 1 + n % 28, 2021 + n % 3)


def start_run(root):
    return subprocess.Popen([cf.PROGRAM, "NEWS.CFG"], cwd=root, stdin=subprocess.DEVNULL,
                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                            env=cf.program_env())


def run(root):
    done = subprocess.run([cf.PROGRAM, "NEWS.CFG"], cwd=root, stdin=subprocess.DEVNULL,
                          stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                          env=cf.program_env(), timeout=RUN_SECONDS)
    return done.returncode, done.stderr


def news(root):
    found = {}
    for name in NEWS_NAMES:
        path = os.path.join(root, "OUT", name)
        if os.path.exists(path):
            with open(path, "rb") as f:
                found[name] = f.read()
    return found


def read(path):
    with open(path, "rb") as f:
        return f.read()


def machine_cannot():
    """Why loop images cannot be used here; None when they can."""
    if os.geteuid() != 0:
        return "needs root to mount loop images"
    for tool in ("losetup", "mount", "umount", "mkfs.ext4"):
        if shutil.which(tool) is None:
            return "no " + tool
    scratch = tempfile.mkdtemp(prefix="quillpost-loop-")
    try:
        image = os.path.join(scratch, "probe.img")
        with open(image, "wb") as f:
            f.truncate(16 << 20)
        made = command("mkfs.ext4", "-q", "-F", image)
        if made.returncode != 0:
            return "mkfs.ext4 failed: " + made.stdout.decode(errors="replace")
        mount_point = os.path.join(scratch, "m")
        os.mkdir(mount_point)
        mounted = command("mount", "-o", "loop", image, mount_point)
        if mounted.returncode != 0:
            return "cannot mount a loop device: " + mounted.stdout.decode(errors="replace").strip()
        command("umount", mount_point)
        return None
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


class FileSystem:
    """One kind of file system on a loop image: how it is made, mounted and cut."""

    def __init__(self, name, mkfs, options, cut, tools):
        self.name, self.mkfs, self.options, self.cut, self.tools = name, mkfs, options, cut, tools


def cut_ext4(mount_point):
    fd = os.open(mount_point, os.O_RDONLY | os.O_DIRECTORY)
    try:
        fcntl.ioctl(fd, EXT4_IOC_SHUTDOWN, struct.pack("I", EXT4_GOING_FLAGS_NOLOGFLUSH))
    finally:
        os.close(fd)


def cut_xfs(mount_point):
    # Without -f: the log is not flushed, as in a power cut.
    done = command("xfs_io", "-x", "-c", "shutdown", mount_point)
    assert done.returncode == 0, done.stdout


EXT4 = FileSystem("ext4", ["mkfs.ext4", "-q", "-F"], "loop,noauto_da_alloc", cut_ext4, ["mkfs.ext4"])
XFS = FileSystem("xfs", ["mkfs.xfs", "-q", "-f"], "loop", cut_xfs, ["mkfs.xfs", "xfs_io"])


# The moments of a run at which the power goes, told by what its output
# directory shows: each a test of the directory, given the news files'
# inodes before the run and the size the run's news files come to.
def aside_files(out):
    return [e for e in os.scandir(out) if e.name.startswith(".quillpost-")]


def files_begun(out, before, total):
    return bool(aside_files(out))


def files_half_written(out, before, total):
    try:
        return sum(e.stat().st_size for e in aside_files(out)) >= total // 2
    except FileNotFoundError:  # renamed meanwhile: past the moment, caught at the next look
        return False


def renames_begun(out, before, total):
    for name, inode in before.items():
        try:
            if os.stat(os.path.join(out, name)).st_ino != inode:
                return True
        except FileNotFoundError:
            pass
    return False


CANNOT = machine_cannot()


@unittest.skipIf(CANNOT is not None, CANNOT or "")
class PowerCutTest(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        assert os.access(cf.PROGRAM, os.X_OK), "no installed program at " + cf.PROGRAM
        cls.scratch = tempfile.mkdtemp(prefix="quillpost-power-")
        # The news that each of the two runs publishes, made on an ordinary disk.
        cls.source = os.path.join(cls.scratch, "source")
        make_conference(cls.source)
        reference = os.path.join(cls.scratch, "reference")
        shutil.copytree(cls.source, reference)
        status, said = run(reference)
        assert status == 0, said
        cls.first = news(reference)
        with open(os.path.join(reference, "NEWS.CFG"), "wb") as f:
            f.write(config("Weekly News Second Edition"))
        status, said = run(reference)
        assert status == 0, said
        cls.second = news(reference)
        assert all(cls.first[n] != cls.second[n] for n in NEWS_NAMES)
        cls.total = sum(len(b) for b in cls.second.values())

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.scratch, ignore_errors=True)

    def setUp(self):
        self.mount_point = os.path.join(self.scratch, "mnt")
        self.image = os.path.join(self.scratch, "fs.img")
        self.mounted = False

    def tearDown(self):
        if self.mounted:
            command("umount", "-l", self.mount_point)
        for path in (self.image,):
            if os.path.exists(path):
                os.unlink(path)
        shutil.rmtree(self.mount_point, ignore_errors=True)

    def mount(self, fs):
        done = command("mount", "-o", fs.options, "-t", fs.name, self.image, self.mount_point)
        if done.returncode != 0:
            with open("/proc/filesystems") as f:
                if fs.name not in f.read().split():
                    self.skipTest("the kernel has no " + fs.name)
        self.assertEqual(0, done.returncode, done.stdout)
        self.mounted = True

    def umount(self):
        for _ in range(50):
            if command("umount", self.mount_point).returncode == 0:
                self.mounted = False
                return
            time.sleep(0.1)
        self.fail("cannot unmount " + self.mount_point)

    def other_program_syncs(self):
        """Another program on the same file system syncs a file of its own,
        which takes the journal to the disk with whatever waits in it."""
        fd = os.open(os.path.join(self.mount_point, "OTHER.DAT"), os.O_WRONLY | os.O_CREAT, 0o644)
        try:
            os.write(fd, b"a message base's own record\n")
            os.fsync(fd)
        finally:
            os.close(fd)

    def prepare(self, fs):
        """A fresh image holding the conference with the first run's news on
        the disk, and the second run's configuration in place."""
        missing = [tool for tool in fs.tools if shutil.which(tool) is None]
        if missing:
            self.skipTest("no " + ", ".join(missing) + " (xfsprogs) for " + fs.name)
        with open(self.image, "wb") as f:
            f.truncate(IMAGE_BYTES)
        made = command(*fs.mkfs, self.image)
        self.assertEqual(0, made.returncode, made.stdout)
        os.makedirs(self.mount_point, exist_ok=True)
        self.mount(fs)
        self.conf = os.path.join(self.mount_point, "conf")
        shutil.copytree(self.source, self.conf)
        status, said = run(self.conf)
        self.assertEqual(0, status, said)
        self.assertEqual(self.first, news(self.conf))
        with open(os.path.join(self.conf, "NEWS.CFG"), "wb") as f:
            f.write(config("Weekly News Second Edition"))
        os.sync()
        self.earlier_log = read(os.path.join(self.conf, "QUILPOST.LOG"))

    def check_after_cut(self, fs, context):
        """Mounts the image again and checks what the cut left, then that the
        next run cleans up and publishes."""
        self.umount()
        self.mount(fs)
        out = os.path.join(self.conf, "OUT")
        found = news(self.conf)
        for name in NEWS_NAMES:
            self.assertIn(name, found, context + ": missing")
            self.assertTrue(found[name] in (self.first[name], self.second[name]),
                            "%s: %s is neither run's whole file (%d bytes)"
                            % (context, name, len(found[name])))
        log = read(os.path.join(self.conf, "QUILPOST.LOG"))
        self.assertTrue(log.startswith(self.earlier_log), context + ": the earlier log lost")
        cut_run_lines = log[len(self.earlier_log):]
        # What the cut left, for the reader of the test's output.
        print("%s: %s; log: %d line(s) of the cut run%s" % (
            context, ", ".join("%s %s" % (n, "new" if found[n] == self.second[n] else "old")
                               for n in NEWS_NAMES),
            cut_run_lines.count(b"\n"), ", then NULs" if b"\0" in cut_run_lines else ""),
            file=sys.stderr)
        if b"\0" in cut_run_lines:
            # A cut between the log's write and its sync: only a tail of NULs,
            # after whole lines, which the next run cuts off.
            whole = cut_run_lines[:cut_run_lines.rfind(b"\n") + 1] if b"\n" in cut_run_lines else b""
            self.assertNotIn(b"\0", whole.rstrip(b"\0"), context + ": NUL inside the log")
        # The next run takes up the log after its last whole line, removes
        # the work lists and files written aside of the cut run, and
        # publishes the second edition.
        status, said = run(self.conf)
        self.assertEqual(0, status, context + ": " + said.decode(errors="replace"))
        self.assertEqual(self.second, news(self.conf), context)
        log = read(os.path.join(self.conf, "QUILPOST.LOG"))
        self.assertNotIn(b"\0", log, context + ": NUL in the log after the next run")
        self.assertTrue(log.endswith(b"*** Completed Quillpost session ***\r\n"), context)
        for line in log[:-2].split(b"\r\n"):
            self.assertRegex(line, rb"^\d\d-\d\d-\d\d\d\d {2,3}- ", context)
        self.assertEqual([], [e.name for e in aside_files(out)], context)
        for work in ("QUILPOST.DAT", "QUILPOST.WRK"):
            self.assertFalse(os.path.exists(os.path.join(self.conf, work)), context + ": " + work)

    def cut_after_run(self, fs):
        self.prepare(fs)
        status, said = run(self.conf)
        self.assertEqual(0, status, said)
        self.other_program_syncs()
        fs.cut(self.mount_point)
        self.check_after_cut(fs, fs.name + ", after a run")
        # A run that ended whole is on the disk whole, log and news.
        self.assertNotIn(b"\0", read(os.path.join(self.conf, "QUILPOST.LOG")))

    def cut_during_run(self, fs, moment):
        self.prepare(fs)
        out = os.path.join(self.conf, "OUT")
        before = {name: os.stat(os.path.join(out, name)).st_ino for name in NEWS_NAMES}
        context = "%s, %s" % (fs.name, moment.__name__.replace("_", " "))
        process = start_run(self.conf)
        try:
            caught = False
            while process.poll() is None:
                if moment(out, before, self.total):
                    # Held where it stands while the power goes.
                    process.send_signal(signal.SIGSTOP)
                    caught = True
                    break
            self.assertTrue(caught, context + ": the run ended before the moment came")
            self.other_program_syncs()
            fs.cut(self.mount_point)
            # On a file system that is gone, the run fails at its next call.
            process.send_signal(signal.SIGCONT)
            process.communicate(timeout=RUN_SECONDS)
        finally:
            if process.poll() is None:
                process.kill()
                process.wait()
        self.check_after_cut(fs, context)

    def test_ext4_after_a_run(self):
        self.cut_after_run(EXT4)

    def test_ext4_files_begun(self):
        self.cut_during_run(EXT4, files_begun)

    def test_ext4_files_half_written(self):
        self.cut_during_run(EXT4, files_half_written)

    def test_ext4_renames_begun(self):
        self.cut_during_run(EXT4, renames_begun)

    def test_xfs_after_a_run(self):
        self.cut_after_run(XFS)

    def test_xfs_files_begun(self):
        self.cut_during_run(XFS, files_begun)

    def test_xfs_files_half_written(self):
        self.cut_during_run(XFS, files_half_written)

    def test_xfs_renames_begun(self):
        self.cut_during_run(XFS, renames_begun)


if __name__ == "__main__":
    unittest.main()

"""The installed quillpost interrupted at random moments of a large conference:
every file it leaves is a prefix of what a whole run writes (the log), or the
whole file (the news files, put in place only when complete), and nothing
written aside stays."""

import os
import random
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import conference_fixture as cf  # noqa: E402

ARTICLES = 400
RUNS = 40
TIME_LIMIT = 90  # seconds for all interrupted runs together
NEWS = ["SPORTS.NWS", "SPORTSC.NWS", "SPORTSG.NWS"]
EARLIER_LOG = b"01-02-2003  - an earlier session\r\n" * 20  # past one 512-byte buffer


def make_conference(root):
    os.mkdir(os.path.join(root, "OUT"))
    with open(os.path.join(root, "NEWS.CFG"), "wb") as f:
        f.write(cf.text_file(cf.config_lines()))
    for n in range(ARTICLES):
        name = os.path.join(root, "A%04d.TXT" % n)
        with open(name, "wb") as f:
            f.write(cf.text_file(["Story %d" % n] + ["Line %d of story %d, told at length." % (i, n)
                                                     for i in range(40)]))
        cf.set_date(name, 1 + n % 12, 1 + n % 28, 2000 + n % 20)
    with open(os.path.join(root, "QUILPOST.LOG"), "wb") as f:
        f.write(EARLIER_LOG)


def start(root):
    return subprocess.Popen([cf.PROGRAM, "NEWS.CFG"], cwd=root, stdin=subprocess.PIPE,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                            env=cf.program_env())


def read(path):
    with open(path, "rb") as f:
        return f.read()


class InterruptTest(unittest.TestCase):
    def setUp(self):
        self.assertTrue(os.access(cf.PROGRAM, os.X_OK), "no installed program at " + cf.PROGRAM)
        self.scratch = tempfile.mkdtemp(prefix="quillpost-interrupt-")
        self.template = os.path.join(self.scratch, "template")
        os.mkdir(self.template)
        make_conference(self.template)

    def tearDown(self):
        shutil.rmtree(self.scratch, ignore_errors=True)

    def whole_run(self):
        root = os.path.join(self.scratch, "whole")
        shutil.copytree(self.template, root)
        began = time.monotonic()
        child = start(root)
        child.communicate(b"\r\r", timeout=120)
        took = time.monotonic() - began
        self.assertEqual(0, child.returncode)
        news = {name: read(os.path.join(root, "OUT", name)) for name in NEWS}
        self.assertEqual(NEWS, sorted(os.listdir(os.path.join(root, "OUT"))))
        return read(os.path.join(root, "QUILPOST.LOG")), news, took

    def test_interrupted_runs_leave_prefixes_and_whole_files(self):
        whole_log, whole_news, took = self.whole_run()
        self.assertTrue(whole_log.startswith(EARLIER_LOG))
        rng = random.Random(12)
        deadline = time.monotonic() + TIME_LIMIT
        interrupted = 0
        for run in range(RUNS):
            if time.monotonic() > deadline:
                break
            root = os.path.join(self.scratch, "run%d" % run)
            shutil.copytree(self.template, root)
            sig = signal.SIGINT if run % 2 == 0 else signal.SIGTERM
            delay = rng.uniform(0, took)
            label = "run %d: %s after %.3f s of %.3f" % (run, sig.name, delay, took)
            child = start(root)
            child.stdin.write(b"\r\r")
            child.stdin.close()
            time.sleep(delay)
            child.send_signal(sig)
            child.wait(timeout=60)
            if child.returncode != 0:
                interrupted += 1
                # Before its handlers are set the signal ends it by default.
                self.assertIn(child.returncode, (128 + sig, -sig), label)

            log = read(os.path.join(root, "QUILPOST.LOG"))
            # The dates of this run may differ from the whole run's only
            # across midnight; the bytes past them must not.
            self.assertTrue(whole_log.startswith(log[:len(EARLIER_LOG)]), label)
            self.assertEqual(len(whole_log[:len(log)]), len(log), label + ": longer than a whole run")
            self.assertEqual(strip_dates(whole_log[:len(log)]), strip_dates(log), label + ": log")
            names = sorted(os.listdir(os.path.join(root, "OUT")))
            self.assertTrue(set(names) <= set(NEWS), "%s: %s" % (label, names))
            for name in names:
                self.assertEqual(whole_news[name], read(os.path.join(root, "OUT", name)),
                                 "%s: %s is not whole" % (label, name))
            leftover = [n for n in os.listdir(root) if n.startswith(".")]
            self.assertEqual([], leftover, label)
            shutil.rmtree(root)
        self.assertGreater(interrupted, 0, "no run was interrupted")


def strip_dates(log):
    """The log with the date of each line blanked out; a cut line keeps its cut."""
    lines = log.split(cf.CRLF)
    return cf.CRLF.join(b"?" * min(10, len(line)) + line[10:] for line in lines)


if __name__ == "__main__":
    unittest.main(verbosity=2)

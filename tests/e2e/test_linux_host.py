"""The installed quillpost as a Linux host runs it: exit status and the one
line on standard error of a failed run, runs from a scheduler without keys,
one run per directory at a time, --help and --version."""

import fcntl
import os
import select
import signal
import struct
import subprocess
import sys
import tempfile
import termios
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import conference_fixture as cf  # noqa: E402
import test_screens as ts  # noqa: E402  (the pseudo-terminal session and screens)

WAIT_SECONDS = 120  # only a bound against a hang; nothing is timed
WAITING_LINE = b"quillpost: waiting for another run in this directory to end\n"
ONE_RUN = [cf.BEGIN, cf.browsed("NEWS.CFG"), cf.created("SPORTS"), cf.COMPLETED]


def run(conf, args, stdin=subprocess.DEVNULL, **kwargs):
    """Runs the program in `conf` with no terminal at all; returns (status, stdout, stderr)."""
    if "input" in kwargs:
        stdin = None  # a pipe that holds the input
    done = subprocess.run([cf.PROGRAM] + args, cwd=conf.root, stdin=stdin,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          env=cf.program_env(TERM="xterm-256color"), timeout=WAIT_SECONDS, **kwargs)
    return done.returncode, done.stdout, done.stderr


def log_messages(conf):
    data = conf.read("QUILPOST.LOG")
    assert data.endswith(cf.CRLF), data
    return [line[10:].decode("cp437") for line in data[:-2].split(cf.CRLF)]


snapshot = cf.snapshot


class DirectoryLock:
    """The lock of `conf`'s directory, the flock(2) lock of its QUILPOST.LCK,
    held by this test as another run, or `flock QUILPOST.LCK command`, would."""

    def __init__(self, conf):
        self.fd = os.open(os.path.join(conf.root, "QUILPOST.LCK"), os.O_RDONLY | os.O_CREAT, 0o600)
        fcntl.flock(self.fd, fcntl.LOCK_EX | fcntl.LOCK_NB)

    def release(self):
        if self.fd is not None:
            os.close(self.fd)
            self.fd = None


def wait_until(test, proc, condition, what):
    """Waits while `proc` runs until `condition` holds."""
    deadline = time.monotonic() + WAIT_SECONDS
    while not condition():
        if proc.poll() is not None or time.monotonic() > deadline:
            test.fail("never came: %s (status %s)" % (what, proc.returncode))
        time.sleep(0.05)


class LinuxHostTest(cf.ConferenceTestCase):

    def assertSuccessfulRun(self, conf, runs=1, label=""):
        self.assertEqual(ONE_RUN * runs, log_messages(conf), label)
        self.assertIsNotNone(conf.find("OUT", "SPORTS.NWS"), label)

    # Exit status and standard error

    def test_each_failure_kind_ends_with_status_1_and_one_line_on_standard_error(self):
        def log_directory(conf):
            os.mkdir(conf.path("QUILPOST.LOG"))

        def no_articles(conf):
            for name, *_ in cf.ARTICLES:
                os.remove(conf.path(name))

        def keep(conf):
            pass

        cases = [
            # label, setup, configuration, arguments, the line
            ("missing output directory", keep, cf.config_lines(output_path="NOWHERE\\"), ["NEWS.CFG"],
             "quillpost: Undefined Error 76 in line 1000: NOWHERE\\SportsG.NWS: No such file or directory"),
            ("missing configuration", keep, None, ["Missing.cfg"],
             "quillpost: Can't find the .CFG file you specified: Missing.cfg: No such file or directory"),
            ("no configuration named", keep, None, [], "quillpost: No .CFG file specified"),
            ("no articles", no_articles, None, ["NEWS.CFG"], "quillpost: Can't find any TEXT files: *.TXT"),
            ("configuration of eight lines", keep, cf.config_lines()[:8], ["NEWS.CFG"],
             "quillpost: Undefined Error 62 in line 200: NEWS.CFG"),
            # The handler's own log line finds no log: the unhandled report,
            # which also tells what the handler was reporting.
            ("the unhandled report", log_directory, None, ["NEWS.CFG"],
             "quillpost: Bad file name or number in line 8000 of module QUILPOST, while reporting: "
             "Undefined Error 75 in line 100: QUILPOST.LOG: Is a directory"),
        ]
        for label, setup, config, args, line in cases:
            with self.subTest(label):
                conf = self.conference(config=config)
                setup(conf)
                status, out, err = run(conf, args)
                self.assertEqual(1, status, label)
                self.assertEqual((line + "\n").encode("cp437"), err, label)
                if label == "the unhandled report":
                    self.assertRegex(out, rb"^\r\nBad file name or number in line 8000 of module QUILPOST"
                                          rb" at address [0-9A-F]{4}:[0-9A-F]{4}\r\n$")
                else:
                    self.assertEqual(b"", out, label)
                if label == "no articles":
                    # The session log keeps its lines exactly.
                    self.assertEqual([cf.BEGIN, cf.browsed("NEWS.CFG"), cf.NO_TEXT_FILES, cf.COMPLETED],
                                     log_messages(conf))

    def test_failure_on_the_screen_says_why_after_the_terminal_is_given_back(self):
        conf = self.conference()
        session = ts.Session(conf, ["MISSING.CFG"])
        try:
            session.wait_for(self, ts.title_screen(), "title screen")
            session.key()
            session.wait_for(self, ts.missing_config_screen(), "final screen")
            session.key()
            status, _ = session.finish()
            err = session.stderr_text()
        finally:
            session.close()
        self.assertEqual(1, status)
        self.assertEqual("quillpost: Can't find the .CFG file you specified: MISSING.CFG: "
                         "No such file or directory\n", err)

    def test_ending_signal_gives_128_and_its_number(self):
        for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
            with self.subTest(sig.name):
                conf = self.conference()
                lock = DirectoryLock(conf)  # holds the run at a known place
                try:
                    with tempfile.TemporaryFile() as err:
                        proc = subprocess.Popen([cf.PROGRAM, "NEWS.CFG"], cwd=conf.root,
                                                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                                stderr=err, env=cf.program_env())
                        wait_until(self, proc, lambda: os.fstat(err.fileno()).st_size > 0, "the waiting line")
                        proc.send_signal(sig)
                        self.assertEqual(128 + sig, proc.wait(timeout=WAIT_SECONDS))
                finally:
                    lock.release()

    # Runs without keys

    def test_without_a_screen_no_key_is_awaited_or_read(self):
        conf = self.conference()
        status, out, err = run(conf, ["NEWS.CFG"])
        self.assertEqual((0, b"", b""), (status, out, err), "standard input /dev/null")
        with tempfile.TemporaryFile() as keys:
            keys.write(b"\r\r")
            keys.seek(0)
            status, out, err = run(conf, ["NEWS.CFG"], stdin=keys)
            self.assertEqual((0, b"", b""), (status, out, err), "keys in a file")
            self.assertEqual(0, os.lseek(keys.fileno(), 0, os.SEEK_CUR), "the keys were left unread")
        status, out, err = run(conf, ["NEWS.CFG"], input=b"\r\r")
        self.assertEqual((0, b"", b""), (status, out, err), "keys on a pipe")
        # Cron's way: a new session, no terminal, TERM unset.
        done = subprocess.run([cf.PROGRAM, "NEWS.CFG"], cwd=conf.root, stdin=subprocess.DEVNULL,
                              capture_output=True, env={"PATH": "/usr/bin:/bin", "TZ": "UTC"},
                              start_new_session=True, timeout=WAIT_SECONDS)
        self.assertEqual((0, b"", b""), (done.returncode, done.stdout, done.stderr), "from cron")
        self.assertSuccessfulRun(conf, runs=4)

    def test_output_to_a_file_from_a_terminal_needs_no_key(self):
        conf = self.conference()
        master, slave = os.openpty()
        try:
            with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
                def take_terminal():
                    os.setsid()
                    fcntl.ioctl(0, termios.TIOCSCTTY, 0)

                proc = subprocess.Popen([cf.PROGRAM, "NEWS.CFG"], cwd=conf.root, stdin=slave,
                                        stdout=out, stderr=err, env=cf.program_env(TERM="xterm-256color"),
                                        preexec_fn=take_terminal)
                status = proc.wait(timeout=WAIT_SECONDS)  # no key is ever sent
                out.seek(0)
                err.seek(0)
                self.assertEqual((0, b"", b""), (status, out.read(), err.read()))
        finally:
            os.close(master)
            os.close(slave)
        self.assertSuccessfulRun(conf)

    def test_with_the_screen_keys_come_from_redirected_input_and_its_end_ends_the_run(self):
        cases = [
            # keys, status, standard error, log
            (b"", 1, "quillpost: Standard input ended at a key wait\n", None),
            # The title key is there; the end at the final window comes after
            # the news files were written: a successful run.
            (b"x", 0, "", ONE_RUN),
            (b"\r\r", 0, "", ONE_RUN),
        ]
        for keys, expected_status, expected_err, log in cases:
            with self.subTest(keys=keys):
                conf = self.conference()
                master, slave = os.openpty()
                fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 25, 80, 0, 0))
                try:
                    with tempfile.TemporaryFile() as err:
                        proc = subprocess.Popen([cf.PROGRAM, "NEWS.CFG"], cwd=conf.root,
                                                stdin=subprocess.PIPE, stdout=slave, stderr=err,
                                                env=cf.program_env(TERM="xterm-256color"))
                        proc.stdin.write(keys)
                        proc.stdin.close()
                        while proc.poll() is None:  # keep the terminal drained
                            if select.select([master], [], [], 0.1)[0]:
                                os.read(master, 65536)
                        err.seek(0)
                        self.assertEqual((expected_status, expected_err),
                                         (proc.returncode, err.read().decode()))
                finally:
                    os.close(master)
                    os.close(slave)
                if log is None:
                    self.assertIsNone(conf.find(".", "QUILPOST.LOG"), "nothing logged before the first key")
                else:
                    self.assertEqual(log, log_messages(conf))

    # One run per directory

    def test_a_run_waits_for_the_holder_of_its_directory_and_says_so_once(self):
        conf = self.conference()
        lock = DirectoryLock(conf)
        try:
            with tempfile.TemporaryFile() as err:
                proc = subprocess.Popen([cf.PROGRAM, "NEWS.CFG"], cwd=conf.root, stdin=subprocess.DEVNULL,
                                        stdout=subprocess.DEVNULL, stderr=err, env=cf.program_env())
                wait_until(self, proc, lambda: os.fstat(err.fileno()).st_size > 0, "the waiting line")
                self.assertIsNone(proc.poll(), "the run waits")
                self.assertIsNone(conf.find(".", "QUILPOST.LOG"), "nothing is logged before the lock")
                lock.release()
                self.assertEqual(0, proc.wait(timeout=WAIT_SECONDS))
                err.seek(0)
                self.assertEqual(WAITING_LINE, err.read())
        finally:
            lock.release()
        self.assertSuccessfulRun(conf)
        self.assertEqual(["QUILPOST.LCK"], [n for n in os.listdir(conf.root) if n.upper().endswith(".LCK")
                                            or "LOCK" in n.upper()], "one lock file, kept")
        self.assertEqual(0o100600, os.stat(conf.path("QUILPOST.LCK")).st_mode)

    def test_a_run_held_up_for_its_whole_wait_gives_up_having_written_nothing(self):
        conf = self.conference()
        lock = DirectoryLock(conf)
        try:
            done = subprocess.run([cf.PROGRAM, "--wait=1", "NEWS.CFG"], cwd=conf.root,
                                  stdin=subprocess.DEVNULL, capture_output=True, env=cf.program_env(),
                                  timeout=WAIT_SECONDS)
        finally:
            lock.release()
        self.assertEqual(1, done.returncode)
        self.assertEqual(WAITING_LINE + b"quillpost: Another run holds this conference's directory: "
                         b"gave up waiting for it to end\n", done.stderr)
        self.assertIsNone(conf.find(".", "QUILPOST.LOG"), "nothing logged")
        self.assertEqual([], os.listdir(conf.path("OUT")), "no news file begun")

    def test_a_run_on_the_screen_says_it_waits_in_its_key_prompt_window(self):
        conf = self.conference()
        lock = DirectoryLock(conf)
        session = ts.Session(conf, ["NEWS.CFG"])
        try:
            session.wait_for(self, ts.title_screen(), "title screen")
            session.key()
            waiting = ts.title_screen()
            waiting.text(22, 25, " " * 32, ts.YELLOW_ON_RED)
            waiting.text(22, 26, "Waiting for another run to end", ts.YELLOW_ON_RED)
            session.wait_for(self, waiting, "the waiting notice")
            lock.release()
            session.wait_for(self, ts.success_screen(), "final screen")
            session.key()
            status, _ = session.finish()
            self.assertEqual((0, ""), (status, session.stderr_text()))
        finally:
            lock.release()
            session.close()

    def test_two_runs_started_together_in_one_directory_keep_their_work_apart(self):
        # Two conferences in one directory, each with articles of its own.
        conf = self.conference()
        for name, *_ in cf.ARTICLES:
            os.rename(conf.path(name), conf.path("S" + name))
        chess = [("CART%d.TXT" % i, (1 + i, 10 + i, 2021), "Chess Game %d" % i, ["Move %d." % i])
                 for i in range(1, 5)]
        for name, (month, day, year), title, body in chess:
            conf.write(name, cf.text_file([title] + body))
            cf.set_date(conf.path(name), month, day, year)
        conf.write("SPORTS.CFG", cf.text_file(cf.config_lines(wildcard="S*.TXT", conference="Sports")))
        conf.write("CHESS.CFG", cf.text_file(cf.config_lines(wildcard="C*.TXT", conference="Chess")))
        sports_titles = [a[2] for a in cf.ARTICLES]
        chess_titles = [a[2] for a in chess]
        expected_runs = {
            "SPORTS": [cf.BEGIN, cf.browsed("SPORTS.CFG"), cf.created("SPORTS"), cf.COMPLETED],
            "CHESS": [cf.BEGIN, cf.browsed("CHESS.CFG"), cf.created("CHESS"), cf.COMPLETED],
        }
        rounds = 6
        for round_number in range(rounds):
            errs = [tempfile.TemporaryFile() for _ in range(2)]
            procs = [subprocess.Popen([cf.PROGRAM, cfg], cwd=conf.root, stdin=subprocess.DEVNULL,
                                      stdout=subprocess.PIPE, stderr=err, env=cf.program_env())
                     for cfg, err in zip(("SPORTS.CFG", "CHESS.CFG"), errs)]
            for proc, err in zip(procs, errs):
                out, _ = proc.communicate(timeout=WAIT_SECONDS)
                err.seek(0)
                said = err.read()
                err.close()
                self.assertEqual((0, b""), (proc.returncode, out), "round %d" % round_number)
                self.assertIn(said, (b"", WAITING_LINE), "round %d" % round_number)
            for conference, own, other in (("SPORTS", sports_titles, chess_titles),
                                           ("CHESS", chess_titles, sports_titles)):
                for suffix in ("G.NWS", ".NWS", "C.NWS"):
                    path = conf.find("OUT", conference + suffix)
                    self.assertIsNotNone(path, "round %d: %s%s" % (round_number, conference, suffix))
                    with open(path, "rb") as f:
                        data = f.read()
                    for title in own:
                        self.assertEqual(1, data.count(cf.cp437(title)),
                                         "round %d: %s in %s%s" % (round_number, title, conference, suffix))
                    for title in other:
                        self.assertNotIn(cf.cp437(title), data,
                                         "round %d: %s in %s%s" % (round_number, title, conference, suffix))
        # The log is whole runs one after the other, each of its four lines.
        messages = log_messages(conf)
        self.assertEqual(rounds * 8, len(messages))
        seen = {"SPORTS": 0, "CHESS": 0}
        for start in range(0, len(messages), 4):
            block = messages[start:start + 4]
            which = [name for name, lines in expected_runs.items() if lines == block]
            self.assertEqual(1, len(which), "log lines %d-%d: %r" % (start, start + 3, block))
            seen[which[0]] += 1
        self.assertEqual({"SPORTS": rounds, "CHESS": rounds}, seen)
        self.assertEqual([], [n for n in os.listdir(conf.root) if n.upper() in ("QUILPOST.WRK", "QUILPOST.DAT")])

    # --help and --version

    def test_help_and_version_print_and_leave_the_directory_as_it_was(self):
        conf = self.conference()
        before = snapshot(conf.root)
        cases = [
            ("--version", lambda out: self.assertEqual(b"quillpost 2.0.0\n", out)),
            ("--help", lambda out: self.assertTrue(out.startswith(b"Usage: quillpost [OPTION]... CONFIGFILE\n"), out)),
            ("-h", lambda out: self.assertTrue(out.startswith(b"Usage: quillpost [OPTION]... CONFIGFILE\n"), out)),
        ]
        for argument, check in cases:
            with self.subTest(argument):
                status, out, err = run(conf, [argument])
                self.assertEqual((0, b""), (status, err), argument)
                check(out)
                if argument != "--version":
                    for field in ("Headline", "ConferenceName", "OutputPath", "TextFileSpec", "TopLine",
                                  "BottomLine", "FrameColour", "HeadingColour", "BodyColour",
                                  "QUILPOST.LOG", "man quillpost"):
                        self.assertIn(field.encode(), out, argument)
                # On a terminal too: the text alone, no screen drawn.
                session = ts.Session(conf, [argument])
                try:
                    status, _ = session.finish()
                    shown = bytes(session.output)
                finally:
                    session.close()
                self.assertEqual(0, status, argument)
                self.assertNotIn(b"\x1b", shown, argument)
                self.assertEqual(out.replace(b"\n", b"\r\n"), shown, argument)
                self.assertEqual(before, snapshot(conf.root), argument + ": the directory is unchanged")
        # Among the other options, and after the name, it asks for the text;
        # after "--" it is part of the command tail, as any word.
        for args in (["--newest-first", "--help", "NEWS.CFG"], ["NEWS.CFG", "--help"]):
            status, out, err = run(conf, args)
            self.assertEqual((0, b""), (status, err), args)
            self.assertTrue(out.startswith(b"Usage: quillpost [OPTION]... CONFIGFILE\n"), out)
            self.assertEqual(before, snapshot(conf.root), args)
        status, out, err = run(conf, ["NEWS.CFG", "--", "--help"])
        self.assertEqual(1, status)
        self.assertEqual(b"quillpost: Can't find the .CFG file you specified: NEWS.CFG --help: "
                         b"No such file or directory\n", err)


if __name__ == "__main__":
    unittest.main(verbosity=2)

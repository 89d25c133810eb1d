#!/usr/bin/env python3
"""The terminal backend in a pseudo-terminal: the characters and colours the
terminal shows, the keys it reads, and the terminal mode given back on every
way out."""

import fcntl
import os
import select
import signal
import struct
import subprocess
import tempfile
import termios
import time
import unittest

import pyte

BINARY_DIR = os.environ.get("QUILLPOST_BINARY_DIR", "")
DEMO = os.path.join(BINARY_DIR, "tests", "e2e", "terminal_demo")

# ANSI codes of the PC colours 0-15 as foregrounds and 0-7 as backgrounds
# (PC order: black, blue, green, cyan, red, magenta, brown, grey).
FORE = [30, 34, 32, 36, 31, 35, 33, 37, 90, 94, 92, 96, 91, 95, 93, 97]
BACK = [40, 44, 42, 46, 41, 45, 43, 47]

LONG = 20  # seconds to wait for a screen before giving up


class PcScreen(pyte.Screen):
    """A pyte screen that also keeps, per cell, the SGR foreground and
    background codes and the blink flag it was written with (pyte itself
    folds bright colours into bold and has no blink). A bright colour shows
    as its aixterm code 90-97 whether it came so or as bold; `ways` records
    which of the two the terminal was sent."""

    def __init__(self, columns, lines):
        super().__init__(columns, lines)
        self.sgr = (39, 49, False, False)  # foreground, background, blink, bold
        self.pens = {}
        self.ways = set()

    def select_graphic_rendition(self, *attrs, **kwargs):
        fore, back, blink, bold = self.sgr
        for code in attrs or (0,):
            if code == 0:
                fore, back, blink, bold = 39, 49, False, False
            elif code in (1, 22):
                bold = code == 1
                self.ways.add("bold")
            elif code in (5, 25):
                blink = code == 5
            elif 30 <= code <= 37 or 90 <= code <= 97:
                fore = code
                if code >= 90:
                    self.ways.add("aixterm")
            elif 40 <= code <= 47:
                back = code
        self.sgr = (fore, back, blink, bold)
        super().select_graphic_rendition(*attrs)

    @property
    def pen(self):
        fore, back, blink, bold = self.sgr
        return (fore + 60 if bold and 30 <= fore <= 37 else fore, back, blink)

    def draw(self, data):
        for char in data:
            super().draw(char)
            self.pens[(self.cursor.y, self.cursor.x - 1)] = self.pen

    def erase_in_display(self, how=0, *args, **kwargs):
        if how == 2:
            self.pens = {}
        super().erase_in_display(how, *args, **kwargs)

    def text(self, row, column, length):
        """The characters at 1-based row and column."""
        line = self.buffer[row - 1]
        return "".join(line[column - 1 + i].data for i in range(length))

    def pen_at(self, row, column):
        return self.pens.get((row - 1, column - 1))


def set_size(fd, rows, columns):
    fcntl.ioctl(fd, termios.TIOCSWINSZ, struct.pack("HHHH", rows, columns, 0, 0))


# A job-control shell in miniature: it leads the pseudo-terminal's session,
# starts the demo as the foreground job in a process group of its own (so
# that Ctrl-Z can stop it, which an orphaned group cannot), and reports the
# demo's pid and then its end on the descriptor named first. Started with
# "background" it keeps the terminal itself, as for "demo &", until SIGUSR1
# asks it for "fg": the terminal to the demo's group, then SIGCONT. With
# "ignore=HUP,USR1" the demo starts with those signals ignored, as under nohup.
JOB_SHELL = r"""
import fcntl, os, signal, sys, termios
os.setsid()
fcntl.ioctl(0, termios.TIOCSCTTY, 0)
report = os.fdopen(int(sys.argv[1]), "w", buffering=1)
background = sys.argv[2] == "background"
pid = os.fork()
if pid == 0:
    os.setpgid(0, 0)
    # Whatever ran the tests (a script's job ignores SIGINT and SIGQUIT,
    # python ignores SIGPIPE and SIGXFSZ), the demo starts as from an
    # interactive shell.
    for number in range(1, signal.NSIG):
        try:
            if signal.getsignal(number) == signal.SIG_IGN:
                signal.signal(number, signal.SIG_DFL)
        except (OSError, ValueError):
            pass
    if sys.argv[2].startswith("ignore="):
        for name in sys.argv[2][len("ignore="):].split(","):
            signal.signal(getattr(signal, "SIG" + name), signal.SIG_IGN)
    while not background and os.tcgetpgrp(0) != os.getpgrp():
        pass
    os.execv(sys.argv[3], sys.argv[3:])
os.setpgid(pid, pid)
def foreground(*_):
    signal.signal(signal.SIGTTOU, signal.SIG_IGN)
    os.tcsetpgrp(0, pid)
    os.killpg(pid, signal.SIGCONT)
signal.signal(signal.SIGUSR1, foreground)
if not background:
    os.tcsetpgrp(0, pid)
print("pid", pid, file=report)
while True:
    _, status = os.waitpid(pid, 0)
    if os.WIFEXITED(status):
        print("exit", os.WEXITSTATUS(status), file=report)
        break
    if os.WIFSIGNALED(status):
        print("exit", -os.WTERMSIG(status), file=report)
        break
"""


class Session:
    """The demo on the slave side of a fresh pseudo-terminal, as the
    foreground job of its own session."""

    def __init__(self, test, rows=25, columns=80, term="xterm-256color", cwd=None,
                 start="foreground"):
        self.test = test
        self.master, self.slave = os.openpty()
        set_size(self.slave, rows, columns)
        self.original = termios.tcgetattr(self.slave)
        self.screen = PcScreen(columns, rows)
        self.stream = pyte.ByteStream(self.screen)
        self.output = bytearray()
        env = dict(os.environ, TERM=term)
        report_read, report_write = os.pipe()
        self.shell = subprocess.Popen(
            ["/usr/bin/python3", "-c", JOB_SHELL, str(report_write), start, DEMO],
            stdin=self.slave, stdout=self.slave, stderr=self.slave, env=env,
            pass_fds=(report_write,), cwd=cwd)
        os.close(report_write)
        self.report = os.fdopen(report_read, "r")
        test.addCleanup(self.close)
        first = self.report.readline().split()
        test.assertEqual("pid", first[0] if first else "", "the job shell did not start the demo")
        self.pid = int(first[1])

    def close(self):
        if self.shell.poll() is None:
            try:
                os.kill(self.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            self.shell.wait()
        self.report.close()
        os.close(self.master)
        os.close(self.slave)

    def pump(self, seconds=0.05):
        end = time.monotonic() + seconds
        while True:
            left = end - time.monotonic()
            ready, _, _ = select.select([self.master], [], [], max(left, 0))
            if not ready:
                return
            data = os.read(self.master, 65536)
            self.output += data
            self.stream.feed(data)

    def wait_for(self, what, predicate):
        deadline = time.monotonic() + LONG
        while not predicate():
            if time.monotonic() > deadline:
                self.test.fail("never saw " + what + "; screen:\n" + "\n".join(self.screen.display))
            self.pump()

    def send(self, data):
        os.write(self.master, data)

    def key_line(self, number, hex_bytes):
        expected = f"key {number}: {hex_bytes}"
        self.wait_for(repr(expected), lambda: self.screen.text(24, 1, len(expected)) == expected)

    def lflag(self):
        return termios.tcgetattr(self.slave)[3]

    def wait_exit(self):
        deadline = time.monotonic() + LONG
        while self.shell.poll() is None:
            if time.monotonic() > deadline:
                self.test.fail("the demo did not end")
            self.pump()
        self.pump()
        last = self.report.readline().split()
        self.test.assertEqual("exit", last[0] if last else "", "no end reported")
        return int(last[1])

    def state(self):
        with open(f"/proc/{self.pid}/stat") as stat:
            return stat.read().rsplit(")", 1)[1].split()[0]

    def stopped(self):
        return self.state() == "T"

    def waiting(self):
        """True once the demo itself (not the job shell before its exec)
        sleeps, which it does only in its key wait."""
        try:
            demo = os.readlink(f"/proc/{self.pid}/exe") == os.path.realpath(DEMO)
        except OSError:
            return False
        return demo and self.state() == "S"

    def assert_given_back(self, alternate=True):
        self.test.assertEqual(self.original, termios.tcgetattr(self.slave), "terminal mode")
        self.test.assertFalse(self.screen.cursor.hidden, "cursor left hidden")
        attrs = self.screen.cursor.attrs
        self.test.assertEqual(("default", "default", False), (attrs.fg, attrs.bg, attrs.bold),
                              "colours left set")
        # After the last time the demo took the screen (it hides the cursor
        # then, and only then): autowrap back, and the main screen back, or
        # on a terminal without an alternate screen the picture cleared.
        tail = bytes(self.output[self.output.rfind(b"\x1b[?25l"):])
        self.test.assertIn(b"\x1b[?7h", tail)
        self.test.assertEqual(alternate, b"\x1b[?1049l" in tail, "alternate screen left")
        if not alternate:
            self.test.assertEqual("", "".join(self.screen.display).strip(), "picture left")

    def wait_picture(self):
        self.wait_for("the picture", lambda: self.screen.text(1, 1, 9) == "Quillpost")

    def key_then_quit(self, key, hex_bytes, alternate=True):
        """Sends `key`, sees it shown as the first key, quits with q and sees
        the demo end with 0 and give the terminal back."""
        self.send(key)
        self.key_line(1, hex_bytes)
        self.send(b"q")
        self.test.assertEqual(0, self.wait_exit())
        self.assert_given_back(alternate)


class TerminalBackendTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if not os.path.exists(DEMO):
            raise AssertionError(DEMO + " is not built")

    def test_shows_cells_and_colours_and_reads_keys(self):
        # xterm's own entry says eight colours: bright ones come as bold.
        for term, way in (("xterm-256color", "aixterm"), ("xterm", "bold")):
            with self.subTest(term):
                self.shows_cells_and_colours_and_reads_keys(term, way)

    def shows_cells_and_colours_and_reads_keys(self, term, way):
        s = Session(self, term=term)
        s.wait_picture()
        screen = s.screen
        self.assertEqual({way}, screen.ways)
        self.assertTrue(screen.cursor.hidden)
        self.assertEqual("\u2554\u2550\u2557", screen.text(2, 1, 3))
        self.assertEqual("\u221a", screen.text(2, 5, 1))
        self.assertEqual("RIGHTSIDE", screen.text(1, 60, 9))
        self.assertEqual("BOTTOMLEFT", screen.text(20, 1, 10))
        self.assertEqual("+", screen.text(25, 80, 1))
        # Colours by pyte's own names, then the exact codes and blink.
        quill = screen.buffer[0][0]
        self.assertEqual(("brown", "blue"), (quill.fg, quill.bg))
        self.assertEqual(("white", "red"), (screen.buffer[1][0].fg, screen.buffer[1][0].bg))
        cases = [((1, 1), (93, 44, False)), ((1, 9), (93, 44, False)),
                 ((1, 60), (97, 42, False)), ((2, 2), (97, 41, False)),
                 ((2, 5), (92, 40, False)), ((3, 1), (93, 44, True)),
                 ((3, 5), (93, 44, True)), ((25, 80), (30, 47, False)),
                 ((6, 1), (37, 40, False))]
        cases += [((4, 1 + c), (FORE[c], 40, False)) for c in range(16)]
        cases += [((5, 1 + c), (37, BACK[c], False)) for c in range(8)]
        for (row, column), pen in cases:
            self.assertEqual(pen, screen.pen_at(row, column), f"row {row} column {column}")
        lflag = s.lflag()
        self.assertFalse(lflag & termios.ECHO)
        self.assertFalse(lflag & termios.ICANON)
        self.assertTrue(lflag & termios.ISIG)

        keys = [(b"\x1b[A", "00 48"), (b"x", "78"), (b"\r", "0D"), (b"\x7f", "08"),
                (b"\x1bOP", "00 3B"), (b"\x1b[24~", "00 86"), (b"\x1b[6~", "00 51"),
                (b"\x1b", "1B"), (b"\xc3\xa9", "82")]
        for number, (sent, shown) in enumerate(keys, start=1):
            s.send(sent)
            s.key_line(number, shown)
        # Type-ahead: two keys in one write are two keys.
        s.send(b"\x1b[Dw")
        s.key_line(len(keys) + 2, "77")
        self.assertEqual("W" * 80, screen.text(10, 1, 80))
        self.assertEqual((97, 42, False), screen.pen_at(10, 80))
        self.assertEqual("Quillpost", screen.text(1, 1, 9))  # nothing scrolled
        s.send(b"q")
        self.assertEqual(0, s.wait_exit())
        s.assert_given_back()

    def test_small_terminal_shows_top_left_and_says_why_then_all_after_resize(self):
        s = Session(self, rows=10, columns=40)
        s.wait_picture()
        s.send(b"x")
        s.wait_for("the first key", lambda: s.screen.text(9, 30, 2) == "#1")
        display = "\n".join(s.screen.display)
        self.assertNotIn("RIGHT", display)
        self.assertNotIn("BOTTOM", display)
        self.assertEqual("\u2554\u2550\u2557", s.screen.text(2, 1, 3))
        self.assertEqual("BLINK", s.screen.text(3, 1, 5))
        self.assertEqual("Needs 80 x 25, is 40 x 10".ljust(40), s.screen.text(10, 1, 40))
        self.assertEqual((30, 47, False), s.screen.pen_at(10, 40))
        set_size(s.slave, 25, 80)  # the kernel sends the demo SIGWINCH
        s.screen.resize(25, 80)
        s.wait_for("the right side", lambda: s.screen.text(1, 60, 9) == "RIGHTSIDE")
        s.wait_for("the last cell", lambda: s.screen.text(25, 80, 1) == "+")
        self.assertEqual("BOTTOMLEFT", s.screen.text(20, 1, 10))
        self.assertEqual("Quillpost", s.screen.text(1, 1, 9))
        self.assertEqual(" " * 80, s.screen.text(10, 1, 80))  # the notice is gone
        s.send(b"e")
        self.assertEqual(0, s.wait_exit())
        s.assert_given_back()

    def test_large_terminal_shows_the_screen_centred(self):
        s = Session(self, rows=40, columns=100)
        top, left = 7, 10  # (40 - 25) / 2 rows and (100 - 80) / 2 columns around it
        s.wait_for("the picture", lambda: s.screen.text(1 + top, 1 + left, 9) == "Quillpost")
        s.wait_for("the last cell", lambda: s.screen.text(25 + top, 80 + left, 1) == "+")
        self.assertEqual("RIGHTSIDE", s.screen.text(1 + top, 60 + left, 9))
        self.assertEqual("BOTTOMLEFT", s.screen.text(20 + top, 1 + left, 10))
        self.assertEqual((93, 44, False), s.screen.pen_at(1 + top, 1 + left))
        for row in range(1, 41):
            inside = top < row <= top + 25
            margin = s.screen.text(row, 1, left) + s.screen.text(row, 91, 10)
            self.assertEqual(" " * 20, margin, f"row {row}")
            if not inside:
                self.assertEqual(" " * 100, s.screen.text(row, 1, 100), f"row {row}")
        s.send(b"w")  # an update lands in its place too
        s.wait_for("row 10", lambda: s.screen.text(10 + top, 1 + left, 80) == "W" * 80)
        self.assertEqual(" " * left, s.screen.text(10 + top, 1, left))
        s.send(b"q")
        self.assertEqual(0, s.wait_exit())
        s.assert_given_back()

    def test_terminal_without_alternate_screen_in_eight_colours(self):
        s = Session(self, term="linux")
        s.wait_picture()
        self.assertNotIn(b"\x1b[?1049h", bytes(s.output))
        self.assertEqual({"bold"}, s.screen.ways)
        self.assertEqual((93, 44, False), s.screen.pen_at(1, 1))
        self.assertEqual((30, 47, False), s.screen.pen_at(25, 80))
        s.key_then_quit(b"x", "78", alternate=False)

    def test_suspend_gives_terminal_back_and_continue_takes_it_again(self):
        s = Session(self)
        s.wait_picture()
        os.kill(s.pid, signal.SIGTSTP)
        s.wait_for("the demo stopped", s.stopped)
        s.pump(0.2)
        self.assertEqual(s.original, termios.tcgetattr(s.slave))
        self.assertFalse(s.screen.cursor.hidden)
        s.screen.reset()
        os.kill(s.pid, signal.SIGCONT)
        s.wait_picture()
        self.assertTrue(s.screen.cursor.hidden)
        s.wait_for("raw mode again", lambda: not s.lflag() & termios.ICANON)
        self.assertEqual("+", s.screen.text(25, 80, 1))
        s.key_then_quit(b"\x1b[B", "00 50")

    def test_background_job_leaves_terminal_alone_until_foreground(self):
        s = Session(self, start="background")
        # Its key wait stops it, as reading the terminal would (SIGTTIN), not
        # a change of mode (SIGTTOU), and before it has written anything.
        s.wait_for("the demo stopped for input", s.stopped)
        s.pump()
        self.assertEqual(b"", bytes(s.output))
        self.assertEqual(s.original, termios.tcgetattr(s.slave))
        os.kill(s.shell.pid, signal.SIGUSR1)  # fg
        s.wait_picture()
        self.assertTrue(s.screen.cursor.hidden)
        self.assertFalse(s.lflag() & termios.ICANON)
        self.assertEqual("\u221a", s.screen.text(2, 5, 1))
        s.key_then_quit(b"\x1b[A", "00 48")

    def test_signals_ignored_at_start_stay_ignored(self):
        names = ["HUP", "USR1", "ALRM", "PIPE", "TERM"]
        s = Session(self, start="ignore=" + ",".join(names))
        s.wait_picture()
        for name in names:
            os.kill(s.pid, getattr(signal, "SIG" + name))
        s.key_then_quit(b"x", "78")  # read only after the signals have been dealt with

    def test_ending_signals_and_crash_give_terminal_back(self):
        def sent(number):
            try:
                name = signal.Signals(number).name
            except ValueError:
                name = f"signal {number}"
            return name, lambda s: os.kill(s.pid, number), 128 + number

        # Every signal whose default action ends the program, real-time ones
        # included, ends it with 128 + n once the terminal is back.
        ending = ["SIGTERM", "SIGHUP", "SIGUSR1", "SIGUSR2", "SIGALRM", "SIGVTALRM", "SIGPROF",
                  "SIGPIPE", "SIGIO", "SIGPWR", "SIGSTKFLT", "SIGXCPU", "SIGXFSZ"]
        cases = [sent(getattr(signal, name)) for name in ending if hasattr(signal, name)]
        cases += [sent(signal.SIGRTMIN), sent(signal.SIGRTMIN + 5), sent(signal.SIGRTMAX)]
        cases += [("Ctrl-C", lambda s: s.send(b"\x03"), 128 + 2),
                  ("SIGTRAP", lambda s: os.kill(s.pid, signal.SIGTRAP), (-signal.SIGTRAP,)),
                  ("SIGSYS", lambda s: os.kill(s.pid, signal.SIGSYS), (-signal.SIGSYS,)),
                 ("abort", lambda s: s.send(b"a"), (-signal.SIGABRT,)),
                 ("Ctrl-\\", lambda s: s.send(b"\x1c"), (-signal.SIGQUIT,)),
                 # killed by the fault, or ended by a sanitizer's report of it
                 ("fault", lambda s: s.send(b"s"), (-signal.SIGSEGV, 1))]
        for name, trigger, status in cases:
            with self.subTest(name):
                s = Session(self)
                s.wait_picture()
                trigger(s)
                ended = s.wait_exit()
                if isinstance(status, tuple):
                    self.assertIn(ended, status)
                else:
                    self.assertEqual(status, ended)
                s.assert_given_back()

    def test_ending_signal_writes_what_channels_hold(self):
        for number in (signal.SIGTERM, signal.SIGUSR1, signal.SIGALRM):
            with self.subTest(signal.Signals(number).name), \
                    tempfile.TemporaryDirectory() as directory:
                s = Session(self, cwd=directory)
                s.wait_picture()
                s.send(b"o")
                s.key_line(1, "6F")
                os.kill(s.pid, number)
                self.assertEqual(128 + number, s.wait_exit())
                s.assert_given_back()
                with open(os.path.join(directory, "DEMO.TXT"), "rb") as written:
                    self.assertEqual(b"held in the buffer\r\n", written.read())

    def test_dumb_terminal_is_left_alone(self):
        s = Session(self, term="dumb")
        s.wait_for("the key wait", s.waiting)
        s.pump()
        self.assertEqual(b"", bytes(s.output))
        self.assertTrue(s.lflag() & termios.ECHO)
        s.send(b"q\n")  # line mode: the line reaches the demo at its end
        self.assertEqual(0, s.wait_exit())
        self.assertEqual(b"q\r\n", bytes(s.output))  # the terminal's own echo
        self.assertEqual(s.original, termios.tcgetattr(s.slave))

    def test_redirected_output_gets_nothing(self):
        for keys in (b"x\x1b[Aq", b""):
            with self.subTest(keys=keys):
                result = subprocess.run([DEMO], input=keys, capture_output=True,
                                        env=dict(os.environ, TERM="xterm"), timeout=LONG)
                self.assertEqual(0, result.returncode)
                self.assertEqual(b"", result.stdout)


if __name__ == "__main__":
    unittest.main()

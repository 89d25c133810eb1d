"""The installed quillpost in a pseudo-terminal: the title screen at the
first key wait and the final screen at the second, cell by cell, and the
terminal given back at the end; on a larger terminal the screen centred, on a
smaller one a line that says so and, once resized, the whole screen."""

import fcntl
import os
import re
import select
import struct
import subprocess
import sys
import tempfile
import termios
import time
import unittest

import pyte

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import conference_fixture as cf  # noqa: E402

ROWS, COLUMNS = 25, 80
WAIT_SECONDS = 60  # a generous bound for a sanitizer build on a busy machine

# The expected screens, cell by cell, from the screen layouts: a cell is a
# code page 437 byte and a PC attribute (background * 16 + foreground).
GREY_ON_BLUE, YELLOW_ON_RED, WHITE_ON_CYAN, SHADOW = 0x17, 0x4E, 0x3F, 0x07
SECOND_TITLE_LINE = "A News Builder for BBS Sysops"


class Cells:
    def __init__(self, attr):
        self.cells = [[(0x20, attr) for _ in range(COLUMNS)] for _ in range(ROWS)]

    def text(self, row, column, text, attr):
        for i, byte in enumerate(text.encode("cp437") if isinstance(text, str) else text):
            self.cells[row - 1][column + i - 1] = (byte, attr)

    def shade(self, row, column):
        byte, _ = self.cells[row - 1][column - 1]
        self.cells[row - 1][column - 1] = (byte, SHADOW)

    def window(self, top, left, bottom, right, attr, title=""):
        """A double frame, blank interior, the grey shadow and an optional title."""
        inner = right - left - 1
        self.text(top, left, bytes([201]) + bytes([205]) * inner + bytes([187]), attr)
        for row in range(top + 1, bottom):
            self.text(row, left, bytes([186]) + b" " * inner + bytes([186]), attr)
        self.text(bottom, left, bytes([200]) + bytes([205]) * inner + bytes([188]), attr)
        for row in range(top + 1, bottom + 2):
            self.shade(row, right + 1)
            self.shade(row, right + 2)
        for column in range(left + 2, right + 3):
            self.shade(bottom + 1, column)
        if title:
            self.text(top, left + 1, bytes([181]) + title.encode("cp437") + bytes([198]), attr)


def wallpaper():
    cells = Cells(GREY_ON_BLUE)
    for row in (3, 7, 11, 15, 19, 23):
        for column in (16, 35, 54):
            cells.text(row, column, "Quillpost", GREY_ON_BLUE)
    for row in (5, 9, 13, 17, 21):
        for column in (7, 26, 45, 64):
            cells.text(row, column, "Quillpost", GREY_ON_BLUE)
    return cells


def title_screen():
    cells = wallpaper()
    cells.window(9, 20, 15, 60, YELLOW_ON_RED)
    cells.text(11, 33, "Quillpost 2.0", YELLOW_ON_RED)
    cells.text(13, 26, SECOND_TITLE_LINE, YELLOW_ON_RED)
    cells.window(21, 24, 23, 57, YELLOW_ON_RED)
    cells.text(22, 28, "Enter Any Key To Continue", YELLOW_ON_RED)
    return cells


READING, WRITING, DONE = range(3)


def progress_window(cells, stage):
    cells.window(8, 20, 14, 60, WHITE_ON_CYAN)
    cells.text(10, 25, "Reading Configuration File", WHITE_ON_CYAN)
    if stage >= WRITING:
        cells.text(10, 53, b"\xFB", WHITE_ON_CYAN)
        cells.text(11, 30, "Creating News Files", WHITE_ON_CYAN)
    if stage >= DONE:
        cells.text(11, 51, b"\xFB", WHITE_ON_CYAN)
        cells.text(13, 30, "Looks like it worked!", WHITE_ON_CYAN)


def error_window(cells, lines=()):
    cells.window(8, 15, 15, 67, YELLOW_ON_RED, "ERROR")
    for i, line in enumerate(lines):
        cells.text(10 + i, 18, line, YELLOW_ON_RED)


def final_window(cells, failed):
    attr = YELLOW_ON_RED if failed else WHITE_ON_CYAN
    cells.window(19, 23, 23, 55, attr)
    cells.text(20, 25, "Thank you for using Quillpost", attr)
    cells.text(22, 30, "Hit Any Key To Exit.", attr)
    return cells


def success_screen():
    cells = wallpaper()
    progress_window(cells, DONE)
    return final_window(cells, failed=False)


def missing_config_screen():
    cells = wallpaper()
    error_window(cells, ["A critical error has occured and all processing ",
                         "has stopped.  Please consult QUILPOST.LOG for ",
                         "the error."])
    return final_window(cells, failed=True)


def undefined_error_screen():
    cells = wallpaper()
    progress_window(cells, READING)
    error_window(cells)  # covers the progress window and its shadow
    return final_window(cells, failed=True)


# What the terminal shows, read through pyte. pyte 0.8 folds the bright
# foregrounds 90-97 into bold and never clears that again, so this screen
# keeps SGR colours itself: bright ones carry a "bright" prefix.
ANSI_NAMES = ["black", "red", "green", "brown", "blue", "magenta", "cyan", "white"]
PC_OF_ANSI = {"black": 0, "blue": 1, "green": 2, "cyan": 3, "red": 4, "magenta": 5, "brown": 6, "white": 7}


class PcScreen(pyte.Screen):
    def select_graphic_rendition(self, *attrs):
        attrs = list(attrs) or [0]
        replace = {}
        while attrs:
            code = attrs.pop(0)
            if code == 0:
                replace.update(fg="default", bg="default", bold=False, reverse=False)
            elif code == 1:
                replace["bold"] = True
            elif code == 22:
                replace["bold"] = False
            elif code == 7:
                replace["reverse"] = True
            elif code == 27:
                replace["reverse"] = False
            elif 30 <= code <= 37:
                replace["fg"] = ANSI_NAMES[code - 30]
            elif 90 <= code <= 97:
                replace["fg"] = "bright" + ANSI_NAMES[code - 90]
            elif 40 <= code <= 47:
                replace["bg"] = ANSI_NAMES[code - 40]
            elif 100 <= code <= 107:
                replace["bg"] = "bright" + ANSI_NAMES[code - 100]
            elif code == 39:
                replace["fg"] = "default"
            elif code == 49:
                replace["bg"] = "default"
            elif code in (38, 48) and len(attrs) >= 2 and attrs[0] == 5:
                n = attrs[1]
                del attrs[:2]
                name = ("bright" if n >= 8 else "") + ANSI_NAMES[n % 8] if n < 16 else "256:%d" % n
                replace["fg" if code == 38 else "bg"] = name
            elif code in (38, 48) and len(attrs) >= 4 and attrs[0] == 2:
                replace["fg" if code == 38 else "bg"] = "rgb:%d,%d,%d" % tuple(attrs[1:4])
                del attrs[:4]
            # blink (5, 25) and the rest do not show in these screens
        self.cursor.attrs = self.cursor.attrs._replace(**replace)


def pc_colour(name, bold=False):
    """The PC colour 0-15 of an SGR colour name; None for one that is not a PC colour."""
    bright = name.startswith("bright")
    base = name[6:] if bright else name
    if base not in PC_OF_ANSI:
        return None
    return PC_OF_ANSI[base] + (8 if bright or bold else 0)


def differences(expected, screen, top=0, left=0, rows=ROWS, columns=COLUMNS, limit=24):
    """How the terminal's cells from (top, left) on differ from the top-left
    `rows` x `columns` part of the expected screen."""
    found = []
    for r in range(rows):
        for c in range(columns):
            byte, attr = expected.cells[r][c]
            want = (bytes([byte]).decode("cp437"), attr & 0x0F, (attr >> 4) & 0x07, False)
            cell = screen.buffer[top + r][left + c]
            got = (cell.data, pc_colour(cell.fg, cell.bold), pc_colour(cell.bg), cell.reverse)
            if want != got:
                found.append("row %d col %d: want %r %s/%s, got %r %s/%s%s (fg=%s bg=%s)" % (
                    r + 1, c + 1, want[0], want[1], want[2], got[0], got[1], got[2],
                    " reversed" if got[3] else "", cell.fg, cell.bg))
    return found[:limit] + (["... %d more" % (len(found) - limit)] if len(found) > limit else [])


class Session:
    """The program running in a pseudo-terminal (80 x 25 unless given), as its
    controlling terminal."""

    def __init__(self, conf, args, rows=ROWS, columns=COLUMNS):
        self.master, self.slave = os.openpty()
        self.resize(rows, columns)
        self.modes_before = termios.tcgetattr(self.slave)
        self.screen = PcScreen(columns, rows)
        self.stream = pyte.ByteStream(self.screen)
        self.output = bytearray()
        self.errors = tempfile.TemporaryFile()

        def take_terminal():
            os.setsid()
            fcntl.ioctl(0, termios.TIOCSCTTY, 0)

        self.proc = subprocess.Popen(
            [cf.PROGRAM] + args, cwd=conf.root, stdin=self.slave, stdout=self.slave,
            stderr=self.errors, env=cf.program_env(TERM="xterm-256color"),
            preexec_fn=take_terminal)

    def resize(self, rows, columns):
        """Sets the terminal's size; the kernel tells the program (SIGWINCH)."""
        fcntl.ioctl(self.slave, termios.TIOCSWINSZ, struct.pack("HHHH", rows, columns, 0, 0))
        self.rows, self.columns = rows, columns
        # Where the screen goes: centred when it fits, else from the top left
        # above the last row.
        if rows >= ROWS and columns >= COLUMNS:
            self.top, self.left = (rows - ROWS) // 2, (columns - COLUMNS) // 2
            self.shown = (ROWS, COLUMNS)
        else:
            self.top, self.left = 0, 0
            self.shown = (min(rows - 1, ROWS), min(columns, COLUMNS))
        if hasattr(self, "screen"):
            self.screen.resize(rows, columns)

    def pump(self, timeout):
        ready, _, _ = select.select([self.master], [], [], timeout)
        if not ready:
            return False
        try:
            data = os.read(self.master, 65536)
        except OSError:
            return False
        self.output += data
        self.stream.feed(data)
        return bool(data)

    def stderr_text(self):
        self.errors.seek(0)
        return self.errors.read().decode("utf-8", "replace")

    def wait_for(self, test, expected, what):
        """Reads the terminal until it shows `expected` with the cursor hidden,
        in its place for the terminal's size."""
        deadline = time.monotonic() + WAIT_SECONDS
        while True:
            found = differences(expected, self.screen, self.top, self.left, *self.shown)
            if not found and self.screen.cursor.hidden:
                return
            if time.monotonic() > deadline or (self.proc.poll() is not None and not self.pump(0)):
                test.fail("%s: the terminal does not show the expected screen%s:\n%s\nstderr: %s" % (
                    what, "" if self.screen.cursor.hidden else " (cursor shown)",
                    "\n".join(found), self.stderr_text()))
            self.pump(0.2)

    def key(self, data=b"x"):
        os.write(self.master, data)

    def finish(self):
        """Waits for the end; returns the exit status and the terminal modes it left."""
        status = self.proc.wait(timeout=WAIT_SECONDS)
        while self.pump(0.05):
            pass
        return status, termios.tcgetattr(self.slave)

    def close(self):
        if self.proc.poll() is None:  # a failed wait leaves our child running
            self.proc.kill()
            self.proc.wait()
        os.close(self.master)
        os.close(self.slave)
        self.errors.close()


class ScreensTest(unittest.TestCase):
    def setUp(self):
        self.assertTrue(os.access(cf.PROGRAM, os.X_OK), "no installed program at " + cf.PROGRAM)

    def run_screens(self, conf, args, final_screen, what, expected_status, rows=ROWS, columns=COLUMNS):
        session = Session(conf, args, rows, columns)
        try:
            session.wait_for(self, title_screen(), what + ", title screen")
            session.key()
            session.wait_for(self, final_screen, what + ", final screen")
            self.assert_margins_blank(session, what)
            session.key()
            status, modes_after = session.finish()
            self.assertEqual(expected_status, status, what + ": exit status\n" + session.stderr_text())
        finally:
            session.close()

        # The terminal is given back: alternate screen left, cursor shown, modes as found.
        out = bytes(session.output)
        switches = re.findall(rb"\x1b\[\?(?:1049|1047|47)([hl])", out)
        self.assertIn(b"h", switches, what + ": the screen is drawn on the alternate screen")
        self.assertEqual(b"l", switches[-1], what + ": the alternate screen is left at the end")
        cursor = re.findall(rb"\x1b\[\?25([hl])", out)
        self.assertEqual(b"l", cursor[0] if cursor else None, what + ": the cursor is hidden while running")
        self.assertEqual(b"h", cursor[-1], what + ": the cursor is shown again at the end")
        self.assertFalse(session.screen.cursor.hidden, what)
        self.assertEqual(session.modes_before, modes_after, what + ": terminal modes restored")

    def test_screens(self):
        cases = [
            ("successful run", None, ["NEWS.CFG"], success_screen(), 0),
            ("missing configuration file", None, ["MISSING.CFG"], missing_config_screen(), 1),
            ("configuration of eight lines", cf.config_lines()[:8], ["NEWS.CFG"], undefined_error_screen(), 1),
        ]
        for what, config, args, final_screen, expected_status in cases:
            with self.subTest(what):
                conf = cf.Conference(config=config)
                try:
                    self.run_screens(conf, args, final_screen, what, expected_status)
                finally:
                    conf.remove()


    def assert_margins_blank(self, session, what):
        """Nothing but blanks in the default colours around the screen."""
        for r in range(session.rows):
            for c in range(session.columns):
                if session.top <= r < session.top + ROWS and session.left <= c < session.left + COLUMNS:
                    continue
                cell = session.screen.buffer[r][c]
                self.assertEqual((" ", "default", "default"), (cell.data, cell.fg, cell.bg),
                                 "%s: row %d col %d beside the screen" % (what, r + 1, c + 1))

    def test_centred_on_a_large_terminal(self):
        conf = cf.Conference()
        try:
            self.run_screens(conf, ["NEWS.CFG"], success_screen(), "100 x 40", 0, rows=40, columns=100)
        finally:
            conf.remove()

    def test_small_terminal_says_so_then_redraws_whole_when_resized(self):
        conf = cf.Conference()
        session = Session(conf, ["NEWS.CFG"], rows=20, columns=60)
        notice = "Quillpost needs a terminal of 80 x 25; this one is 60 x 20."
        try:
            # The top-left part of the title screen, and the notice below it.
            session.wait_for(self, title_screen(), "60 x 20, title screen")
            deadline = time.monotonic() + WAIT_SECONDS
            while session.screen.display[19] != notice.ljust(60):
                self.assertLess(time.monotonic(), deadline, "no notice on the last row:\n" +
                                "\n".join(session.screen.display))
                session.pump(0.2)
            session.resize(ROWS, COLUMNS)
            session.wait_for(self, title_screen(), "resized to 80 x 25, title screen")
            self.assertNotIn("80 x 25", "\n".join(session.screen.display))
            session.key()
            session.wait_for(self, success_screen(), "resized to 80 x 25, final screen")
            session.key()
            self.assertEqual(0, session.finish()[0], session.stderr_text())
        finally:
            session.close()
            conf.remove()

    def test_progress_reaches_the_terminal_before_the_articles_are_written(self):
        conf = cf.Conference()
        # Enough text that the article loop takes a while: the progress window
        # must reach the terminal while the news files are still written aside,
        # before any of them is put in place.
        body = cf.text_file(["Long Story"] + ["x" * 70] * 20000)
        for i in range(40):
            conf.write("LONG%02d.TXT" % i, body)
        session = Session(conf, ["NEWS.CFG"])
        try:
            session.wait_for(self, title_screen(), "title screen")
            session.key()
            writing = wallpaper()
            progress_window(writing, WRITING)
            session.wait_for(self, writing, "while the news files are written")
            self.assertIsNone(conf.find("OUT", "SPORTSG.NWS"), "no news file in place yet")
            session.key()  # type-ahead for the final window
            self.assertEqual(0, session.finish()[0], session.stderr_text())
            self.assertIsNotNone(conf.find("OUT", "SPORTSG.NWS"), "the news file in place at the end")
        finally:
            session.close()
            conf.remove()


if __name__ == "__main__":
    unittest.main(verbosity=2)

"""A small conference in a scratch directory, and the installed program to run on it.

Shared by the end-to-end scripts; every file is written in code page 437 with
CR LF line ends, as a sysop's files are.
"""

import calendar
import datetime
import os
import shutil
import sys
import tempfile
import unittest

PREFIX = os.environ.get("QUILLPOST_PREFIX", "")
PROGRAM = os.path.join(PREFIX, "bin", "quillpost")

CRLF = b"\r\n"

HEADLINE = "Weekly News"  # 11 characters: centred at column 34
TOP_LINE = "~~~~ Sports News ~~~~"
BOTTOM_LINE = "==== End of article ===="
FRAME_COLOR, HEADING_COLOR, BODY_COLOR = "0;36m", "1;37;44m", "0;37m"

# name, file date (month, day, year), title line, body lines; the body holds
# a code page 437 letter (0x82) and a line with leading blanks and a comma.
ARTICLES = [
    ("ART1.TXT", (3, 15, 2023), "Spring Meeting", ["The club meets on Friday.", "  Bring a friend, or two."]),
    ("ART2.TXT", (11, 2, 2022), "Cup Final", ["We won 3-1.", "", "Café opens at noon."]),
    ("ART3.TXT", (6, 30, 2023), "New Pitch", ["The new pitch is open."]),
]
# Newest date text first: 11-02-2022, 06-30-2023, 03-15-2023.
SORTED_NAMES = ["ART2.TXT", "ART3.TXT", "ART1.TXT"]

BEGIN = "  - *** Begin Quillpost ***"
COMPLETED = "  - *** Completed Quillpost session ***"
NO_CFG = "  - !!!  No .CFG file specified  !!!"
CANT_FIND_CFG = "  - !!!  Can't find the .CFG file you specified  !!!"
NO_TEXT_FILES = "  - !!!  Can't find any TEXT files  !!!"


def browsed(name):
    return "  - Browsed the " + name + " file"


def created(conference):
    return "  - Created News files for the " + conference + " Conference"


def undefined(code, line):
    return "   - !!!  Undefined Error %d in line %d  !!!" % (code, line)


def cp437(text):
    return text.encode("cp437")


def text_file(lines):
    return b"".join(cp437(line) + CRLF for line in lines)


def config_lines(output_path="OUT\\", wildcard="*.TXT", conference="Sports"):
    return [HEADLINE, conference, output_path, wildcard, TOP_LINE, BOTTOM_LINE,
            FRAME_COLOR, HEADING_COLOR, BODY_COLOR]


def copy_example(source, target):
    """Copies the example conference at `source` to `target` as a sysop's copy
    under umask 022 is: a checkout made under umask 002 leaves its files
    writable by their group, and the run refuses a configuration so."""
    shutil.copytree(source, target, symlinks=True)
    for top, dirs, files in os.walk(target):
        for name in dirs + files + ["."]:
            path = os.path.join(top, name)
            if not os.path.islink(path):
                os.chmod(path, os.stat(path).st_mode & ~0o022)


def set_date(path, month, day, year):
    # Noon UTC: the program runs with TZ=UTC, so the file date is this day.
    stamp = calendar.timegm((year, month, day, 12, 0, 0))
    os.utime(path, (stamp, stamp))


class Conference:
    """A scratch directory holding NEWS.CFG, the articles and an OUT directory."""

    def __init__(self, config=None):
        self.root = tempfile.mkdtemp(prefix="quillpost-e2e-")
        os.mkdir(self.path("OUT"))
        self.write("NEWS.CFG", text_file(config if config is not None else config_lines()))
        self.write("NOTES.DOC", text_file(["not an article"]))
        for name, (month, day, year), title, body in ARTICLES:
            self.write(name, text_file([title] + body))
            set_date(self.path(name), month, day, year)

    def path(self, *parts):
        return os.path.join(self.root, *parts)

    def write(self, name, data):
        with open(self.path(name), "wb") as f:
            f.write(data)

    def read(self, name):
        with open(self.path(name), "rb") as f:
            return f.read()

    def find(self, directory, name):
        """The file of `name` in `directory`, whatever its letter case; None when missing."""
        for entry in sorted(os.listdir(self.path(directory))):
            if entry.upper() == name.upper():
                return self.path(directory, entry)
        return None

    def remove(self):
        for top, dirs, _ in os.walk(self.root):
            for d in dirs:
                os.chmod(os.path.join(top, d), 0o755)
        shutil.rmtree(self.root, ignore_errors=True)


def snapshot(root):
    """Every entry under `root` with its kind, size, modification time and contents."""
    found = {}
    for top, dirs, files in os.walk(root):
        for name in dirs + files:
            path = os.path.join(top, name)
            info = os.lstat(path)
            data = None
            if os.path.isfile(path):
                with open(path, "rb") as f:
                    data = f.read()
            found[os.path.relpath(path, root)] = (info.st_mode, info.st_size, info.st_mtime_ns, data)
    return found


def program_env(**extra):
    env = dict(os.environ)
    env["TZ"] = "UTC"
    env.update(extra)
    return env


def today_utc():
    return datetime.datetime.now(datetime.timezone.utc).strftime("%m-%d-%Y")


class ConferenceTestCase(unittest.TestCase):
    """Tests of the installed program, each in scratch conferences removed afterwards."""

    def setUp(self):
        self.assertTrue(os.access(PROGRAM, os.X_OK), "no installed program at " + PROGRAM)
        self.confs = []

    def tearDown(self):
        for conf in self.confs:
            conf.remove()

    def conference(self, **kwargs):
        conf = Conference(**kwargs)
        self.confs.append(conf)
        return conf


def main():
    """unittest.main for a script whose tests may all be skipped (needing
    root, say): then the script ends with ctest's SKIP_RETURN_CODE, so that
    the suite reports it skipped rather than passed."""
    result = unittest.main(verbosity=2, exit=False).result
    if not result.wasSuccessful():
        sys.exit(1)
    if result.testsRun and len(result.skipped) == result.testsRun:
        sys.exit(77)

"""Uploads in every charset that sysops get, end to end: Windows-1252 from an
older Windows editor, Notepad's UTF-16, UTF-8 with a Latin-1 word pasted in
or cut in its last character, code page 437 art that is valid UTF-8, and the
characters code page 437 lacks; each run in a scratch conference of its own,
the news files compared byte for byte."""

import os
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import conference_fixture as cf  # noqa: E402


def run(root, args, **env):
    done = subprocess.run([cf.PROGRAM] + args, cwd=root, stdin=subprocess.DEVNULL,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          env=cf.program_env(TERM="xterm-256color", **env), timeout=120)
    return done.returncode, done.stdout, done.stderr


def utf16(text, big=False):
    return ("\ufeff" + text).encode("utf-16-be" if big else "utf-16-le")


def body(lines):
    """The news file's bytes for body lines: one blank in front, CR LF behind."""
    return b"".join(b" " + line + cf.CRLF for line in lines)


# name, date, bytes, the charset --list names, the body the news file holds.
ARTICLES = [
    ("CH1.TXT", (1, 11, 2024),
     b"Caf\xe9 \x93Se\xf1or\x94 M\xfcller \x97 \x805\r\nThe caf\xe9 is open.\r\n",
     b"cp1252", [b"The caf\x82 is open."]),
    ("CH2.TXT", (1, 12, 2024),
     utf16("Zpr\u00e1vy\r\n\u010ce\u0161tina \u2013 \u011b\r\n\u011aND? no: more\r\n"),
     b"utf-16", [b"Cestina - e", b"END? no: more"]),
    ("CH3.TXT", (1, 13, 2024),
     "Caf\u00e9 news\r\ncaf\u00e9, M\u00fcller, \u201cquotes\u201d and ".encode() + b"r\xe9sum\xe9\r\n",
     b"utf-8", [b"caf\x82, M\x81ller, \"quotes\" and r\x82sum\x82"]),
    ("CH4.TXT", (1, 14, 2024),
     "Cut\r\ncaf\u00e9, M\u00fcller, \u201cquotes\u201d".encode()[:-1],
     b"utf-8", [b"caf\x82, M\x81ller, \"quotes?"]),
    ("CH5.TXT", (1, 15, 2024),
     b"Poll\r\nYes  \xdb\xb2 12\r\nNo   \xdb\xb0  3\r\nMaybe\xdb\xb1  1\r\n",
     b"cp437", [b"Yes  \xdb\xb2 12", b"No   \xdb\xb0  3", b"Maybe\xdb\xb1  1"]),
    ("CH6.TXT", (1, 16, 2024),
     ("Signs\r\n2 + 2 \u2260 5, x \u2270 y, a \u2262 b, p \u226e q\r\n"
      "sm\u00f8rrebr\u00f8d, \u0141\u00f3d\u017a, \u0152uvre, \u2190 \u2192 \u00be\r\n"
      "hy\u00adphen, zero\u200bwidth, word\u2060joiner, in\ufeffside, \u2219 \u201elow\u201c\r\n").encode(),
     b"utf-8", [b"2 + 2 != 5, x !<= y, a !== b, p !< q",
                b"smorrebrod, L\xa2dz, OEuvre, <- ->  3/4 ",  # iconv: " 3/4 "
                b"hyphen, zerowidth, wordjoiner, inside, \xf9 \"low\""]),
]


class CharsetTest(cf.ConferenceTestCase):

    def make(self, config=None):
        conf = self.conference()
        if config is not None:
            conf.write("NEWS.CFG", config)
        for name, (month, day, year), data, _, _ in ARTICLES:
            conf.write(name, data)
            cf.set_date(conf.path(name), month, day, year)
        return conf

    def plain(self, conf):
        with open(conf.path("OUT", "SPORTS.NWS"), "rb") as f:
            return f.read()

    def test_each_upload_reads_as_it_was_written(self):
        conf = self.make()
        self.assertEqual((0, b""), run(conf.root, ["NEWS.CFG"])[::2])
        plain = self.plain(conf)
        for name, _, _, _, lines in ARTICLES:
            self.assertIn(body(lines), plain, name)
        # Titles, centred by their translated bytes.
        for title in (b"Caf\x82 \"Se\xa4or\" M\x81ller - EUR5", b"Zpr\xa0vy", b"Poll"):
            self.assertIn(cf.CRLF + b" " * (round(39 - len(title) / 2) - 1) + title + cf.CRLF,
                          plain, title)
        # No control byte (from UTF-16 above all) reaches a caller: the plain
        # file holds none but its line ends.
        self.assertEqual([], [b for b in plain if b < 32 and b not in (10, 13)])

    def test_the_list_names_each_articles_charset(self):
        conf = self.make()
        status, out, err = run(conf.root, ["--list", "NEWS.CFG"], LC_ALL="C.UTF-8")
        self.assertEqual((0, b""), (status, err))
        for name, _, _, charset, _ in ARTICLES:
            entry = b"  " + name.encode().ljust(12) + b"  " + charset.ljust(6) + b"  "
            self.assertIn(entry, out, name)

    def test_a_configuration_goes_by_the_articles_rules(self):
        lines = cf.config_lines()
        lines[0] = "Caf\u00e9 Gr\u00f6\u00dfe \u201cNews\u201d \u2014 2026"
        headline = b"Caf\x82 Gr\x94\xe1e \"News\" - 2026"
        for what, config in (("Windows-1252", "\r\n".join(lines).encode("cp1252") + cf.CRLF),
                             ("UTF-16", utf16("\r\n".join(lines) + "\r\n")),
                             ("UTF-16 big-endian", utf16("\r\n".join(lines) + "\r\n", big=True))):
            conf = self.make(config)
            self.assertEqual((0, b""), run(conf.root, ["NEWS.CFG"])[::2], what)
            plain = self.plain(conf)
            self.assertIn(headline, plain, what)
            self.assertIn(cf.cp437(cf.TOP_LINE) + cf.CRLF, plain, what)

    def test_the_news_files_do_not_depend_on_the_callers_locale(self):
        written = []
        for locale in ("C", "C.UTF-8", "POSIX"):
            conf = self.make()
            self.assertEqual((0, b""), run(conf.root, ["NEWS.CFG"], LC_ALL=locale, LANG=locale)[::2])
            written.append(self.plain(conf))
        self.assertEqual(written[0], written[1])
        self.assertEqual(written[0], written[2])


if __name__ == "__main__":
    unittest.main(verbosity=2)

"""The options of the installed program end to end: UTF-8 texts translated to
code page 437, the articles newest first, the dry run of --list and usage
errors, each in scratch directories of its own."""

import calendar
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import conference_fixture as cf  # noqa: E402

SOURCE_DIR = os.environ.get("QUILLPOST_SOURCE_DIR",
                            os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
NEWS_SUFFIXES = ("G.NWS", ".NWS", "C.NWS")
BOM = b"\xef\xbb\xbf"


def run(root, args, program=cf.PROGRAM, **env):
    """Runs `program` in `root` without a screen; returns (status, stdout, stderr)."""
    done = subprocess.run([program] + args, cwd=root, stdin=subprocess.DEVNULL,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          env=cf.program_env(TERM="xterm-256color", **env), timeout=120)
    return done.returncode, done.stdout, done.stderr


snapshot = cf.snapshot


def set_time(path, year, month, day, hour, minute):
    stamp = calendar.timegm((year, month, day, hour, minute, 0))
    os.utime(path, (stamp, stamp))


def column(text):
    """39 - LEN / 2, a half to the even neighbour (as Python's round does)."""
    return round(39 - len(text) / 2)


def plain_block(date, title, body, headline=cf.cp437(cf.HEADLINE),
                top=cf.cp437(cf.TOP_LINE), bottom=cf.cp437(cf.BOTTOM_LINE)):
    """An article's block in the plain news file, all texts in code page 437 bytes."""
    def banner(text, at):
        line = b" |" + b" " * (at - 3) + text
        return line + b" " * (76 - len(line)) + b"|"
    lines = [
        top,
        b" |" + b"-" * 74 + b"|",
        banner(headline, column(headline)),
        banner(b"News Flash", 34),
        b" | " + b"  Edition Date: " + date + b" " * 31 + b"Quillpost 2.0" + b" " * 3 + b"|",
        b" |" + b"-" * 74 + b"|",
        b"",
        b" " * (column(title) - 1) + title,
        b"",
    ] + [b" " + line for line in body] + [bottom]
    return b"".join(line + cf.CRLF for line in lines)


class OptionsTest(cf.ConferenceTestCase):

    def news(self, root, directory="OUT", conference="SPORTS"):
        files = {}
        for suffix in NEWS_SUFFIXES:
            with open(os.path.join(root, directory, conference + suffix), "rb") as f:
                files[suffix] = f.read()
        return files

    def scratch(self):
        root = tempfile.mkdtemp(prefix="quillpost-e2e-")
        self.addCleanup(shutil.rmtree, root, True)
        return root

    # --input-charset

    def test_a_utf8_configuration_and_article_come_out_in_code_page_437(self):
        conf = self.conference()
        # A configuration saved with a byte order mark: its three texts are
        # translated, its names and colours are not.
        lines = ["Café Nëws", "Sports", "OUT\\", "*.TXT", "—— Sports ——", "═══ End ═══",
                 cf.FRAME_COLOR, cf.HEADING_COLOR, cf.BODY_COLOR]
        conf.write("NEWS.CFG", BOM + b"".join(line.encode("utf-8") + cf.CRLF for line in lines))
        conf.write("ART1.TXT", "Café owners’ “derby” – 2026…\r\nThe café’s team won 3–1 at the Zürich derby.\r\n"
                   "  ™ • €5 ©\r\n".encode("utf-8"))
        cf.set_date(conf.path("ART1.TXT"), 3, 15, 2023)
        # Code page 437 with box drawing and accents passes byte for byte.
        box = [b"\xc9\xcd\xcd\xbb Caf\x82", b"\xba Z\x81rich \xba", b"\xc8\xcd\xcd\xbc"]
        conf.write("ART2.TXT", b"Cup Final\r\n" + b"".join(line + cf.CRLF for line in box))
        cf.set_date(conf.path("ART2.TXT"), 11, 2, 2022)
        os.remove(conf.path("ART3.TXT"))

        status, out, err = run(conf.root, ["NEWS.CFG"])
        self.assertEqual((0, b"", b""), (status, out, err))
        headline, top, bottom = b"Caf\x82 N\x89ws", b"-- Sports --", b"\xcd\xcd\xcd End \xcd\xcd\xcd"
        title = b"Caf\x82 owners' \"derby\" - 2026..."
        self.assertEqual(30, len(title))
        expected = (plain_block(b"11-02-2022", b"Cup Final", box, headline, top, bottom) +
                    plain_block(b"03-15-2023", title,
                                [b"The caf\x82's team won 3-1 at the Z\x81rich derby.", b"  TM \xf9 EUR5 (C)"],
                                headline, top, bottom))
        files = self.news(conf.root)
        self.assertEqual(expected, files[".NWS"])
        for suffix in ("G.NWS", "C.NWS"):
            for text in (headline, top, bottom, b" " * 23 + title + cf.CRLF, b"\xc9\xcd\xcd\xbb Caf\x82"):
                self.assertIn(text, files[suffix], suffix)
            self.assertNotIn(b"\xe2", files[suffix], suffix)

        # cp437 takes every byte as it is, and counts the bytes.
        status, _, err = run(conf.root, ["--input-charset=cp437", "NEWS.CFG"])
        self.assertEqual((0, b""), (status, err))
        raw_title = "Café owners’ “derby” – 2026…".encode("utf-8")
        self.assertIn(cf.CRLF + b" " * (column(raw_title) - 1) + raw_title + cf.CRLF,
                      self.news(conf.root)[".NWS"])

    def test_utf8_makes_every_file_utf8(self):
        conf = self.conference()
        conf.write("ART1.TXT", b"Caf\x82 \xe9t\xc3\xa9\r\n")
        status, _, err = run(conf.root, ["--input-charset=utf-8", "NEWS.CFG"])
        self.assertEqual((0, b""), (status, err))
        # Each byte that begins no sequence is read as Windows-1252: the code
        # page 437 e acute as a low quote, the Latin-1 one as itself.
        plain = self.news(conf.root)[".NWS"]
        self.assertIn(cf.CRLF + b" " * (column(b"Caf' \x82t\x82") - 1) + b"Caf' \x82t\x82" + cf.CRLF, plain)
        self.assertIn(cf.CRLF + b" Caf' opens at noon." + cf.CRLF, plain)

    def test_the_example_with_a_utf8_article_keeps_every_earlier_news_file(self):
        root = self.scratch()
        sports = os.path.join(root, "sports")
        cf.copy_example(os.path.join(SOURCE_DIR, "examples", "sports"), sports)
        subprocess.run(["sh", "set-dates"], cwd=sports, check=True)
        status, _, err = run(sports, ["SPORTS.CFG"])
        self.assertEqual((0, b""), (status, err))
        earlier = self.news(sports, "NEWS")
        status, _, err = run(sports, ["--input-charset=cp437", "SPORTS.CFG"])
        self.assertEqual((0, b""), (status, err))
        self.assertEqual(earlier, self.news(sports, "NEWS"), "auto reads the example as code page 437")

        with open(os.path.join(sports, "CAFE.TXT"), "wb") as f:
            f.write("Café owners’ “derby” – 2026…\r\nThe café’s team won 3–1 at the Zürich derby.\r\n"
                    .encode("utf-8"))
        set_time(os.path.join(sports, "CAFE.TXT"), 1994, 7, 1, 12, 0)
        status, _, err = run(sports, ["SPORTS.CFG"])
        self.assertEqual((0, b""), (status, err))
        now = self.news(sports, "NEWS")
        for suffix in NEWS_SUFFIXES:
            # The new article comes first; the earlier blocks follow unchanged.
            self.assertTrue(now[suffix].endswith(earlier[suffix]), suffix)
        shown = subprocess.run(["iconv", "-f", "CP437", "-t", "UTF-8", os.path.join(sports, "NEWS", "SPORTSG.NWS")],
                               stdout=subprocess.PIPE, check=True).stdout.decode("utf-8").split("\r\n")
        self.assertIn(" " * 23 + "Café owners' \"derby\" - 2026...", shown)
        self.assertIn(" The café's team won 3-1 at the Zürich derby.", shown)

    # --newest-first

    def test_newest_first_orders_by_date_and_time_across_years(self):
        conf = self.conference()
        for name in ("ART1.TXT", "ART2.TXT", "ART3.TXT"):
            os.remove(conf.path(name))
        stamps = {"A.TXT": (2022, 11, 2, 10, 0), "B.TXT": (2021, 12, 1, 9, 0),
                  "C.TXT": (2022, 11, 2, 9, 30), "D.TXT": (2023, 3, 15, 8, 0)}
        for name, stamp in stamps.items():
            conf.write(name, cf.text_file(["Title " + name[0], "Body."]))
            set_time(conf.path(name), *stamp)
        # A work list a killed run left behind goes too.
        conf.write("quilpost.wrk", b"stale")

        def titles(args):
            status, _, err = run(conf.root, args + ["NEWS.CFG"])
            self.assertEqual((0, b""), (status, err), args)
            plain = self.news(conf.root)[".NWS"]
            self.assertEqual([], [n for n in os.listdir(conf.root) if n.upper() in ("QUILPOST.WRK", "QUILPOST.DAT")])
            return plain, sorted("ABCD", key=lambda letter: plain.index(b"Title " + letter.encode()))

        plain, order = titles(["--newest-first"])
        self.assertEqual(list("DACB"), order)
        self.assertEqual(plain_block(b"03-15-2023", b"Title D", [b"Body."]), plain[:len(plain_block(b"03-15-2023", b"Title D", [b"Body."]))])
        self.assertIn(b"Edition Date: 11-02-2022", plain)
        # The default stays the order of the date text: December first.
        _, order = titles([])
        self.assertEqual("B", order[0])
        self.assertEqual("D", order[3])

    # --list

    def test_list_shows_what_a_run_would_write_and_changes_nothing(self):
        conf = self.conference()
        conf.write("ART3.TXT", "Nouveau terrain ✓ à Zürich\r\nBody.\r\n".encode("utf-8"))
        cf.set_date(conf.path("ART3.TXT"), 6, 30, 2023)
        before = snapshot(conf.root)
        # A copy of the program without its sort filter: the list needs none.
        lone = os.path.join(self.scratch(), "bin")
        os.mkdir(lone)
        shutil.copy2(cf.PROGRAM, lone)
        program = os.path.join(lone, "quillpost")

        heading = b"OUT\\SportsG.NWS\nOUT\\Sports.NWS\nOUT\\SportsC.NWS\n"
        cases = [
            ([], "C.UTF-8", heading + b"11-02-2022  ART2.TXT      cp437   Cup Final\n"
                                      b"06-30-2023  ART3.TXT      utf-8   Nouveau terrain ? \xc3\xa0 Z\xc3\xbcrich\n"
                                      b"03-15-2023  ART1.TXT      cp437   Spring Meeting\n"),
            # No UTF-8 locale (a minimal system has no LANG): ASCII, never a code page 437 byte.
            ([], "C", heading + b"11-02-2022  ART2.TXT      cp437   Cup Final\n"
                                b"06-30-2023  ART3.TXT      utf-8   Nouveau terrain ? ? Z?rich\n"
                                b"03-15-2023  ART1.TXT      cp437   Spring Meeting\n"),
            (["--newest-first"], "C.UTF-8", heading + b"06-30-2023  ART3.TXT      utf-8   Nouveau terrain ? \xc3\xa0 Z\xc3\xbcrich\n"
                                                      b"03-15-2023  ART1.TXT      cp437   Spring Meeting\n"
                                                      b"11-02-2022  ART2.TXT      cp437   Cup Final\n"),
            (["--input-charset=cp437"], "C", heading + b"11-02-2022  ART2.TXT      cp437   Cup Final\n"
                                                       b"06-30-2023  ART3.TXT      cp437   Nouveau terrain ??? ?? Z??rich\n"
                                                       b"03-15-2023  ART1.TXT      cp437   Spring Meeting\n"),
        ]
        for options, locale, expected in cases:
            status, out, err = run(conf.root, ["--list"] + options + ["NEWS.CFG"], program, LC_ALL=locale)
            self.assertEqual((0, expected, b""), (status, out, err), (options, locale))
            self.assertEqual(before, snapshot(conf.root), (options, locale))
        # The copy cannot run: the list did not get by on a filter it found.
        status, _, err = run(conf.root, ["NEWS.CFG"], program)
        self.assertEqual(1, status)
        self.assertIn(b"in line 7030", err)

    def test_a_failed_list_says_why_as_a_run_does(self):
        conf = self.conference()
        conf.write("ART1.TXT", b"   ")
        before = snapshot(conf.root)
        cases = [
            (["MISSING.CFG"], b"quillpost: Can't find the .CFG file you specified: MISSING.CFG: "
                              b"No such file or directory\n"),
            ([], b"quillpost: No .CFG file specified\n"),
            (["NEWS.CFG"], b"quillpost: Undefined Error 62 in line 5000: ART1.TXT\n"),
        ]
        for args, line in cases:
            status, out, err = run(conf.root, ["--list"] + args)
            self.assertEqual((1, b"", line), (status, out, err), args)
            self.assertEqual(before, snapshot(conf.root), args)
        conf.write("NEWS.CFG", cf.text_file(cf.config_lines(wildcard="*.ART")))
        status, out, err = run(conf.root, ["--list", "NEWS.CFG"])
        self.assertEqual((1, b"", b"quillpost: Can't find any TEXT files: *.ART\n"), (status, out, err))

    # Usage errors

    def test_a_usage_error_opens_and_writes_nothing(self):
        conf = self.conference()
        before = snapshot(conf.root)
        # Each with what its line must quote.
        for args, quoted in ((["--bogus", "NEWS.CFG"], b"'--bogus'"), (["--wait=soon", "NEWS.CFG"], b"'soon'"),
                             (["NEWS.CFG", "--wait", "-5"], b"'-5'"), (["--input-charset=latin2", "NEWS.CFG"], b"'latin2'"),
                             (["--list=yes", "NEWS.CFG"], b"'--list=yes'"), (["NEWS.CFG", "--newest-first", "--colour"], b"'--colour'"),
                             (["-x.cfg"], b"'-x'"), (["NEWS.CFG", "--wait"], b"--wait needs a value")):
            status, out, err = run(conf.root, args)
            self.assertEqual((2, b""), (status, out), args)
            self.assertEqual(1, err.count(b"\n"), err)
            self.assertTrue(err.startswith(b"quillpost: ") and quoted in err and b"--help" in err, err)
            self.assertEqual(before, snapshot(conf.root), args)

    # The command line as GNU tools read it

    def test_options_after_the_name_values_apart_and_abbreviations(self):
        conf = self.conference()
        before = snapshot(conf.root)
        status, expected, err = run(conf.root, ["--list", "NEWS.CFG"], LC_ALL="C")
        self.assertEqual((0, b""), (status, err))
        for args in (["NEWS.CFG", "--list"], ["--li", "NEWS.CFG"], ["NEWS.CFG", "--input-charset", "auto", "--list"],
                     ["--inp=CP437", "NEWS.CFG", "--l"]):
            # A dry run: no log line, no news file, no file named "NEWS.CFG --list".
            status, out, err = run(conf.root, args, LC_ALL="C")
            self.assertEqual((0, expected, b""), (status, out, err), args)
            self.assertEqual(before, snapshot(conf.root), args)
        # Whatever the environment says of the order.
        status, out, err = run(conf.root, ["NEWS.CFG", "--list"], LC_ALL="C", POSIXLY_CORRECT="1")
        self.assertEqual((0, expected, b""), (status, out, err))
        # After "--", an option is a word of the name, as it was.
        status, out, err = run(conf.root, ["--list", "--", "NEWS.CFG", "--list"])
        self.assertEqual((1, b"", b"quillpost: Can't find the .CFG file you specified: NEWS.CFG --list: "
                                  b"No such file or directory\n"), (status, out, err))
        status, out, err = run(conf.root, ["--input-charset", "utf-8", "NEWS.CFG", "--wait", "5"])
        self.assertEqual((0, b"", b""), (status, out, err))
        # A real run, in which the code page 437 letter was read as UTF-8: a
        # byte that begins no sequence, read as Windows-1252 (a low quote).
        self.assertIn(cf.CRLF + b" Caf' opens at noon." + cf.CRLF, self.news(conf.root)[".NWS"])

    # The list on a terminal and in a script

    def test_the_list_tells_what_each_article_was_read_in(self):
        conf = self.conference()
        for name in ("ART1.TXT", "ART2.TXT", "ART3.TXT"):
            os.remove(conf.path(name))
        # The uploads that were misread, one day apart, the first day last in the list.
        articles = [
            ("U16LE.TXT", b"\xff\xfe" + "Čeština – Ěra\r\nBody\r\n".encode("utf-16-le")),
            ("U16BE.TXT", b"\xfe\xff" + "Señor Müller\r\nBody\r\n".encode("utf-16-be")),
            ("WIN.TXT", "Café “Señor” Müller\r\nBody\r\n".encode("cp1252")),
            ("UTF8.TXT", "Zürich – derby\r\nBody\r\n".encode("utf-8")),
            ("POLL.TXT", "█▓ Yes ░▒ 12\r\nBody\r\n".encode("cp437")),
        ]
        for day, (name, data) in enumerate(articles, 1):
            conf.write(name, data)
            cf.set_date(conf.path(name), 1, day, 2023)
        heading = b"OUT\\SportsG.NWS\nOUT\\Sports.NWS\nOUT\\SportsC.NWS\n"
        status, out, err = run(conf.root, ["--list", "NEWS.CFG"], LC_ALL="C.UTF-8")
        self.assertEqual((0, b""), (status, err))
        self.assertEqual(heading + "01-05-2023  POLL.TXT      cp437   █▓ Yes ░▒ 12\n"
                                   "01-04-2023  UTF8.TXT      utf-8   Zürich - derby\n"
                                   "01-03-2023  WIN.TXT       cp1252  Café \"Señor\" Müller\n"
                                   "01-02-2023  U16BE.TXT     utf-16  Señor Müller\n"
                                   "01-01-2023  U16LE.TXT     utf-16  Cestina - Era\n".encode("utf-8"), out)
        # A charset given is the one every article is read in, and says so.
        status, out, err = run(conf.root, ["--list", "--input-charset=latin1", "NEWS.CFG"], LC_ALL="C")
        self.assertEqual((0, b""), (status, err))
        self.assertEqual(5 * [b"cp1252"], [line[26:32] for line in out.splitlines()[3:]])

    def test_a_list_or_an_answer_that_cannot_be_written_fails(self):
        conf = self.conference()
        for args in (["--list", "NEWS.CFG"], ["--help"], ["--version"]):
            with open("/dev/full", "wb") as full:
                done = subprocess.run([cf.PROGRAM] + args, cwd=conf.root, stdin=subprocess.DEVNULL,
                                      stdout=full, stderr=subprocess.PIPE, env=cf.program_env(), timeout=60)
            self.assertEqual((1, b"quillpost: can't write to standard output: No space left on device\n"),
                             (done.returncode, done.stderr), args)

    def test_a_title_cannot_reach_the_terminal_as_controls(self):
        conf = self.conference()
        conf.write("ART1.TXT", b"Spring\x1b]0;PWNED\x07 Meeting\x9b2J\r\nBody.\r\n")
        cf.set_date(conf.path("ART1.TXT"), 3, 15, 2023)
        # Framed art keeps this one code page 437, in which 9B (a C1 control
        # in Latin-1) is the cent sign: shown as U+00A2, not as a control.
        conf.write("ART2.TXT", b"Cup\x1b[2J \x9b2J\r\n\xc9\xcd\xcd\xbb\r\n\xba \xdb\xb2 \xba\r\n\xc8\xcd\xcd\xbc\r\n")
        cf.set_date(conf.path("ART2.TXT"), 11, 2, 2022)
        # 9B behind a word of a text is a Windows-1252 closing quote, which
        # code page 437 shows as >.
        for locale, lines in (("C.UTF-8", [b"03-15-2023  ART1.TXT      cp1252  Spring?]0;PWNED? Meeting>2J\n",
                                           b"11-02-2022  ART2.TXT      cp437   Cup?[2J \xc2\xa22J\n"]),
                              ("C", [b"03-15-2023  ART1.TXT      cp1252  Spring?]0;PWNED? Meeting>2J\n",
                                     b"11-02-2022  ART2.TXT      cp437   Cup?[2J ?2J\n"])):
            status, out, err = run(conf.root, ["--list", "NEWS.CFG"], LC_ALL=locale)
            self.assertEqual((0, b""), (status, err), locale)
            for line in lines:
                self.assertIn(line, out, locale)
            self.assertNotIn(b"\x1b", out, locale)
            self.assertNotIn(b"\x07", out, locale)
            if locale == "C":
                self.assertTrue(all(byte < 0x80 for byte in out), out)

    def test_a_piped_configuration_is_listed_as_it_is_run(self):
        conf = self.conference()
        before = snapshot(conf.root)
        script = 'exec "$0" --list <(cat NEWS.CFG)'
        done = subprocess.run(["bash", "-c", script, cf.PROGRAM], cwd=conf.root, stdin=subprocess.DEVNULL,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=cf.program_env(LC_ALL="C"),
                              timeout=60)
        status, listed, err = run(conf.root, ["--list", "NEWS.CFG"], LC_ALL="C")
        self.assertEqual((0, listed, b""), (done.returncode, done.stdout, done.stderr))
        self.assertEqual(before, snapshot(conf.root))
        script = 'exec "$0" <(cat NEWS.CFG)'
        done = subprocess.run(["bash", "-c", script, cf.PROGRAM], cwd=conf.root, stdin=subprocess.DEVNULL,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=cf.program_env(), timeout=60)
        self.assertEqual((0, b""), (done.returncode, done.stderr))
        self.assertIn(b"Cup Final", self.news(conf.root)[".NWS"])

    def test_an_empty_name_is_said_to_be_empty(self):
        conf = self.conference()
        before = snapshot(conf.root)
        line = b"quillpost: The .CFG file name given is empty\n"
        status, out, err = run(conf.root, ["--list", ""])
        self.assertEqual((1, b"", line), (status, out, err))
        self.assertEqual(before, snapshot(conf.root))
        # The run says the same, and logs the failure as it always has.
        status, out, err = run(conf.root, [""])
        self.assertEqual((1, b"", line), (status, out, err))
        self.assertIn(cf.undefined(52, 200).encode(), conf.read("QUILPOST.LOG"))
        status, out, err = run(conf.root, ["--list", "  "])
        self.assertEqual((1, b"", b"quillpost: The .CFG file name given is all blanks\n"), (status, out, err))

    def test_wait_and_the_end_of_the_options_leave_the_run_as_it_was(self):
        conf = self.conference()
        status, _, err = run(conf.root, ["NEWS.CFG"])
        self.assertEqual((0, b""), (status, err))
        expected = self.news(conf.root)
        for args in (["--wait=30", "NEWS.CFG"], ["--", "NEWS.CFG"], ["--wait=0", "--", "NEWS.CFG"]):
            status, _, err = run(conf.root, args)
            self.assertEqual((0, b""), (status, err), args)
            self.assertEqual(expected, self.news(conf.root), args)


if __name__ == "__main__":
    unittest.main(verbosity=2)

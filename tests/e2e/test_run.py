"""The installed quillpost run end to end: standard output to a pipe (no
screen, so no key is read), in scratch directories of its own."""

import os
import re
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import conference_fixture as cf  # noqa: E402


def report(text, line):
    """The unhandled-failure report, alone on standard output when that is no terminal."""
    return re.compile(b"\r\n" + re.escape(text.encode()) + b" in line %d of module QUILPOST"
                      b" at address [0-9A-F]{4}:[0-9A-F]{4}\r\n" % line)


REPORT_52_AT_8000 = report("Bad file name or number", 8000)


def run(conf, args, keys=b"\r\r"):
    """Runs the program in `conf` and returns (exit status, stdout, dates of the run)."""
    before = cf.today_utc()
    done = subprocess.run([cf.PROGRAM] + args, cwd=conf.root, input=keys,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          env=cf.program_env(TERM="xterm-256color"), timeout=120)
    after = cf.today_utc()
    if done.stderr:
        sys.stderr.write(done.stderr.decode("utf-8", "replace"))
    return done.returncode, done.stdout, {before.encode(), after.encode()}


def plain_block(name):
    """The article's block in the plain news file, from the layout tables."""
    _, (month, day, year), title, body = next(a for a in cf.ARTICLES if a[0] == name)
    date = "%02d-%02d-%04d" % (month, day, year)
    title_column = {"Spring Meeting": 32, "Cup Final": 34, "New Pitch": 34}[title]
    lines = [
        cf.TOP_LINE,
        " |" + "-" * 74 + "|",
        " |" + " " * 31 + cf.HEADLINE + " " * 32 + "|",
        " |" + " " * 31 + "News Flash" + " " * 33 + "|",
        " | " + "  Edition Date: " + date + " " * 31 + "Quillpost 2.0" + " " * 3 + "|",
        " |" + "-" * 74 + "|",
        "",
        " " * (title_column - 1) + title,
        "",
    ] + [" " + line for line in body] + [cf.BOTTOM_LINE]
    return cf.text_file(lines)


class RunTest(cf.ConferenceTestCase):

    def assertLog(self, conf, messages, dates, label=""):
        """QUILPOST.LOG holds exactly `messages`, each behind a date of the run and before CR LF."""
        data = conf.read("QUILPOST.LOG")
        self.assertTrue(data.endswith(cf.CRLF), "%s: log %r lacks its last CR LF" % (label, data))
        lines = data[:-2].split(cf.CRLF)
        self.assertEqual([cf.cp437(m) for m in messages], [line[10:] for line in lines],
                         "%s: log messages" % label)
        for line in lines:
            self.assertIn(line[:10], dates, "%s: date of %r is not the day of the run" % (label, line))

    def assertNoWorkFiles(self, conf, label=""):
        for name in ("QUILPOST.WRK", "QUILPOST.DAT"):
            self.assertIsNone(conf.find(".", name), "%s: %s left behind" % (label, name))

    def news_file(self, conf, suffix):
        path = conf.find("OUT", "SPORTS" + suffix)
        self.assertIsNotNone(path, "news file SPORTS%s missing in %s" % (suffix, os.listdir(conf.path("OUT"))))
        with open(path, "rb") as f:
            return f.read()

    def test_successful_run_writes_three_news_files_and_four_log_lines(self):
        conf = self.conference()
        status, out, dates = run(conf, ["news.cfg"])
        self.assertEqual(0, status)
        self.assertEqual(b"", out, "a run without a terminal writes nothing to standard output")
        self.assertLog(conf, [cf.BEGIN, cf.browsed("NEWS.CFG"), cf.created("SPORTS"), cf.COMPLETED], dates)
        self.assertNoWorkFiles(conf)

        expected_plain = b"".join(plain_block(name) for name in cf.SORTED_NAMES)
        self.assertEqual(expected_plain, self.news_file(conf, ".NWS"))

        top = cf.cp437(cf.TOP_LINE) + cf.CRLF
        graphics = self.news_file(conf, "G.NWS")
        self.assertTrue(graphics.startswith(top + b" \xC9" + b"\xCD" * 74 + b"\xBB\r\n"), graphics[:120])
        colour = self.news_file(conf, "C.NWS")
        self.assertTrue(colour.startswith(top + b" \x1b[0;36m\xC9" + b"\xCD" * 74 + b"\xBB\r\n"), colour[:120])
        for name, data in (("graphics", graphics), ("colour", colour)):
            self.assertEqual(3, data.count(top), name + ": one block per article")
            self.assertTrue(data.endswith(cf.cp437(cf.BOTTOM_LINE) + cf.CRLF), name)
            titles = [data.find(cf.cp437(a[2])) for a in
                      sorted(cf.ARTICLES, key=lambda a: cf.SORTED_NAMES.index(a[0]))]
            self.assertEqual(sorted(titles), titles, name + ": articles newest date text first")
            self.assertNotIn(-1, titles, name)

    def test_second_run_appends_to_the_log_and_renews_the_news_files(self):
        conf = self.conference()
        self.assertEqual(0, run(conf, ["NEWS.CFG"])[0])
        first = self.news_file(conf, ".NWS")
        status, _, dates = run(conf, ["NEWS.CFG"])
        self.assertEqual(0, status)
        one_run = [cf.BEGIN, cf.browsed("NEWS.CFG"), cf.created("SPORTS"), cf.COMPLETED]
        self.assertLog(conf, one_run + one_run, dates)
        self.assertEqual(first, self.news_file(conf, ".NWS"), "the first article empties the news file")

    def test_reported_failures(self):
        def eight_lines(conf):
            conf.write("NEWS.CFG", cf.text_file(cf.config_lines()[:8]))

        def no_articles(conf):
            for name, *_ in cf.ARTICLES:
                os.remove(conf.path(name))

        def empty_article(conf):
            conf.write("ART2.TXT", b"")  # the first one in the sorted list
            cf.set_date(conf.path("ART2.TXT"), 11, 2, 2022)

        def articles_elsewhere(conf):
            # Listed through the wildcard's directory, opened by bare name: not found.
            os.mkdir(conf.path("SUB"))
            for name, *_ in cf.ARTICLES:
                os.rename(conf.path(name), conf.path("SUB", name))

        def keep(conf):
            pass

        cases = [
            # label, setup, config (None: the usual), arguments, log messages,
            # files that must exist, files that must not
            ("no arguments", keep, None, [],
             [cf.BEGIN, cf.NO_CFG, cf.COMPLETED], [], ["QUILPOST.WRK"]),
            ("missing configuration file", keep, None, ["MISSING.CFG"],
             [cf.BEGIN, cf.CANT_FIND_CFG, cf.COMPLETED], [], ["QUILPOST.WRK"]),
            ("configuration in a missing directory", keep, None, ["NODIR/NEWS.CFG"],
             [cf.BEGIN, cf.undefined(76, 200), cf.COMPLETED], [], []),
            ("command tail of one blank", keep, None, [""],
             [cf.BEGIN, cf.undefined(52, 200), cf.COMPLETED], [], []),
            ("configuration of eight lines", eight_lines, None, ["NEWS.CFG"],
             [cf.BEGIN, cf.undefined(62, 200), cf.COMPLETED], [], ["QUILPOST.WRK"]),
            ("no article files", no_articles, None, ["NEWS.CFG"],
             [cf.BEGIN, cf.browsed("NEWS.CFG"), cf.NO_TEXT_FILES, cf.COMPLETED],
             ["QUILPOST.WRK"], ["QUILPOST.DAT"]),
            ("missing output directory", keep, cf.config_lines(output_path="NOWHERE\\"), ["NEWS.CFG"],
             [cf.BEGIN, cf.browsed("NEWS.CFG"), cf.undefined(76, 1000), cf.COMPLETED],
             ["QUILPOST.DAT"], ["QUILPOST.WRK"]),
            # A failed article publishes no news file at all.
            ("empty article", empty_article, None, ["NEWS.CFG"],
             [cf.BEGIN, cf.browsed("NEWS.CFG"), cf.undefined(62, 5000), cf.COMPLETED],
             ["QUILPOST.DAT"], ["QUILPOST.WRK", "OUT/SPORTSG.NWS", "OUT/SPORTS.NWS"]),
            ("article outside the current directory", articles_elsewhere, cf.config_lines(wildcard="SUB\\*.TXT"), ["NEWS.CFG"],
             [cf.BEGIN, cf.browsed("NEWS.CFG"), cf.undefined(53, 5000), cf.COMPLETED],
             ["QUILPOST.DAT"], ["QUILPOST.WRK", "OUT/SPORTSG.NWS", "OUT/SPORTS.NWS"]),
        ]
        for label, setup, config, args, messages, present, absent in cases:
            with self.subTest(label):
                conf = self.conference(config=config)
                setup(conf)
                status, out, dates = run(conf, args)
                self.assertEqual(1, status, label)
                self.assertEqual(b"", out, label)
                self.assertLog(conf, messages, dates, label)
                for name in present:
                    self.assertIsNotNone(conf.find(*os.path.split(name)), "%s: %s missing" % (label, name))
                for name in absent:
                    self.assertIsNone(conf.find(*os.path.split(name)), "%s: %s present" % (label, name))
                if "no article files" in label:
                    self.assertEqual(b"", conf.read("QUILPOST.WRK"), "the empty work list stays")
                if "article" in label and "no article" not in label:
                    self.assertEqual([], os.listdir(conf.path("OUT")), label + ": nothing written aside stays")

    def test_key_input_is_not_needed_without_a_screen(self):
        one_run = [cf.BEGIN, cf.browsed("NEWS.CFG"), cf.created("SPORTS"), cf.COMPLETED]
        conf = self.conference()
        for keys in (b"", b"x"):
            status, out, dates = run(conf, ["NEWS.CFG"], keys=keys)
            self.assertEqual((0, b""), (status, out), "keys %r" % keys)
        self.assertLog(conf, one_run + one_run, dates)
        self.assertIsNotNone(conf.find("OUT", "SPORTS.NWS"))

    def test_log_that_cannot_be_opened_ends_with_the_unhandled_failure_report(self):
        def log_directory(conf):
            os.mkdir(conf.path("QUILPOST.LOG"))

        def log_read_only(conf):
            conf.write("QUILPOST.LOG", b"01-02-2003  - earlier line\r\n")
            os.chmod(conf.path("QUILPOST.LOG"), 0o444)

        def log_on_a_device(conf):
            # Only a regular file is written, whoever owns the link.
            os.symlink("/dev/full", conf.path("QUILPOST.LOG"))

        for label, setup in (("a directory", log_directory), ("read-only", log_read_only),
                             ("a link to a device", log_on_a_device)):
            with self.subTest(label):
                conf = self.conference()
                setup(conf)
                status, out, _ = run(conf, ["NEWS.CFG"])
                self.assertEqual(1, status, label)
                self.assertIsNotNone(REPORT_52_AT_8000.fullmatch(out), "%s: stdout is the report alone: %r" % (label, out))
                self.assertIsNone(conf.find(".", "QUILPOST.WRK"), label + ": the run stopped at once")
                if label == "read-only":
                    self.assertEqual(b"01-02-2003  - earlier line\r\n", conf.read("QUILPOST.LOG"))

    def test_more_articles_than_a_news_file_can_number(self):
        # ArticleNumber counts to 32767. One article more fails before any is
        # written, with the code and label of the overflow and the words on
        # standard error; the news files of the run before stay.
        limit = 32767
        for count, status_wanted in ((limit, 0), (limit + 1, 1)):
            with self.subTest(count=count):
                conf = self.conference()
                for name, *_ in cf.ARTICLES:
                    os.remove(conf.path(name))
                for i in range(count):
                    conf.write("A%07d.TXT" % i, b"Title\r\nLine\r\n")
                conf.write("OUT/SPORTS.NWS", b"the run before\r\n")
                done = subprocess.run([cf.PROGRAM, "NEWS.CFG"], cwd=conf.root, input=b"\r\r",
                                      stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                      env=cf.program_env(TERM="xterm-256color"), timeout=600)
                self.assertEqual(status_wanted, done.returncode, done.stderr)
                log = conf.read("QUILPOST.LOG")
                news = conf.read("OUT/SPORTS.NWS")
                if status_wanted == 0:
                    self.assertEqual(b"", done.stderr)
                    self.assertIn(cf.cp437(cf.created("SPORTS")), log)
                    self.assertEqual(limit, news.count(cf.cp437(cf.TOP_LINE) + cf.CRLF))
                    continue
                self.assertIn(cf.cp437(cf.undefined(6, 300)) + cf.CRLF, log)
                self.assertEqual(b"quillpost: Undefined Error 6 in line 300: the conference has 32768"
                                 b" articles, more than the 32767 that one news file can number\n",
                                 done.stderr)
                self.assertEqual(b"the run before\r\n", news)
                self.assertEqual(["SPORTS.NWS"], os.listdir(conf.path("OUT")))


    def test_a_full_disk_keeps_the_news_files_of_the_run_before(self):
        # The output directory on a small file system of its own: a write of
        # the files written aside meets a full disk while the run goes on
        # filling the next buffers, and the run fails as that write, with the
        # label of the statement that wrote it; nothing is put in place.
        probe = subprocess.run(["unshare", "-m", "--propagation", "private", "sh", "-c",
                                "mount -t tmpfs -o size=64k none /mnt"], capture_output=True)
        if probe.returncode != 0:
            self.skipTest("no mount namespace here for a small file system: %s"
                          % probe.stderr.decode().strip())
        body = ["line %d of a long article, long enough to fill buffers " % i for i in range(800)]
        news = ("SPORTS.NWS", "SPORTSC.NWS", "SPORTSG.NWS")
        for size in ("1m", "2m", "2500k"):
            with self.subTest(size=size):
                conf = self.conference()
                for n in range(20):
                    name = "BIG%02d.TXT" % n
                    conf.write(name, cf.text_file(["Big %d" % n] + body))
                    cf.set_date(conf.path(name), 3, 1 + n, 2021)
                script = ('mount -t tmpfs -o size=%s none OUT && for f in %s; do printf "old %%s" $f > OUT/$f; done'
                          ' && "$0" NEWS.CFG; echo "status $?"; for f in OUT/*; do echo "$f: $(head -c 40 $f)"; done'
                          % (size, " ".join(news)))
                done = subprocess.run(["unshare", "-m", "--propagation", "private", "sh", "-c", script,
                                       cf.PROGRAM], cwd=conf.root, stdin=subprocess.DEVNULL,
                                      capture_output=True, env=cf.program_env(), timeout=120)
                self.assertRegex(done.stderr.decode("cp437"),
                                 r"^quillpost: Undefined Error 61 in line 5000: OUT\\Sports[CG]?\.NWS:"
                                 r" No space left on device\n$")
                self.assertEqual("status 1\n" + "".join("OUT/%s: old %s\n" % (f, f) for f in news),
                                 done.stdout.decode("cp437"))
                log = conf.read("QUILPOST.LOG")
                self.assertIn(cf.cp437(cf.undefined(61, 5000)) + cf.CRLF, log)
                self.assertNotIn(cf.cp437(cf.created("SPORTS")), log)


if __name__ == "__main__":
    unittest.main(verbosity=2)

"""Texts saved on Linux, with LF line ends, run end to end by the installed
program: they give the same news files as the same texts with CR LF, and a
CR LF article keeps the bare LFs inside its lines."""

import os
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import conference_fixture as cf  # noqa: E402

NEWS_SUFFIXES = ("G.NWS", ".NWS", "C.NWS")


def run(conf):
    done = subprocess.run([cf.PROGRAM, "NEWS.CFG"], cwd=conf.root, input=b"\r\r",
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          env=cf.program_env(TERM="xterm-256color"), timeout=120)
    return done.returncode


def lf_file(lines):
    return b"".join(cf.cp437(line) + b"\n" for line in lines)


class LinuxTextsTest(cf.ConferenceTestCase):

    def news_files(self, conf):
        files = {}
        for suffix in NEWS_SUFFIXES:
            path = conf.find("OUT", "SPORTS" + suffix)
            self.assertIsNotNone(path, "SPORTS%s missing" % suffix)
            with open(path, "rb") as f:
                files[suffix] = f.read()
        return files

    def assertCompleted(self, conf):
        log = conf.read("QUILPOST.LOG")
        self.assertIn(cf.cp437(cf.COMPLETED), log)
        self.assertNotIn(b"!!!", log, log)

    def test_lf_configuration_and_articles_give_the_crlf_news_files(self):
        dos = self.conference()
        self.assertEqual(0, run(dos))
        self.assertCompleted(dos)

        linux = self.conference()
        linux.write("NEWS.CFG", lf_file(cf.config_lines()))
        for name, (month, day, year), title, body in cf.ARTICLES:
            linux.write(name, lf_file([title] + body))
            cf.set_date(linux.path(name), month, day, year)
        self.assertEqual(0, run(linux))
        self.assertCompleted(linux)

        expected = self.news_files(dos)
        got = self.news_files(linux)
        for suffix in NEWS_SUFFIXES:
            self.assertEqual(expected[suffix], got[suffix], "SPORTS" + suffix)
            self.assertNotIn(b"\n", got[suffix].replace(b"\r\n", b""), "a bare LF in SPORTS" + suffix)

    def test_bare_lfs_inside_a_crlf_article_are_kept(self):
        conf = self.conference()
        # ANSI art moves the cursor down with bare LFs inside its lines.
        art = b"\x1b[1;31m*\n\x1b[1D*\n\x1b[1D*"
        name, (month, day, year), title, body = cf.ARTICLES[0]
        conf.write(name, cf.cp437(title) + cf.CRLF + art + cf.CRLF + cf.text_file(body))
        cf.set_date(conf.path(name), month, day, year)
        self.assertEqual(0, run(conf))
        self.assertCompleted(conf)
        plain = self.news_files(conf)[".NWS"]
        self.assertIn(cf.CRLF + b" " + art + cf.CRLF + b" " + cf.cp437(body[0]) + cf.CRLF, plain)


if __name__ == "__main__":
    unittest.main()

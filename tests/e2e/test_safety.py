"""The installed quillpost in a conference directory that others can write to:
links, pipes and stale files planted under the names it uses, a sort that
fails or is missing, news files that a failed run must leave alone."""

import os
import shutil
import stat
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import conference_fixture as cf  # noqa: E402

OTHER_UID = 65534  # nobody: the owner of a link's target that is not the link's
IS_ROOT = os.geteuid() == 0
VICTIM = b"someone else's file\n"
ONE_RUN = [cf.BEGIN, cf.browsed("NEWS.CFG"), cf.created("SPORTS"), cf.COMPLETED]
LOG_REFUSED = b"\r\nBad file name or number in line 8000 of module QUILPOST"


def run(conf, args=("NEWS.CFG",), program=cf.PROGRAM, env=None, said=None):
    """The run's status and standard output; its standard error is shown,
    and appended to the list `said` when one is given."""
    done = subprocess.run([program] + list(args), cwd=conf.root, input=b"\r\r",
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          env=env or cf.program_env(), timeout=60)
    if done.stderr:
        sys.stderr.write(done.stderr.decode("utf-8", "replace"))
    if said is not None:
        said.append(done.stderr)
    return done.returncode, done.stdout


def log_messages(conf):
    data = conf.read("QUILPOST.LOG")
    return [line[10:].decode("cp437") for line in data[:-2].split(cf.CRLF)]


class SafetyTest(cf.ConferenceTestCase):
    def setUp(self):
        super().setUp()
        self.scratch = tempfile.mkdtemp(prefix="quillpost-victims-")

    def tearDown(self):
        super().tearDown()
        shutil.rmtree(self.scratch, ignore_errors=True)

    def victim(self, name, owner=None):
        """A file outside the conference that no run may change."""
        path = os.path.join(self.scratch, name)
        with open(path, "wb") as f:
            f.write(VICTIM)
        if owner is not None:
            os.chown(path, owner, -1)
        return path

    def assertVictim(self, path, label):
        with open(path, "rb") as f:
            self.assertEqual(VICTIM, f.read(), label + ": the target changed")

    def assertNewsInPlace(self, conf, label):
        self.assertEqual(sorted(["SPORTS.NWS", "SPORTSC.NWS", "SPORTSG.NWS"]),
                         sorted(os.listdir(conf.path("OUT"))), label)

    def test_planted_names(self):
        # Each case plants something and returns the target that must stay
        # as it was; then the run's outcome: its log, or the refused log.
        def link_as(name, owner):
            def plant(self, conf):
                target = self.victim(os.path.basename(name), owner)
                os.symlink(target, conf.path(*name.split("/")))
                return target
            return plant

        def fifo_as(name):
            def plant(self, conf):
                os.mkfifo(conf.path(*name.split("/")))
                return None
            return plant

        def stale_list(self, conf):
            # A sorted list of an earlier time, in another letter case.
            conf.write("quilpost.dat", b'"NOTES.DOC   ""12-31-1999"\r\n')
            conf.write("Quilpost.Wrk", b"stale\r\n")
            return None

        other = OTHER_UID if IS_ROOT else None
        cases = [
            # label, plant, outcome (None: a whole run), needs root
            ("work list a link", link_as("QUILPOST.WRK", None), None, False),
            ("sorted list a link", link_as("QUILPOST.DAT", None), None, False),
            ("sorted list a lower-case link", link_as("quilpost.dat", None), None, False),
            ("work list a pipe", fifo_as("QUILPOST.WRK"), None, False),
            ("stale lists in other letter cases", stale_list, None, False),
            ("log a link to another owner's file", link_as("QUILPOST.LOG", other), "refused", True),
            ("log a pipe", fifo_as("QUILPOST.LOG"), "refused", False),
            ("plain news file a link to another owner's file", link_as("OUT/SPORTS.NWS", other),
             cf.undefined(70, 2000), True),
            ("graphics news file a pipe", fifo_as("OUT/SPORTSG.NWS"), cf.undefined(75, 1000), False),
            ("article a link to another owner's file", link_as("LEAK.TXT", other), None, True),
        ]
        for label, plant, outcome, needs_root in cases:
            with self.subTest(label):
                if needs_root and not IS_ROOT:
                    self.skipTest("making files of another owner needs root")
                conf = self.conference()
                target = plant(self, conf)
                status, out = run(conf)
                self.assertEqual(0 if outcome is None else 1, status, label)
                if target is not None:
                    self.assertVictim(target, label)
                if outcome == "refused":
                    self.assertTrue(out.startswith(LOG_REFUSED), "%s: %r" % (label, out))
                    continue
                self.assertEqual(b"", out, label)
                expected = ONE_RUN if outcome is None else [
                    cf.BEGIN, cf.browsed("NEWS.CFG"), outcome, cf.COMPLETED]
                self.assertEqual(expected, log_messages(conf), label)
                names = os.listdir(conf.root)
                self.assertFalse([n for n in names if n.upper() == "QUILPOST.WRK"], label)
                if outcome is None:
                    self.assertFalse([n for n in names if n.upper() == "QUILPOST.DAT"], label)
                    self.assertNewsInPlace(conf, label)
                    plain = conf.read("OUT/SPORTS.NWS")
                    self.assertEqual(3, plain.count(cf.cp437(cf.TOP_LINE)), label)
                    self.assertNotIn(VICTIM.strip(), plain, label)
                else:
                    # A failed run writes no news file: the planted name alone is there.
                    self.assertEqual(1, len(os.listdir(conf.path("OUT"))), label)

    def test_links_of_one_owner_are_followed(self):
        cases = [
            ("log", "QUILPOST.LOG"),
            ("plain news file", "OUT/SPORTS.NWS"),
            ("article", "EXTRA.TXT"),
        ]
        for label, name in cases:
            with self.subTest(label):
                conf = self.conference()
                elsewhere = tempfile.mkdtemp(dir=self.scratch)
                target = os.path.join(elsewhere, os.path.basename(name))
                with open(target, "wb") as f:
                    f.write(cf.text_file(["Linked Story", "From elsewhere."]) if label == "article"
                            else b"")
                os.chmod(target, 0o640)
                os.symlink(target, conf.path(*name.split("/")))
                status, out = run(conf)
                self.assertEqual((0, b""), (status, out), label)
                self.assertTrue(os.path.islink(conf.path(*name.split("/"))), label + ": the link stays")
                with open(target, "rb") as f:
                    data = f.read()
                if label == "log":
                    self.assertEqual(ONE_RUN, log_messages(conf))
                    self.assertIn(cf.cp437(cf.COMPLETED), data)
                elif label == "plain news file":
                    self.assertEqual(3, data.count(cf.cp437(cf.TOP_LINE)))
                    self.assertEqual(0o640, stat.S_IMODE(os.stat(target).st_mode))
                    self.assertEqual(["SPORTS.NWS"], os.listdir(elsewhere))
                else:
                    self.assertIn(b"Linked Story", conf.read("OUT/SPORTS.NWS"))

    def program_without_filter(self, filter_script):
        """A copy of the program whose SORT filter is `filter_script` (None: missing)."""
        prefix = os.path.join(self.scratch, "prefix")
        os.makedirs(os.path.join(prefix, "bin"))
        program = os.path.join(prefix, "bin", "quillpost")
        shutil.copy2(cf.PROGRAM, program)
        installed = os.path.join(cf.PREFIX, "libexec", "quillpost", "SORT")
        self.assertTrue(os.path.exists(installed), installed)
        if filter_script is not None:
            filters = os.path.join(prefix, "libexec", "quillpost")
            os.makedirs(filters)
            with open(os.path.join(filters, "SORT"), "w") as f:
                f.write(filter_script)
            os.chmod(os.path.join(filters, "SORT"), 0o755)
        return program

    def test_sort_that_is_missing_or_fails(self):
        cases = [
            # label, filter script, failure logged, how standard error ends
            ("filter missing, PATH holding the conference", None, cf.undefined(53, 7030),
             b"/SORT: No such file or directory\n"),
            ("filter that fails", "#!/bin/sh\ncat >/dev/null\nexit 3\n", cf.undefined(57, 7030),
             b"/SORT exited with status 3\n"),
            ("filter killed", "#!/bin/sh\nkill -TERM $$\n", cf.undefined(57, 7030),
             b"/SORT was ended by signal 15 (SIGTERM)\n"),
        ]
        for label, script, failure, ending in cases:
            with self.subTest(label):
                conf = self.conference()
                shutil.rmtree(self.scratch + "/prefix", ignore_errors=True)
                program = self.program_without_filter(script)
                self.assertEqual(1, run(conf, program=program)[0])  # fails as the run below will
                earlier = {n: conf.read("OUT/" + n) for n in os.listdir(conf.path("OUT"))}
                # What a run would find through `.` or an empty PATH entry.
                conf.write("SORT", b"#!/bin/sh\ntouch PLANTED\ncat\n")
                os.chmod(conf.path("SORT"), 0o755)
                env = cf.program_env(PATH=".::" + os.environ.get("PATH", "/usr/bin:/bin"))
                os.remove(conf.path("QUILPOST.LOG"))
                said = []
                status, out = run(conf, program=program, env=env, said=said)
                self.assertTrue(said[0].startswith(b"quillpost: Undefined Error %d in line 7030: "
                                                   % (53 if script is None else 57)), said)
                self.assertTrue(said[0].endswith(ending), said)
                if script is None:
                    # Without a filter even the first run could not sort.
                    earlier = {}
                self.assertEqual((1, b""), (status, out), label)
                self.assertEqual([cf.BEGIN, cf.browsed("NEWS.CFG"), failure, cf.COMPLETED],
                                 log_messages(conf), label)
                self.assertFalse(os.path.exists(conf.path("PLANTED")), label + ": the planted SORT ran")
                self.assertEqual(earlier, {n: conf.read("OUT/" + n) for n in os.listdir(conf.path("OUT"))},
                                 label + ": the earlier news files stay")

    def test_failed_article_leaves_the_earlier_news_files(self):
        # The sorted order is ART2, ART3, ART1.
        for label, article in (("first", "ART2.TXT"), ("middle", "ART3.TXT"), ("last", "ART1.TXT")):
            with self.subTest(label):
                conf = self.conference()
                self.assertEqual(0, run(conf)[0])
                earlier = {n: conf.read("OUT/" + n) for n in os.listdir(conf.path("OUT"))}
                os.chmod(conf.path("OUT", "SPORTS.NWS"), 0o604)
                stamp = os.stat(conf.path(article)).st_mtime
                conf.write(article, b"")
                os.utime(conf.path(article), (stamp, stamp))
                os.remove(conf.path("QUILPOST.LOG"))
                self.assertEqual((1, b""), run(conf), label)
                self.assertEqual([cf.BEGIN, cf.browsed("NEWS.CFG"), cf.undefined(62, 5000), cf.COMPLETED],
                                 log_messages(conf), label)
                self.assertEqual(earlier, {n: conf.read("OUT/" + n) for n in os.listdir(conf.path("OUT"))},
                                 label + ": the earlier news files, and nothing aside")
                self.assertEqual(0o604, stat.S_IMODE(os.stat(conf.path("OUT", "SPORTS.NWS")).st_mode))

    def test_wildcard_cut_to_eight_and_three(self):
        cases = [
            ("MARATHONX.TXTX", True),
            ("MARATHON.TXT", True),
            ("MARATHO.TXTX", False),
        ]
        for wildcard, listed in cases:
            with self.subTest(wildcard):
                conf = self.conference(config=cf.config_lines(wildcard=wildcard))
                conf.write("MARATHON.TXT", cf.text_file(["Marathon", "26 miles."]))
                self.assertEqual(0 if listed else 1, run(conf)[0], wildcard)
                messages = log_messages(conf)
                if listed:
                    self.assertEqual(ONE_RUN, messages, wildcard)
                    self.assertIn(b"Marathon", conf.read("OUT/SPORTS.NWS"), wildcard)
                else:
                    self.assertIn(cf.NO_TEXT_FILES, messages, wildcard)


if __name__ == "__main__":
    unittest.main(verbosity=2)

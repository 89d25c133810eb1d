"""What the shipped systemd service lets a run do is what a run needs: traced
with strace, a successful run and a failing one (its sort step included) make
no system call outside the service's SystemCallFilter=, open no socket
(RestrictAddressFamilies=none, PrivateNetwork=), map no memory both writable
and executable (MemoryDenyWriteExecute=), and write nothing outside the
conference directory (ProtectSystem=strict with ReadWritePaths= it). Skipped
without strace or systemd-analyze."""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import conference_fixture as cf  # noqa: E402

SERVICE = os.path.join(cf.PREFIX, "share/doc/quillpost/examples/systemd/sports-news.service")
SOURCE = os.environ.get("QUILLPOST_SOURCE_DIR", "")
# A line of strace -f: the process id, the call and its arguments.
CALL = re.compile(r"^\d+\s+([a-z_0-9]+)\((.*)$")
WRITE_FLAGS = re.compile(r"\bO_(WRONLY|RDWR|CREAT|TRUNC|APPEND)\b")
# Calls that change a file or a directory entry, through a descriptor or a name.
CHANGING = {"rename", "renameat", "renameat2", "unlink", "unlinkat", "mkdir", "mkdirat",
            "rmdir", "ftruncate", "truncate", "fchmod", "fchmodat", "chmod", "link",
            "linkat", "symlink", "symlinkat", "fchown", "fchownat", "chown", "lchown"}
FD_PATH = re.compile(r"<([^<>]*)>")
OPENED = re.compile(r"\) = \d+<([^<>]*)>$")


def syscall_groups():
    """systemd's named system call sets, each expanded to plain calls."""
    listing = subprocess.run(["systemd-analyze", "syscall-filter", "--no-pager"],
                             stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, check=True,
                             text=True).stdout
    groups, current = {}, None
    for line in listing.splitlines():
        if line.startswith("@"):
            current = groups.setdefault(line.strip(), [])
        elif line.strip() and not line.strip().startswith("#") and current is not None:
            current.append(line.strip())

    def expand(name):
        if not name.startswith("@"):
            return {name}
        calls = set()
        for entry in groups.get(name, []):
            calls |= expand(entry)
        return calls

    return expand


def allowed_calls(service_text, expand):
    """The calls the service's SystemCallFilter= lines leave allowed."""
    allowed, denied = None, set()
    for line in service_text.splitlines():
        if not line.startswith("SystemCallFilter="):
            continue
        value = line.split("=", 1)[1]
        deny = value.startswith("~")
        names = set()
        for name in value.lstrip("~").split():
            names |= expand(name)
        if deny:
            denied |= names
        else:
            allowed = names if allowed is None else allowed | names
    return allowed, denied


class SandboxCallsTest(unittest.TestCase):
    def setUp(self):
        with open(SERVICE) as service:
            self.service = service.read()
        self.scratch = tempfile.mkdtemp(prefix="quillpost-sandbox-")
        self.addCleanup(shutil.rmtree, self.scratch)
        self.conference = os.path.join(self.scratch, "sports")
        cf.copy_example(os.path.join(SOURCE, "examples", "sports"), self.conference)
        subprocess.run(["sh", "set-dates"], cwd=self.conference, check=True)

    def traced_run(self, name):
        trace = os.path.join(self.scratch, name + ".trace")
        env = dict(cf.program_env())
        env.pop("TERM", None)
        # LeakSanitizer cannot work under ptrace; the other checks stay.
        env["ASAN_OPTIONS"] = "detect_leaks=0"
        done = subprocess.run(["strace", "-f", "-qq", "-y", "-o", trace, cf.PROGRAM, "SPORTS.CFG"],
                              cwd=self.conference, stdin=subprocess.DEVNULL,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env, timeout=120)
        with open(trace) as lines:
            return done.returncode, done.stderr.decode("utf-8", "replace"), lines.read().splitlines()

    def check_trace(self, what, lines, allowed, denied):
        calls = [match.groups() for match in map(CALL.match, lines) if match]
        self.assertTrue(any(name == "execve" and "SORT" in args for name, args in calls),
                        what + ": the sort step did not run")
        outside = sorted({name for name, _ in calls if name not in allowed or name in denied})
        self.assertEqual([], outside, what + ": calls outside SystemCallFilter=")
        sockets = [args for name, args in calls if name in ("socket", "socketpair", "connect")]
        self.assertEqual([], sockets, what + ": sockets")
        wx = [name + "(" + args for name, args in calls
              if name in ("mmap", "mprotect", "pkey_mprotect")
              and "PROT_WRITE" in args and "PROT_EXEC" in args]
        self.assertEqual([], wx, what + ": memory both writable and executable")
        inside = os.path.realpath(self.conference)
        for name, args in calls:
            writes = name in CHANGING or (name in ("open", "openat", "openat2")
                                          and WRITE_FLAGS.search(args))
            if not writes:
                continue
            # An open that went through is judged by the file it gave (a file
            # may be opened again through /proc/self/fd), else by its arguments.
            result = OPENED.search(args) if name.startswith("open") else None
            for path in [result.group(1)] if result else FD_PATH.findall(args):
                if path.startswith(("pipe:", "socket:", "anon_inode:")) or path == "/dev/null":
                    continue
                self.assertTrue(path == inside or path.startswith(inside + "/"),
                                "%s: %s(%s writes outside the conference" % (what, name, args))

    def test_runs_stay_inside_the_services_sandbox(self):
        allowed, denied = allowed_calls(self.service, syscall_groups())
        self.assertTrue(allowed, "the service has no SystemCallFilter= allow list")

        status, stderr, lines = self.traced_run("success")
        self.assertEqual(0, status, stderr)
        self.check_trace("a successful run", lines, allowed, denied)

        # A failure after the sort: the output directory is gone.
        shutil.rmtree(os.path.join(self.conference, "NEWS"))
        status, stderr, lines = self.traced_run("failure")
        self.assertEqual(1, status, stderr)
        self.assertIn("Undefined Error 76", stderr)
        self.check_trace("a failing run", lines, allowed, denied)


if __name__ == "__main__":
    if shutil.which("strace") is None or shutil.which("systemd-analyze") is None:
        print("SKIP: needs strace and systemd-analyze")
        sys.exit(77)  # ctest's SKIP_RETURN_CODE
    unittest.main()

"""Replays of what the look-up and the access rules must withstand, each a
way that once reached past them: the run must neither hang nor read,
write or lose a file it should not.
"""

import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import conference_fixture as cf  # noqa: E402

RUN_SECONDS = 30  # a run of the small conference ends well within this


class GivenDescriptorTest(cf.ConferenceTestCase):
    """The configuration on a descriptor the run was given."""

    def test_a_named_pipe_whose_writer_has_gone_is_read_to_its_end(self):
        # The writer writes the whole configuration and ends before the run
        # starts: reopening the pipe must not wait for another writer.
        conf = self.conference()
        fifo = conf.path("CFG.FIFO")
        os.mkfifo(fifo)
        pid = os.fork()
        if pid == 0:
            try:
                with open(fifo, "wb") as f:
                    f.write(conf.read("NEWS.CFG"))
            finally:
                os._exit(0)
        read_end = os.open(fifo, os.O_RDONLY)
        try:
            os.waitpid(pid, 0)
            done = subprocess.run([cf.PROGRAM, "/dev/fd/%d" % read_end], cwd=conf.root,
                                  input=b"\r\r", capture_output=True, env=cf.program_env(),
                                  timeout=RUN_SECONDS, pass_fds=(read_end,))
        finally:
            os.close(read_end)
        self.assertEqual((0, b""), (done.returncode, done.stderr))
        self.assertIn(cf.cp437(cf.TOP_LINE), conf.read("OUT/SPORTS.NWS"))


if __name__ == "__main__":
    cf.main()

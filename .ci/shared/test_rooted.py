"""rooted.py: the apt and keys stages' calls of the shared shell code, which read no standard input."""
import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import rooted  # noqa: E402


class Rooted(unittest.TestCase):
    def test_a_call_reads_nothing_of_the_stages_standard_input(self):
        reading, writing = os.pipe()
        os.write(writing, b"the stage's own input\n")
        os.close(writing)
        kept = os.dup(0)
        os.dup2(reading, 0)
        try:
            with tempfile.TemporaryDirectory() as folder:
                log = os.path.join(folder, "log")
                logged = rooted.shell("cat", log=log), rooted.read(log)
            self.assertEqual((rooted.shell("cat", output=True), logged), ((0, ""), (0, "")))
        finally:
            os.dup2(kept, 0)
            os.close(kept)
            os.close(reading)


if __name__ == "__main__":
    unittest.main()

"""The locks held as apt and dpkg hold theirs (locks), as another process
that asks for them finds them."""
import os
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import locks  # noqa: E402

# Whether another process gets a write lock on the file argv[1] at once, as apt asks for one.
ASK = "import fcntl, os, sys; fcntl.lockf(os.open(sys.argv[1], os.O_RDWR), fcntl.LOCK_EX | fcntl.LOCK_NB)"


def free(path):
    return subprocess.run([sys.executable, "-c", ASK, path], capture_output=True).returncode == 0


class Held(unittest.TestCase):
    def test_another_process_finds_each_file_locked_until_the_time_is_up(self):
        with tempfile.TemporaryDirectory() as folder:
            paths = [os.path.join(folder, "lists-lock"), os.path.join(folder, "lock")]
            with locks.held(paths, 1):
                self.assertEqual([free(path) for path in paths], [False, False])
                time.sleep(1.5)
                self.assertEqual([free(path) for path in paths], [True, True])

    def test_the_locks_end_with_the_block(self):
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, "lock")
            with locks.held([path], 60):
                self.assertFalse(free(path))
            self.assertTrue(free(path))


if __name__ == "__main__":
    unittest.main()

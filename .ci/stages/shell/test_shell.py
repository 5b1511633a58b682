"""The lint stage's runs of unit tests (shell): one for each folder that
holds tests, whichever stage folders there are."""
import importlib.machinery
import importlib.util
import os
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
LOADER = importlib.machinery.SourceFileLoader("shell", os.path.join(HERE, "shell"))
shell = importlib.util.module_from_spec(importlib.util.spec_from_loader("shell", LOADER))
LOADER.exec_module(shell)


class TestFolders(unittest.TestCase):
    def test_each_folder_with_tests_runs_and_none_without(self):
        with tempfile.TemporaryDirectory() as top:
            for name in [".ci/test_run.py", ".ci/shared/roots.sh", ".ci/stages/new/test_new.py",
                         ".ci/stages/bare/bare", ".ci/stages/apt/test_apt.py", "bench/test_startup.py"]:
                os.makedirs(os.path.dirname(os.path.join(top, name)), exist_ok=True)
                open(os.path.join(top, name), "w").close()
            self.assertEqual(shell.test_folders(top), [".ci", ".ci/stages/apt", ".ci/stages/new", "bench"])


if __name__ == "__main__":
    unittest.main()

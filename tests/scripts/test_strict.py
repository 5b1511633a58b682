"""scripts/strict.sh, which every bash script of the project sources first:
a command that fails stops the script, wherever it runs, with a message that
names the file, the line and the command."""
import os
import shlex
import subprocess
import tempfile
import unittest

STRICT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "strict.sh")

# Where the failing command runs, in the script's lines after the one that
# sources strict.sh, the line that the message names, and what it says.
PLACES = [
    ("in a function", "helper() {\n    false\n}\nhelper\n", 3, '"false" failed with status 1'),
    ("in a function of a function", "inner() {\n    ls /nonexistent-folder\n}\nouter() { inner; }\nouter\n", 3,
     '"ls /nonexistent-folder" failed with status 2'),
    ("in a command substitution", "x=1\nz=$(false)\n", 3, '"false" failed with status 1'),
    ("in a subshell", "x=1\n\n(cd / && false)\n", 4, '"false" failed with status 1'),
    ("in a pipeline", "\nfalse | cat\n", 3, '"cat" failed with status 1 (the pipeline\'s commands: 1 0)'),
]


class Strict(unittest.TestCase):
    def test_a_failed_command_stops_the_script_saying_where(self):
        for name, body, line, message in PLACES:
            with self.subTest(name):
                with tempfile.NamedTemporaryFile("w", suffix=".sh", delete=False) as script:
                    script.write(f"source {shlex.quote(STRICT)}\n{body}echo after\n")
                self.addCleanup(os.remove, script.name)
                done = subprocess.run(["bash", script.name], capture_output=True, text=True)
                self.assertNotEqual(done.returncode, 0)
                self.assertNotIn("after", done.stdout)
                self.assertIn(f"{script.name}: line {line}: {message}", done.stderr)


if __name__ == "__main__":
    unittest.main()

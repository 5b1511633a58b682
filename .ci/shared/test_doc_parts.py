""".ci/shared/doc_parts.py on small docs: which blocks make which part, byte for byte."""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import doc_parts  # noqa: E402

DOC = """# Title

```sh
first &&
second \\
    --more
```

```text
# not a heading
```

#### Carries on

```sh
third
```

## Other

1. A step:

   ```sh
   step &&
       more
   ```

Text.

```sh
if a; then
    b
fi
```
"""


class Parts(unittest.TestCase):
    def test_blocks_under_a_heading_make_one_part_as_written(self):
        self.assertEqual(doc_parts.parts("doc.md", DOC), [
            ("# Title", ["first &&\nsecond \\\n    --more\n", "third\n"]),
            ("## Other", ["step &&\n    more\n", "if a; then\n    b\nfi\n"]),
        ])

    def test_malformed_docs_are_refused(self):
        for name, text, reason in [
            ("another kind of block", "# A\n```python\nx\n```\n", "doc.md:2: a block neither of commands"),
            ("a block never closed", "# A\n```sh\nx\n", "a block that is never closed"),
            ("a line outside the indentation", "# A\n  ```sh\n x\n  ```\n", "doc.md:3: a line of a block outside"),
        ]:
            with self.subTest(name):
                with self.assertRaises(doc_parts.Malformed) as malformed:
                    doc_parts.parts("doc.md", text)
                self.assertIn(reason, str(malformed.exception))

    def test_each_block_is_written_in_a_file_of_its_own(self):
        scratch = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, scratch)
        doc = os.path.join(scratch, "doc.md")
        with open(doc, "w") as stream:
            stream.write(DOC)
        out = os.path.join(scratch, "parts")
        doc_parts.write(out, [doc])
        self.assertEqual(sorted(os.listdir(out)), ["01", "02"])
        self.assertEqual(sorted(os.listdir(os.path.join(out, "01"))), ["01.sh", "02.sh", "heading"])
        with open(os.path.join(out, "01", "heading")) as stream:
            self.assertEqual(stream.read(), f"# Title\n{doc}\n")
        with self.assertRaises(doc_parts.Malformed):
            doc_parts.write(os.path.join(scratch, "twice"), [doc, doc])


class Values(unittest.TestCase):
    def test_a_readers_value_lines_take_the_values_given(self):
        block = ("version=1.0.1\nkey=YOUR-KEY\nversion=$(sed x) &&\necho version=1 key=2\nsite=/srv\n"
                 'who="a b <c@d>"\nwho="$who"\n')
        self.assertEqual(doc_parts.with_values(block, {"version": "2.0.0", "key": "ABC", "who": "e f <g@h>"}),
                         "version=2.0.0\nkey=ABC\nversion=$(sed x) &&\necho version=1 key=2\nsite=/srv\n"
                         'who="e f <g@h>"\nwho="$who"\n')


# The blocks of a part: the first passes a failing line, as a person's sh
# goes on after it; the second fails at its end, and the third is not run.
BLOCKS = {"01.sh": "false\necho 'after a failing line' >>ran\n", "02.sh": "echo second >>ran\nfalse\n",
          "03.sh": "echo third >>ran\n"}


class Following(unittest.TestCase):
    def test_each_block_runs_as_a_persons_sh_runs_it_and_none_after_one_that_fails(self):
        top = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
        for name in ("follow_part", "follow_blocks"):
            with self.subTest(name), tempfile.TemporaryDirectory() as folder:
                part = os.path.join(folder, "part")
                os.mkdir(part)
                open(os.path.join(folder, "ran"), "w").close()
                for block, text in BLOCKS.items():
                    with open(os.path.join(part, block), "w") as stream:
                        stream.write(text)
                # follow_blocks follows the part in /part of a root: here, the folder's.
                command = f'source .ci/shared/docs.sh && cd "$0" && sh -c "${{{name}//\\/part/$0/part}}" "$0/part"'
                done = subprocess.run(["bash", "-c", command, folder], cwd=top, capture_output=True, text=True)
                self.assertNotEqual(done.returncode, 0)
                with open(os.path.join(folder, "ran")) as stream:
                    self.assertEqual(stream.read(), "after a failing line\nsecond\n")


# A command of the README's part on apt, made up: it writes its name and
# words as a line of $CALLS and fails where that is line $FAIL_AT; gpg
# lists the key $KEY, tee reads what it is given.
STUB = """#!/bin/sh
echo "${0##*/} $*" >>"$CALLS"
[ "$(wc -l <"$CALLS")" -ne "$FAIL_AT" ] || exit 1
case ${0##*/} in
gpg) echo "fpr:::::::::$KEY:" ;;
tee) cat >/dev/null ;;
esac
"""
KEY = "0123456789ABCDEF0123456789ABCDEF01234567"


class ReadmeApt(unittest.TestCase):
    """The README's part on apt, run by sh and bash with every command that
    touches the machine made up: each failing command stops it."""

    def setUp(self):
        scratch = tempfile.TemporaryDirectory()
        self.addCleanup(scratch.cleanup)
        self.folder = scratch.name
        top = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
        with open(os.path.join(top, "README.md"), encoding="utf-8") as stream:
            found = dict(doc_parts.parts("README.md", stream.read()))
        self.part = os.path.join(self.folder, "part.sh")
        with open(self.part, "w") as stream:
            stream.write(doc_parts.with_values("".join(found["### Install and update through apt"]),
                                               {"fingerprints": KEY}))
        self.bin = os.path.join(self.folder, "bin")
        os.mkdir(self.bin)
        for name in ("apt-get", "curl", "gpg", "install", "rm", "tee", "program"):
            with open(os.path.join(self.bin, name), "w") as stream:
                stream.write(STUB)
            os.chmod(os.path.join(self.bin, name), 0o755)
        # The commands that change nothing, run as they are: any other is
        # not found, and fails the part, rather than touch this machine.
        for name in ("awk", "cat", "echo", "sort", "wc", "xargs"):
            os.symlink(shutil.which(name), os.path.join(self.bin, name))

    def run_part(self, shell, fail_at=0, key=KEY):
        """The status of the part run by SHELL, and the commands that it ran."""
        calls = os.path.join(self.folder, "calls")
        open(calls, "w").close()
        env = {"PATH": self.bin, "CALLS": calls, "FAIL_AT": str(fail_at), "KEY": key}
        done = subprocess.run([shutil.which(shell), self.part], cwd=self.folder, env=env, capture_output=True,
                              text=True)
        with open(calls) as stream:
            return done.returncode, stream.read().splitlines()

    def test_no_command_runs_after_one_that_fails(self):
        for shell in ("sh", "bash"):
            status, calls = self.run_part(shell)
            self.assertEqual((status, calls[-1]), (0, "program graph-file"))
            self.assertIn("tee /etc/apt/preferences.d/program.pref", calls)
            for fail_at in range(1, len(calls) + 1):
                with self.subTest(shell=shell, failing=calls[fail_at - 1]):
                    status, ran = self.run_part(shell, fail_at)
                    self.assertNotEqual(status, 0)
                    self.assertEqual(ran, calls[:fail_at])

    def test_other_fingerprints_put_nothing_in_place(self):
        for shell in ("sh", "bash"):
            with self.subTest(shell):
                status, calls = self.run_part(shell, key="F" * 40)
                self.assertNotEqual(status, 0)
                self.assertEqual([call.split()[0] for call in calls], ["apt-get", "apt-get", "curl", "gpg"])


if __name__ == "__main__":
    unittest.main()

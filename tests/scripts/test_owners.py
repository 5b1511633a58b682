"""scripts/release-tool owners: each format's owner and the files that
call it, found in a tree made for the test."""
import os
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts"))
from release_tool import facts, owners  # noqa: E402
import scratch  # noqa: E402


@scratch.needs("git")
class Listing(unittest.TestCase):
    def test_the_callers_are_found_in_the_tree(self):
        with tempfile.TemporaryDirectory() as top:
            files = {
                "ci/judge.py": "from release_tool import project, sums  # noqa: E402\n",
                "ci/named.py": "from release_tool import record as records\n",
                "ci/stage": "arch=$(scripts/release-tool facts host-arch)\nfolders=$(scripts/targets rows)\n",
                "ci/other.py": "from release_tool.docblocks import parts\n",
                "ci/entry": "#!/usr/bin/python3\nfrom release_tool import sources\n",
                "scripts/release_tool/release.py": "from . import host, util\n",
                "doc/notes.md": "Run `scripts/release-tool facts host-arch`.\n",
                "cmake/packaging.cmake": 'program_copyright("${LICENSE}" "${out}")\n',
                "notes.txt": "from release_tool import sums\n",
            }
            for name, text in files.items():
                os.makedirs(os.path.join(top, os.path.dirname(name)), exist_ok=True)
                with open(os.path.join(top, name), "w") as stream:
                    stream.write(text)
            subprocess.run(["git", "-C", top, "init", "-q"], check=True)
            subprocess.run(["git", "-C", top, "add", "."], check=True)
            listing = owners.listing(owners.tracked(top))
        self.assertEqual([line for line in listing if line.startswith("    ")], [
            "    ci/judge.py: imports sums",
            "    ci/named.py: imports record",
            "    ci/judge.py: imports project",
            "    ci/stage: scripts/targets",
            "    ci/entry: imports sources",
            "    ci/stage: facts host-arch",
            "    scripts/release_tool/release.py: imports host",
            "    ci/other.py: imports docblocks",
            "    cmake/packaging.cmake: program_copyright",
        ])


class Facts(unittest.TestCase):
    def test_every_fact_has_an_owner_and_a_caller_of_each_is_listed(self):
        self.assertEqual(sorted(owners.FACT_OWNERS), sorted(facts.FACTS))
        stage = "".join(f"x=$(scripts/release-tool facts {fact})\n" for fact in facts.FACTS)
        listing = "\n".join(owners.listing({"ci/stage": stage}))
        for fact, module in owners.FACT_OWNERS.items():
            if module in {form.module for form in owners.FORMATS}:
                with self.subTest(fact):
                    self.assertRegex(listing, rf"ci/stage: .*\bfacts {fact}\b")

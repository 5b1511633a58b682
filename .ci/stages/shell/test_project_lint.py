"""The project's own rules over its files (project_lint), on small trees of
file texts."""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import project_lint  # noqa: E402

STRICT = 'cd "$(dirname "${BASH_SOURCE[0]}")/.."\nsource scripts/strict.sh\n'
TREE = {
    "scripts/good": "#!/usr/bin/env bash\n" + STRICT + "echo $PROGRAM_SITE\n",
    "ci/stages/deep/deep": "#!/usr/bin/env bash\n" + STRICT.replace("/..", "/../../..") + "echo\n",
    "scripts/lib.sh": "# shellcheck shell=bash\nf() { :; }\n",
    "scripts/plain": "#!/bin/sh\necho\n",
    "scripts/tool.py": "#!/usr/bin/python3\nimport os\n",
    "README.md": "Set `PROGRAM_SITE`.\n\n```sh\nls\n```\n",
    "doc/more.md": "```text\nout\n```\n",
    "notes/output.md": "  ```text\n  out\n  ```\n",
}
# The one bridge to CI's shared shell code, a unit test of a shell file that sources it on its own, and a stage
# that reaches the code through the bridge.
SHARED = {
    ".ci/shared/sourced.py": 'SOURCED = "source scripts/strict.sh && source .ci/shared/checks.sh && "\n',
    ".ci/shared/test_roots_sh.py": 'run(["bash", "-c", "source .ci/shared/roots.sh && base_root bookworm"])\n',
    ".ci/stages/new/new": "#!/usr/bin/python3\n# (.ci/shared/checks.sh)\nimport sourced\nsourced.shared('holds')\n",
}
# A stage's own ways to the shared shell code, each a string that sources some of it.
BRIDGES = ['"source .ci/shared/checks.sh && holds"', "'. .ci/shared/docs.sh; part_of'",
           'f"source {TOP}/.ci/shared/roots.sh"', '"cd .ci/shared && source checks.sh"']


class Rules(unittest.TestCase):
    def test_the_shell_scripts_are_known_by_their_first_line(self):
        self.assertEqual(project_lint.shell_scripts(TREE),
                         ["ci/stages/deep/deep", "scripts/good", "scripts/lib.sh", "scripts/plain"])

    def test_the_python_files_are_known_by_their_first_line_or_their_name(self):
        tree = dict(TREE, **{"ci/check.py": "import os\n", "ci/run": "#!/bin/sh\n#!/usr/bin/python3\n"})
        self.assertEqual(project_lint.python_files(tree), ["ci/check.py", "scripts/tool.py"])

    def test_a_tree_that_keeps_every_rule_passes(self):
        self.assertEqual(project_lint.problems(TREE, ["README.md", "doc/*.md"]), [])

    def test_a_python_file_but_the_bridge_and_the_tests_that_sources_the_shared_shell_code_is_named(self):
        self.assertEqual(project_lint.problems({**TREE, **SHARED}, ["README.md", "doc/*.md"]), [])
        for bridge in BRIDGES:
            for name in (".ci/stages/new/new", ".ci/stages/new/helper.py"):
                with self.subTest(bridge, name=name):
                    text = f"#!/usr/bin/python3\nimport subprocess\nsubprocess.run(['bash', '-c', {bridge}])\n"
                    self.assertEqual(project_lint.problems({**TREE, **SHARED, name: text}, ["README.md", "doc/*.md"]),
                                     [f"{name} sources CI's shared shell code itself: run its functions and read its "
                                      "variables through .ci/shared/sourced.py"])

    def test_each_broken_rule_is_named(self):
        cases = [
            ("a bash script without strict.sh", {"scripts/lax": "#!/bin/bash\necho strict.sh\n"},
             "scripts/lax does not source scripts/strict.sh"),
            ("a script that climbs past the top", {"scripts/up": "#!/usr/bin/env bash\n" + STRICT.replace(
                "/..", "/../..")}, "scripts/up climbs to another folder than the top of the tree"),
            ("a moved script that climbs too little", {"ci/stages/deep/deep": "#!/usr/bin/env bash\n" + STRICT},
             "ci/stages/deep/deep climbs to another folder than the top of the tree"),
            ("a long script", {"scripts/long": "#!/bin/sh\n" + "echo\n" * 100}, "scripts/long is 101 lines, over 100"),
            ("a variable that nothing reads", {"doc/more.md": "`PROGRAM_GONE`\n"},
             "the docs name PROGRAM_GONE, which nothing reads"),
            ("a variable read only by a prefix of it", {"doc/more.md": "`PROGRAM_SIT`\n"},
             "the docs name PROGRAM_SIT, which nothing reads"),
            ("a doc whose sh blocks nothing follows", {"notes/steps.md": "  ```sh\n  ls\n  ```\n"},
             "CI follows no sh block of notes/steps.md"),
        ]
        for name, changes, problem in cases:
            with self.subTest(name):
                self.assertEqual(project_lint.problems(dict(TREE, **changes), ["README.md", "doc/*.md"]), [problem])


if __name__ == "__main__":
    unittest.main()

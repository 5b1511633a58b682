""".ci/shared/hardening.py on small fixtures: the table, the compile commands, and
each decision that turns a tool's output into a yes or a no."""
import json
import os
import shutil
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import hardening  # noqa: E402

DOC = """# Hardening

| artefact | RELRO | immediate binding | control-flow marks in the executable | fortified calls |
|---|---|---|---|---|
| `prog_<version>_amd64.deb` | yes | yes | no | no |
| `prog-<version>-aarch64-linux-musl.tar.gz` | no | yes (static) | no (on 12); yes (BTI, PAC) from Debian 13 | no |

| other | table |
|---|---|
| `not-<version>-an-artefact` | x |
"""

TARGETS = """# arch tarball gnu musl cpu flag release deb
amd64  x86_64-linux-musl       x86_64-linux-gnu     x86_64-linux-musl   x86_64   -fcf-protection  12  deb

armhf  armv7-linux-musleabihf  arm-linux-gnueabihf  arm-linux-musleabihf  arm  -  12  -
"""

COMMANDS = json.dumps([
    {"directory": "/b", "file": "/s/src/graph.cpp",
     "command": "c++ -O3 -fstack-protector-strong -o CMakeFiles/program_core.dir/src/graph.cpp.o -c graph.cpp"},
    {"directory": "/b", "file": "/s/src/main.cpp",
     "command": "/usr/bin/c++ -DNAME=\"a b\" -O3 -fcf-protection -o CMakeFiles/program.dir/src/main.cpp.o -c main.cpp"},
    {"directory": "/b", "file": "/s/tests/main_test.cpp",
     "command": "/usr/bin/c++ -o tests/CMakeFiles/program_tests.dir/main_test.cpp.o -c main_test.cpp"},
])

FILE_HEADER_PIE = "  Type:                              DYN (Position-Independent Executable file)\n"
FILE_HEADER_SHARED = "  Type:                              DYN (Shared object file)\n"
DYNAMIC_NOW_PIE = """
 0x000000000000001e (FLAGS)              BIND_NOW
 0x000000006ffffffb (FLAGS_1)            Flags: NOW PIE
"""
DYNAMIC_STATIC_PIE = " 0x000000006ffffffb (FLAGS_1)            Flags: NOW PIE\n"
DYNAMIC_LAZY = " 0x000000006ffffffb (FLAGS_1)            Flags: PIE\n 0x0000000000000015 (DEBUG)  0x0\n"
HEADERS = """
  LOAD           0x001000 0x0000000000001000 0x0000000000001000 0x0001f1 0x0001f1 R E 0x1000
  GNU_STACK      0x000000 0x0000000000000000 0x0000000000000000 0x000000 0x000000 RW  0x10
  GNU_RELRO      0x002db0 0x0000000000003db0 0x0000000000003db0 0x000250 0x000250 R   0x1
"""
HEADERS_EXECUTABLE_STACK = """
  GNU_STACK      0x000000 0x0000000000000000 0x0000000000000000 0x000000 0x000000 RWE 0x10
"""
NOTES_X86 = "  GNU  0x00000010\tNT_GNU_PROPERTY_TYPE_0\t      Properties: x86 feature: IBT, SHSTK\n"
NOTES_ARM = "  GNU  0x00000010\tNT_GNU_PROPERTY_TYPE_0\t      Properties: AArch64 feature: BTI, PAC\n"
NOTES_IBT_ONLY = "  GNU  0x00000010\tNT_GNU_PROPERTY_TYPE_0\t      Properties: x86 feature: IBT\n"
NOTES_NONE = "  GNU  0x00000010\tNT_GNU_PROPERTY_TYPE_0\t      Properties: x86 ISA needed: x86-64-baseline\n"


def disassembly(*functions):
    """objdump's disassembly of functions, each a (name, first instruction)."""
    text = "\nmain.o:     file format elf64-x86-64\n\n\nDisassembly of section .text:\n"
    for name, first in functions:
        text += f"\n0000000000000000 <{name}>:\n   0:\t{first}\n   4:\tret\n"
    return text


def symbols(*names):
    """readelf's symbols, each undefined."""
    return "".join(f"    {i}: 0000000000000000     0 NOTYPE  GLOBAL DEFAULT  UND {name}\n"
                   for i, name in enumerate(names, 1))


class Table(unittest.TestCase):
    def test_the_header_names_the_properties(self):
        properties, rows = hardening.table(DOC)
        self.assertEqual(properties,
                         ["RELRO", "immediate binding", "control-flow marks in the executable", "fortified calls"])
        self.assertEqual([row[0] for row in rows],
                         ["`prog_<version>_amd64.deb`", "`prog-<version>-aarch64-linux-musl.tar.gz`"])

    def test_the_row_of_an_artefact_pairs_each_property_with_its_claim(self):
        self.assertEqual(hardening.claims(DOC, "prog-1.2.3-aarch64-linux-musl.tar.gz", "1.2.3"), [
            ("RELRO", "no"),
            ("immediate binding", "yes (static)"),
            ("control-flow marks in the executable", "no (on 12); yes (BTI, PAC) from Debian 13"),
            ("fortified calls", "no"),
        ])

    def test_rows_that_cannot_be_followed_are_refused(self):
        for name, doc, artefact, reason in [
            ("no row", DOC, "prog_1.2.3_i386.deb", "has no row for prog_1.2.3_i386.deb"),
            ("another version's row", DOC.replace("<version>", "1.0.0"), "prog_1.2.3_amd64.deb", "has no row"),
            ("a row in another table", DOC, "not-1.2.3-an-artefact", "has no row"),
            ("a claim short", DOC.replace("| yes | yes | no |", "| yes | yes |"), "prog_1.2.3_amd64.deb",
             "has 3 claims for 4 properties"),
            ("no table", "# Hardening\n", "prog_1.2.3_amd64.deb", "has no hardening table"),
        ]:
            with self.subTest(name):
                with self.assertRaises(hardening.Failure) as failure:
                    hardening.claims(doc, artefact, "1.2.3")
                self.assertIn(reason, str(failure.exception))

    def test_the_artefacts_are_the_rows_of_the_first_table_for_a_version(self):
        self.assertEqual(hardening.artefacts(DOC, "1.2.3"),
                         ["prog_1.2.3_amd64.deb", "prog-1.2.3-aarch64-linux-musl.tar.gz"])


class Claims(unittest.TestCase):
    def test_a_cell_claims_its_first_word_or_a_later_part_from_its_release_on(self):
        cell = "no (on 12); yes (BTI, PAC) from Debian 13"
        for cell, release, said in [
            ("yes", 12, "yes"),
            ("yes (static)", 12, "yes"),
            ("no (none on IBM Z)", 12, "no"),
            (cell, 12, "no"),
            (cell, 13, "yes"),
            (cell, 14, "yes"),
            (cell, None, "yes"),
            ("no; yes from Debian 13; no from Debian 14", 13, "yes"),
            ("no; yes from Debian 13; no from Debian 14", 14, "no"),
            ("no; yes when built on Debian 13", 13, "no"),
        ]:
            with self.subTest(cell=cell, release=release):
                self.assertEqual(hardening.claim(cell, release), said)

    def test_the_release_is_the_number_of_os_release(self):
        for text, number in [
            ('PRETTY_NAME="Debian GNU/Linux 12 (bookworm)"\nVERSION_ID="12"\n', 12),
            ("VERSION_ID=13\n", 13),
            ('PRETTY_NAME="Debian GNU/Linux trixie/sid"\nID=debian\n', None),
        ]:
            with self.subTest(number):
                self.assertEqual(hardening.release(text), number)


class Build(unittest.TestCase):
    def test_the_objects_are_the_programs_under_the_build_folder(self):
        self.assertEqual([path for path, _ in hardening.compiled(COMMANDS, "build/package")],
                         ["build/package/CMakeFiles/program.dir/src/main.cpp.o"])

    def test_a_flag_is_missing_unless_it_is_a_word_of_the_command(self):
        command = json.loads(COMMANDS)[1]["command"]
        self.assertEqual(hardening.missing_flags(command, ["-fcf-protection", "-O3"]), [])
        self.assertEqual(hardening.missing_flags(command, ["-fcf", "-fstack-protector-strong"]),
                         ["-fcf", "-fstack-protector-strong"])
        self.assertEqual(hardening.missing_flags("c++ -D_FORTIFY_SOURCE=2x -o a.o", ["-D_FORTIFY_SOURCE=2"]),
                         ["-D_FORTIFY_SOURCE=2"])

    def test_the_control_flow_flag_is_that_of_the_target_that_makes_the_artefact(self):
        for artefact, flag in [
            ("prog_1.2.3_amd64.deb", "-fcf-protection"),
            ("prog-1.2.3-x86_64-linux-musl.tar.gz", "-fcf-protection"),
            ("prog-1.2.3-armv7-linux-musleabihf.tar.gz", "-"),
            ("prog_1.2.3_i386.deb", None),
            ("prog-1.2.3-x86_64-linux-musl", None),
        ]:
            with self.subTest(artefact):
                self.assertEqual(hardening.control_flow_flag(hardening.project.parse_targets(TARGETS), artefact), flag)

    def test_the_cache_gives_its_entries(self):
        cache = "CMAKE_PROJECT_VERSION:STATIC=1.2.3\n//CMAKE_OBJDUMP:FILEPATH=no\nCMAKE_OBJDUMP:FILEPATH=/usr/bin/od\n"
        self.assertEqual(hardening.cache_entry(cache, "CMAKE_PROJECT_VERSION"), "1.2.3")
        self.assertEqual(hardening.cache_entry(cache, "CMAKE_OBJDUMP"), "/usr/bin/od")
        self.assertIsNone(hardening.cache_entry(cache, "CMAKE_PROJECT"))


class Decisions(unittest.TestCase):
    def test_each_measure_of_the_tools_output(self):
        for name, decide, output, measured in [
            ("a PIE", hardening.position_independent, (FILE_HEADER_PIE, DYNAMIC_NOW_PIE), True),
            ("a static PIE", hardening.position_independent, (FILE_HEADER_PIE, DYNAMIC_STATIC_PIE), True),
            ("a shared object", hardening.position_independent, (FILE_HEADER_SHARED, DYNAMIC_NOW_PIE), False),
            ("DYN without the PIE flag", hardening.position_independent,
             (FILE_HEADER_PIE, DYNAMIC_NOW_PIE.replace(" PIE", "")), False),
            ("a non-executable stack", hardening.non_executable_stack, (HEADERS,), True),
            ("an executable stack", hardening.non_executable_stack, (HEADERS_EXECUTABLE_STACK,), False),
            ("no stack header", hardening.non_executable_stack, ("",), False),
            ("RELRO", hardening.relro, (HEADERS,), True),
            ("no RELRO", hardening.relro, (HEADERS_EXECUTABLE_STACK,), False),
            ("BIND_NOW and NOW", hardening.immediate_binding, (DYNAMIC_NOW_PIE,), True),
            ("NOW alone", hardening.immediate_binding, (DYNAMIC_STATIC_PIE,), True),
            ("lazy binding", hardening.immediate_binding, (DYNAMIC_LAZY,), False),
            ("no dynamic section", hardening.immediate_binding, ("\nThere is no dynamic section in this file.\n",),
             False),
            ("x86 marks", hardening.marked, (NOTES_X86,), True),
            ("aarch64 marks", hardening.marked, (NOTES_ARM,), True),
            ("IBT without SHSTK", hardening.marked, (NOTES_IBT_ONLY,), False),
            ("no marks", hardening.marked, (NOTES_NONE,), False),
            ("landing pads", hardening.landing_pads,
             (disassembly(("main", "endbr64"), ("f", "endbr32"), ("g", "bti\tc"), ("h", "paciasp")),), True),
            ("a thunk without one", hardening.landing_pads,
             (disassembly(("main", "endbr32"), ("__x86.get_pc_thunk.bx", "mov    (%esp),%ebx")),), True),
            ("a function without one", hardening.landing_pads,
             (disassembly(("main", "endbr64"), ("f", "push   %rbp")),), False),
            ("a function at the end with no code", hardening.landing_pads,
             (disassembly(("main", "endbr64")) + "\n0000000000000010 <f>:\n",), False),
            ("no function", hardening.landing_pads, (disassembly(),), False),
            ("a stack-protector call", hardening.stack_protector_calls, (symbols("memcpy", "__stack_chk_fail"),),
             True),
            ("a local stack-protector call", hardening.stack_protector_calls,
             (symbols("__stack_chk_fail_local"),), False),
            ("a stack-protector symbol defined", hardening.stack_protector_calls,
             (symbols("x").replace("UND x", "12 __stack_chk_fail"),), False),
            ("a fortified call", hardening.fortified_calls, (symbols("__stack_chk_fail", "__memcpy_chk"),), True),
            ("the stack protector alone", hardening.fortified_calls, (symbols("__stack_chk_fail", "memcpy"),), False),
        ]:
            with self.subTest(name):
                self.assertIs(decide(*output), measured)


class Objects(unittest.TestCase):
    """The measures on the objects: the marks of every one, the calls of any one."""

    def test_an_object_unlike_the_other_decides_as_the_property_has_it(self):
        marked = {"--notes": NOTES_X86, "--disassemble": disassembly(("main", "endbr64")), "--syms": symbols("memcpy")}
        for name, other, measured in [
            ("control-flow marks in its own code", {}, True),
            ("control-flow marks in its own code", {"--notes": NOTES_NONE}, False),
            ("control-flow marks in its own code", {"--disassemble": disassembly(("f", "push   %rbp"))}, False),
            ("stack-protector checks", {}, False),
            ("stack-protector checks", {"--syms": symbols("__stack_chk_fail")}, True),
            ("fortified calls", {"--syms": symbols("__stack_chk_fail")}, False),
            ("fortified calls", {"--syms": symbols("__printf_chk")}, True),
        ]:
            def run(*args):
                self.assertIn(args[0], ("readelf", "cross-objdump"))
                return {**marked, **other}[args[1]] if args[-1] == "b.o" else marked[args[1]]

            with self.subTest(name, other=other):
                ways = hardening.measures("exe", ["a.o", "b.o"], "cross-objdump", run)
                self.assertIs(ways[name](), measured)


class Check(unittest.TestCase):
    """The whole check of an artefact, its tools' output made up."""

    def setUp(self):
        self.root = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.root)
        for path, text in [
            ("doc/hardening.md", DOC), ("cmake/targets.txt", TARGETS), ("os-release", 'VERSION_ID="12"\n'),
            ("build/CMakeCache.txt", "CMAKE_PROJECT_VERSION:STATIC=1.2.3\nCMAKE_OBJDUMP:FILEPATH=/usr/bin/objdump\n"),
            ("build/compile_commands.json", COMMANDS.replace(
                "-fcf-protection", "-fcf-protection -fstack-protector-strong -fstack-clash-protection"
                                   " -D_FORTIFY_SOURCE=2")),
        ]:
            os.makedirs(os.path.dirname(os.path.join(self.root, path)), exist_ok=True)
            with open(os.path.join(self.root, path), "w") as stream:
                stream.write(text)
        self.outputs = {"--file-header": FILE_HEADER_PIE, "--dynamic": DYNAMIC_NOW_PIE,
                        "--program-headers": HEADERS, "--notes": NOTES_NONE, "--syms": symbols("memcpy")}
        self.ran = []

    def run_tool(self, *args):
        self.ran.append(args)
        return self.outputs[args[1]]

    def check(self, artefact="prog_1.2.3_amd64.deb"):
        return hardening.check(artefact, "exe", os.path.join(self.root, "build"), self.run_tool, self.root,
                               os.path.join(self.root, "os-release"))

    def test_an_artefact_as_the_table_says_passes(self):
        self.assertEqual(self.check(), [])
        self.assertIn(("readelf", "--syms", "--wide",
                       os.path.join(self.root, "build", "CMakeFiles/program.dir/src/main.cpp.o")), self.ran)

    def test_each_claim_that_is_not_measured_fails(self):
        self.outputs["--dynamic"] = DYNAMIC_LAZY
        self.outputs["--notes"] = NOTES_X86
        self.assertEqual(self.check(), [
            "ci: prog_1.2.3_amd64.deb: immediate binding: doc/hardening.md says yes, measured no",
            "ci: prog_1.2.3_amd64.deb: control-flow marks in the executable: doc/hardening.md says no, measured yes",
        ])

    def test_an_object_compiled_without_its_targets_flag_fails(self):
        with open(os.path.join(self.root, "cmake/targets.txt"), "a") as stream:
            stream.write("arm64 aarch64-linux-musl aarch64-linux-gnu aarch64-linux-musl aarch64"
                         " -mbranch-protection=standard 12 deb\n")
        failures = self.check("prog-1.2.3-aarch64-linux-musl.tar.gz")
        self.assertEqual(len(failures), 2)
        self.assertEqual(failures[0], "ci: prog-1.2.3-aarch64-linux-musl.tar.gz: RELRO: doc/hardening.md says no,"
                                      " measured yes")
        self.assertRegex(failures[1], "^ci: prog-1.2.3-aarch64-linux-musl.tar.gz: an object is compiled without"
                                      " -mbranch-protection=standard: /usr/bin/c.. .* -o CMakeFiles/program.dir/")

    def test_what_cannot_be_checked_stops_the_check(self):
        for name, path, text, reason in [
            ("no target", "cmake/targets.txt", "# none\n", "no target of cmake/targets.txt makes prog_1.2.3_amd64"),
            ("no objects", "build/compile_commands.json", "[]", "no objects of the program in"),
            ("no version", "build/CMakeCache.txt", "", "configured no version"),
            ("an unknown property", "doc/hardening.md", DOC.replace("| RELRO |", "| REL |"),
             'no way to measure "REL"'),
        ]:
            with self.subTest(name):
                with open(os.path.join(self.root, path)) as stream:
                    kept = stream.read()
                with open(os.path.join(self.root, path), "w") as stream:
                    stream.write(text)
                with self.assertRaises(hardening.Failure) as failure:
                    self.check()
                self.assertIn(reason, str(failure.exception))
                with open(os.path.join(self.root, path), "w") as stream:
                    stream.write(kept)


if __name__ == "__main__":
    unittest.main()

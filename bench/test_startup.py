"""bench/startup.py on small samples of each tool's output: which figure it
takes, in which unit, and how the table shows it against /bin/true."""
import json
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import startup  # noqa: E402

# A callgrind output file, cut short, as --cache-sim=yes writes it: its
# summary and totals differ, and cost lines look like figures too.
CALLGRIND = """# callgrind format
version: 1
creator: callgrind-3.19.0
pid: 20130
cmd:  /bin/true
part: 1

desc: I1 cache:
desc: Trigger: Program termination

positions: line
events: Ir Dr Dw I1mr D1mr D1mw ILmr DLmr DLmw
summary: 133492 29267 11766 1080 920 570 1065 784 547

ob=(2) ???
fn=(562) 0x000000000010a2c0
0 1
calls=1 30
0 71

totals: 133490 29267 11766 1079 920 570 1064 784 547
"""

# Two hyperfine exports, cut short, of two rounds that timed the same
# commands in another order; every figure but the runs' times is a decoy.
HYPERFINE = [
    {"results": [
        {"command": "true", "mean": 0.9, "median": 0.8, "min": 0.7, "max": 1.0, "user": 0.5, "system": 0.4,
         "times": [0.000004, 0.000001], "exit_codes": [0, 0]},
        {"command": "one", "mean": 0.9, "median": 0.8, "times": [0.000050, 0.000010, 0.000030],
         "exit_codes": [0, 0, 0]},
    ]},
    {"results": [
        {"command": "one", "mean": 0.9, "median": 0.8, "times": [0.000020], "exit_codes": [0]},
        {"command": "true", "mean": 0.9, "median": 0.8, "times": [0.000003, 0.000002], "exit_codes": [0, 0]},
    ]},
]


class CallgrindTotal(unittest.TestCase):
    def test_cases(self):
        cases = [
            ("the first figure of the summary, not the totals after it", CALLGRIND, 133492),
            ("the totals where there is no summary", CALLGRIND.replace("summary:", "nosummary:"), 133490),
            ("one event", "events: Ir\nsummary: 2068\n\nfn=(1) main\n16 5\ntotals: 2068\n", 2068),
        ]
        for why, text, total in cases:
            with self.subTest(why):
                self.assertEqual(startup.callgrind_total(text), total)

    def test_fails_without_a_summary(self):
        for text in ("", "events: Ir\nfn=(1) main\n0 71\n", "summary:\n"):
            with self.subTest(text=text), self.assertRaises(startup.Failed):
                startup.callgrind_total(text)


class HyperfineMedian(unittest.TestCase):
    def test_pools_the_runs_of_one_command_across_rounds(self):
        documents = json.loads(json.dumps(HYPERFINE))
        self.assertEqual(sorted(startup.hyperfine_times(documents, "one")), [0.000010, 0.000020, 0.000030, 0.000050])
        self.assertEqual(sorted(startup.hyperfine_times(documents, "true")), [0.000001, 0.000002, 0.000003, 0.000004])

    def test_median_in_microseconds(self):
        cases = [
            ("odd count, unsorted", [0.000050, 0.000010, 0.000030], 30.0),
            ("even count: the upper middle one", [0.000004, 0.000001, 0.000003, 0.000002], 3.0),
            ("one run", [0.0013343], 1334.3),
        ]
        for why, times, median in cases:
            with self.subTest(why):
                self.assertAlmostEqual(startup.median_us(times), median)

    def test_a_command_never_timed_fails(self):
        self.assertEqual(startup.hyperfine_times(HYPERFINE, "pipe"), [])
        with self.assertRaises(startup.Failed):
            startup.median_us([])


class PeakKib(unittest.TestCase):
    def test_cases(self):
        self.assertEqual(startup.peak_kib("1280\n"), 1280)
        for text in ("", "peak_rss: /bin/x did not run to its exit\n", "12.5\n"):
            with self.subTest(text=text), self.assertRaises(startup.Failed):
                startup.peak_kib(text)


class Turns(unittest.TestCase):
    def test_each_round_starts_with_the_next_command(self):
        self.assertEqual(startup.turns(["a", "b", "c"], 4),
                         [["a", "b", "c"], ["b", "c", "a"], ["c", "a", "b"], ["a", "b", "c"]])


class Table(unittest.TestCase):
    def test_figures_and_their_ratios_to_the_first_row(self):
        # Each ratio is of the figures as measured, not as shown: 359.26, not 359.3.
        rows = [
            ("/bin/true", 131606, 826.84, 1280),
            ("program graph-file", 263212, 413.42, 640),
            ("program (banner) | pipe", None, 870.0, None),
            ("static graph-file", 2016, 359.26, 28),
        ]
        self.assertEqual(list(startup.table(rows)), [
            "command                   instructions  ratio  median us  ratio  peak KiB  ratio",
            "/bin/true                       131606  1.000      826.8  1.000      1280  1.000",
            "program graph-file              263212  2.000      413.4  0.500       640  0.500",
            "program (banner) | pipe              -      -      870.0  1.052         -      -",
            "static graph-file                 2016  0.015      359.3  0.434        28  0.022",
        ])

    def test_every_row_has_its_label(self):
        labels = [label for _, label, _ in startup.commands("/d", "/s")]
        self.assertEqual(labels, ["/bin/true", "program graph-file", "program (banner)", "program (banner) | pipe",
                                  "static graph-file", "static (banner)", "static (banner) | pipe"])
        timed_only = [name for name, _, argv in startup.commands("/d", "/s") if argv is None]
        self.assertEqual(timed_only, ["pipe", "static-pipe"])

    def test_size_lines(self):
        self.assertEqual(startup.size_line("dynamic program", 14392, "stripped"),
                         "dynamic program                  14392 bytes stripped")
        self.assertEqual(startup.size_line("x86_64-linux-musl", 14992, "as shipped"),
                         "x86_64-linux-musl                14992 bytes as shipped")
        self.assertEqual(startup.missing_compiler_line("s390x-linux-musl", "s390x-linux-gnu"),
                         "s390x-linux-musl                     - (g++-s390x-linux-gnu is not installed)")


class BuildFiles(unittest.TestCase):
    def test_targets(self):
        table = startup.project.parse_targets(
            "amd64 x86_64-linux-musl x86_64-linux-gnu x86_64-linux-musl x86_64 -fcf-protection 12 deb\n"
            "armhf armv7-linux-musleabihf arm-linux-gnueabihf arm-linux-musleabihf arm - 12 -\n"
            "riscv64 riscv64-linux-musl riscv64-linux-gnu riscv64-linux-musl riscv64 - 13 -\n")
        self.assertEqual(startup.targets(table, 12, "amd64"), [
            ("amd64", "x86_64-linux-musl", "x86_64-linux-gnu", "build/static"),
            ("armhf", "armv7-linux-musleabihf", "arm-linux-gnueabihf", "build/static-armhf"),
        ])
        with self.assertRaises(startup.project.Malformed):
            startup.project.parse_targets("amd64 x86_64-linux-musl\n")

    def test_cache_value(self):
        cache = ("//Path to a program.\nCMAKE_STRIP_FLAGS:STRING=-g\n"
                 "CMAKE_STRIP:FILEPATH=/usr/bin/aarch64-linux-gnu-strip\n")
        self.assertEqual(startup.cache_value(cache, "CMAKE_STRIP:FILEPATH"), "/usr/bin/aarch64-linux-gnu-strip")
        with self.assertRaises(startup.Failed):
            startup.cache_value(cache, "CMAKE_OBJCOPY:FILEPATH")


if __name__ == "__main__":
    unittest.main()

#!/usr/bin/python3
"""Start-up cost of both paths of the program, dynamic and static (musl),
against /bin/true, in one run on one machine: instructions (callgrind), wall
time (hyperfine) and the peak resident memory of the executed image
(bench/peak_rss.cpp). Prints one table with each figure's ratio to
/bin/true, then the size of each executable stripped.

  bench/startup.py [DYNAMIC STATIC]

Without them it builds the release and static presets (the static one
without its tests), measures the two programs they build, and ends with the
size of every static target's executable as shipped.
"""
import glob
import json
import os
import shlex
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "scripts"))
from release_tool import host, project  # noqa: E402

# Wall time drifts on a shared machine, so the commands take turns: ROUNDS
# rounds of RUNS runs each, every round with its own warm-up and a different
# command first, pooled per command.
ROUNDS = 15
RUNS = 20
WARMUP = 5
# The peak resident set is the largest of this many runs.
PEAK_RUNS = 20

HEADER = ("command", "instructions", "ratio", "median us", "ratio", "peak KiB", "ratio")
HEADER_FORMAT = "%-25s %12s %6s %10s %6s %9s %6s"
ROW_FORMAT = "%-25s %12s %6s %10.1f %6s %9s %6s"


class Failed(Exception):
    """A step of the benchmark that went wrong, with what it said."""


def commands(dynamic, static):
    """The rows of the table, in order, as (name, label, argv): argv is None
    for a row of wall time only (the banner written into a pipe), which the
    pipe rounds time under that name."""
    return [
        ("true", "/bin/true", ["/bin/true"]),
        ("one", "program graph-file", [dynamic, "graph-file"]),
        ("banner", "program (banner)", [dynamic]),
        ("pipe", "program (banner) | pipe", None),
        ("static-one", "static graph-file", [static, "graph-file"]),
        ("static-banner", "static (banner)", [static]),
        ("static-pipe", "static (banner) | pipe", None),
    ]


def callgrind_total(text):
    """The instructions that a callgrind output file counts in all: the first
    figure of its summary (or totals) line."""
    for line in text.splitlines():
        key, _, figures = line.partition(":")
        if key in ("summary", "totals") and figures.split():
            return int(figures.split()[0])
    raise Failed("callgrind wrote no summary line")


def hyperfine_times(documents, name):
    """Every run's wall time, in seconds, of the command named NAME in the
    parsed hyperfine JSON exports DOCUMENTS."""
    return [time for document in documents for result in document["results"]
            if result["command"] == name for time in result["times"]]


def median_us(times):
    """The median of TIMES (seconds), in microseconds: of an even count, the
    upper of the two middle ones."""
    if not times:
        raise Failed("hyperfine timed no run of this command")
    return sorted(times)[len(times) // 2] * 1e6


def peak_kib(text):
    """The KiB that the peak_rss program printed on its standard error."""
    try:
        return int(text.strip())
    except ValueError:
        raise Failed(f"peak_rss printed no figure: {text.strip()!r}") from None


def turns(order, rounds):
    """The order of the commands in each of ROUNDS rounds: each round starts
    with the command after the one the round before started with."""
    return [order[i % len(order):] + order[:i % len(order)] for i in range(rounds)]


def ratio(value, base):
    """VALUE as a ratio to BASE, or "-" where there is no VALUE."""
    return "-" if value is None else "%.3f" % (value / base)


def table(rows):
    """The table's lines, its header first, of ROWS: (label, instructions,
    median us, peak KiB), the first one /bin/true's, to which each figure is
    a ratio; the instructions and peak of a row of wall time only are None."""
    yield HEADER_FORMAT % HEADER
    base = None
    for label, instructions, median, peak in rows:
        if base is None:
            base = instructions, median, peak
        yield ROW_FORMAT % (label, "-" if instructions is None else instructions, ratio(instructions, base[0]),
                            median, ratio(median, base[1]), "-" if peak is None else peak, ratio(peak, base[2]))


def size_line(label, size, what):
    """The line of an executable's SIZE in bytes, WHAT it is (stripped, as
    shipped)."""
    return "%-25s %12s bytes %s" % (label, size, what)


def missing_compiler_line(triple, gnu):
    """The line of a target whose cross compiler this machine lacks."""
    return "%-25s %12s (g++-%s is not installed)" % (triple, "-", gnu)


def targets(table, release, machine):
    """The static targets of TABLE that the Debian RELEASE builds on a
    machine of the architecture MACHINE, as (arch, triple, gnu, folder)."""
    return [(target.arch, target.triple, target.gnu, project.static_workflow(target, machine).folder)
            for target in project.buildable(table, release)]


def cache_value(text, entry):
    """The value of ENTRY (NAME:TYPE) in a CMakeCache.txt whose text is TEXT."""
    for line in text.splitlines():
        if line.startswith(entry + "="):
            return line[len(entry) + 1:]
    raise Failed(f"the CMake cache has no {entry}")


def read(path):
    """The text of the file at PATH."""
    with open(path, errors="replace") as stream:
        return stream.read()


def run(argv, **options):
    """Runs ARGV, its output thrown away unless OPTIONS say otherwise; fails
    where it fails."""
    options.setdefault("stdout", subprocess.DEVNULL)
    done = subprocess.run(argv, **options)
    if done.returncode != 0:
        raise Failed(f"{shlex.join(argv)} failed with status {done.returncode}")
    return done


class Bench:
    """One run of the benchmark: its files go in the folder WORK, and PEAK_RSS
    is the built peak_rss program."""

    def __init__(self, work, peak_rss):
        self.work = work
        self.peak_rss = peak_rss

    def instructions(self, argv):
        """Instructions executed by ARGV from exec to exit, ld.so included."""
        out, log = os.path.join(self.work, "cg"), os.path.join(self.work, "cg.log")
        with open(log, "w") as stream:
            try:
                run(["valgrind", "--tool=callgrind", f"--callgrind-out-file={out}"] + argv, stderr=stream)
            except Failed:
                sys.stderr.write(read(log))
                raise
        return callgrind_total(read(out))

    def peak(self, argv):
        """The largest resident high-water mark of ARGV's runs, in KiB."""
        command = [self.peak_rss, shutil.which(argv[0]) or argv[0]] + argv[1:]
        most = 0
        for _ in range(PEAK_RUNS):
            done = subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
            if done.returncode != 0:
                raise Failed(done.stderr.strip() or f"peak_rss failed with status {done.returncode}")
            most = max(most, peak_kib(done.stderr))
        return most

    def timed(self, json_file, named, options=()):
        """Times the NAMED commands, (name, command line), in one hyperfine
        round, exporting its JSON to JSON_FILE in WORK."""
        log = os.path.join(self.work, "hyperfine.log")
        argv = ["hyperfine", "-N", "--warmup", str(WARMUP), "--runs", str(RUNS), "--style", "none",
                *options, "--export-json", os.path.join(self.work, json_file)]
        for name, line in named:
            argv += ["-n", name, line]
        with open(log, "a") as stream:
            try:
                run(argv, stderr=stream)
            except Failed:
                sys.stderr.write(read(log))
                raise

    def medians(self, rows, dynamic, static):
        """The median wall time, in microseconds, of each row's command, by name."""
        order = [(name, shlex.join(argv)) for name, _, argv in rows if argv]
        for number, named in enumerate(turns(order, ROUNDS), 1):
            self.timed(f"null{number}.json", named)
            self.timed(f"pipe{number}.json", [("pipe", shlex.quote(dynamic)), ("static-pipe", shlex.quote(static))],
                       ["--output=pipe"])
        documents = []
        for path in sorted(glob.glob(os.path.join(self.work, "*.json"))):
            with open(path) as stream:
                documents.append(json.load(stream))
        return {name: median_us(hyperfine_times(documents, name)) for name, _, _ in rows}

    def measured(self, rows, medians):
        """Each row's figures, measured as the table asks for them."""
        for name, label, argv in rows:
            if argv is None:
                yield label, None, medians[name], None
            else:
                yield label, self.instructions(argv), medians[name], self.peak(argv)

    def stripped_size(self, strip, executable, *options):
        """The size in bytes of EXECUTABLE stripped by STRIP with OPTIONS."""
        out = os.path.join(self.work, "stripped")
        run([strip, *options, "-o", out, executable])
        return os.stat(out).st_size


def build(folder, configure, environment=None):
    """Configures FOLDER (CONFIGURE: cmake's arguments) and builds its program."""
    run(["cmake", *configure, "-B", folder, "-DBUILD_TESTING=OFF"], env=environment)
    run(["cmake", "--build", folder, "--target", "program"])


def shipped(bench):
    """The lines of each static target's executable as its tarball ships it
    (stripped, without .comment), where this machine has the target's cross
    compiler."""
    for arch, triple, gnu, folder in targets(project.targets(), host.release(), host.arch()):
        folder_here = "build/bench-static"
        if folder != "build/static":
            if not shutil.which(f"{gnu}-g++"):
                yield missing_compiler_line(triple, gnu)
                continue
            folder_here = f"build/bench-static-{arch}"
            build(folder_here, ["--preset", "static-cross"], dict(os.environ, PROGRAM_ARCH=arch))
        strip = cache_value(read(os.path.join(folder_here, "CMakeCache.txt")), "CMAKE_STRIP:FILEPATH")
        size = bench.stripped_size(strip, os.path.join(folder_here, "program"), "--remove-section=.comment")
        yield size_line(triple, size, "as shipped")


def main(argv):
    if len(argv) not in (1, 3):
        print("usage: bench/startup.py [DYNAMIC STATIC]", file=sys.stderr)
        return 1
    os.chdir(os.path.join(os.path.dirname(os.path.realpath(__file__)), ".."))
    for tool in ("valgrind", "hyperfine", "strip"):
        if not shutil.which(tool):
            print(f"bench: {tool} is needed", file=sys.stderr)
            return 1
    try:
        run(["cmake", "--preset", "release"])
        run(["cmake", "--build", "--preset", "release", "--target", "program", "peak_rss"])
        own_builds = len(argv) == 1
        if own_builds:
            # The static preset's own folder builds its tests too; this one needs none.
            build("build/bench-static", ["--preset", "static"])
            argv = argv + ["build/release/program", "build/bench-static/program"]
        for path in argv[1:]:
            if not os.path.isfile(path):
                raise Failed(f"{path}: no such file")
        dynamic, static = (os.path.realpath(path) for path in argv[1:])
        with tempfile.TemporaryDirectory() as work:
            bench = Bench(work, os.path.realpath("build/release/bench/peak_rss"))
            rows = commands(dynamic, static)
            medians = bench.medians(rows, dynamic, static)
            for line in table(bench.measured(rows, medians)):
                print(line, flush=True)
            # The executables as shipped: stripped, as the packages strip them.
            for kind, executable in (("dynamic", dynamic), ("static", static)):
                print(size_line(f"{kind} program", bench.stripped_size("strip", executable), "stripped"), flush=True)
            if own_builds:
                for line in shipped(bench):
                    print(line, flush=True)
    except Failed as failure:
        print(f"bench: {failure}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))

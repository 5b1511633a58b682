// What the executable is made of and what it asks of the system, beyond what
// it writes: the libraries and symbols it takes, the initialisers it carries,
// and the system calls it makes on each path.
#include <climits>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "build.hpp"
#include "elf.hpp"
#include "spawn.hpp"
#include "trace.hpp"

namespace {

using build::program;
const char* const bare = BARE_EXECUTABLE_PATH;

using build::sanitized;
using build::sanitized_reason;
using build::static_build;

bool starts_with(const std::string& s, std::string_view prefix) { return s.rfind(prefix, 0) == 0; }

// `path` with every symbolic link resolved, as the kernel reports it.
std::string real_path(const char* path)
{
    char resolved[PATH_MAX];
    return ::realpath(path, resolved) != nullptr ? resolved : path;
}

// The names that the file calls in `calls` carry, in order, each as "call
// name", but execve's and the empty one of fstatat on a descriptor, with the
// executable's own path `self` (which a start-up may look up) written as "<self>".
std::vector<std::string> named_files(const std::vector<trace::call>& calls, const std::string& self)
{
    std::vector<std::string> out;
    for (const trace::call& c : calls) {
        for (const std::string& s : trace::strings(c)) {
            if (c.name != "execve" && !s.empty()) {
                out.push_back(c.name + " " + (s == self ? "<self>" : s));
            }
        }
    }
    return out;
}

// The names of `named_files`, without their calls, each once.
std::set<std::string> names(const std::vector<trace::call>& calls, const std::string& self)
{
    std::set<std::string> out;
    for (const std::string& entry : named_files(calls, self)) {
        out.insert(entry.substr(entry.find(' ') + 1));
    }
    return out;
}

// Marks that the traces must not show: the bytes of the arguments and of the
// environment, which the program is given and must not pass on.
std::vector<std::string> markers() { return {"graph-7d1f3a.txt", "other-2e9b64", "env-5c08f1"}; }

// Options for a traced run: only a locale that must be loaded from files,
// should anything set one from the environment, and a marked variable.
spawn::options traced_options(std::vector<std::string> args)
{
    spawn::options opt;
    opt.args = std::move(args);
    opt.env = std::vector<std::string>{"LANG=en_US.UTF-8", "PROGRAM_MARKER=" + markers()[2]};
    return opt;
}

// No call reads fd 0 or writes anywhere but fd 1, and no call but execve
// carries any of `marks`. Returns the number of writes.
int expect_no_reads_no_stray_writes(const std::vector<trace::call>& calls,
                                    const std::vector<std::string>& marks)
{
    int writes = 0;
    for (const trace::call& c : calls) {
        const std::string fd = trace::first_argument(c);
        const bool reads = starts_with(c.name, "read") || starts_with(c.name, "pread") ||
                           starts_with(c.name, "recv");
        const bool is_write = starts_with(c.name, "write") || starts_with(c.name, "pwrite") ||
                              starts_with(c.name, "send");
        EXPECT_FALSE(reads && fd == "0") << c.name << "(" << c.text;
        EXPECT_FALSE(is_write && fd != "1") << c.name << "(" << c.text;
        writes += is_write ? 1 : 0;
        for (const std::string& marker : marks) {
            EXPECT_TRUE(c.name == "execve" || c.text.find(marker) == std::string::npos)
                << c.name << "(" << c.text;
        }
    }
    return writes;
}

// Each signal disposition set is SIGPIPE's, ignored (the emulator's log shows
// the signal but not the disposition). Returns how many were set.
int expect_only_sigpipe_ignored(const std::vector<trace::call>& calls)
{
    const char* const ignored = build::emulated ? "SIGPIPE," : "SIGPIPE, {sa_handler=SIG_IGN,";
    int sigactions = 0;
    for (const trace::call& c : calls) {
        if (c.name == "rt_sigaction") {
            ++sigactions;
            EXPECT_TRUE(starts_with(c.text, ignored)) << c.text;
        }
    }
    return sigactions;
}

}  // namespace

// The executable needs no shared library at run time but libc (and, in a
// sanitizer build, the sanitizers' own runtimes); a static one needs none at
// all, and not even a program interpreter to load it.
TEST(Executable, NeedsOnlyLibcOrNothingWhenStatic)
{
    std::set<std::string> needed = elf::needed(program);
    if (static_build) {
        EXPECT_EQ(needed, std::set<std::string>{});
        EXPECT_EQ(elf::program_headers(program).count("INTERP"), 0U);
        return;
    }
    if (sanitized) {
        for (auto it = needed.begin(); it != needed.end();) {
            it = starts_with(*it, "libasan") || starts_with(*it, "libubsan") ? needed.erase(it)
                                                                             : ++it;
        }
    }
    EXPECT_EQ(needed, std::set<std::string>{"libc.so.6"});
}

// Nothing calls the list operations, so none of them is linked in.
TEST(Executable, LeavesOutTheListModule)
{
    EXPECT_EQ(elf::readelf("--syms", program).find("linked_list"), std::string::npos);
}

// The program takes from the C library only what an empty main takes, plus
// puts for the banner and signal for SIGPIPE: no environment lookup, no file
// or locale call, no exit handler, no copy of the path.
TEST(Executable, ImportsOnlyPutsAndSignalBeyondAnEmptyMain)
{
    if (sanitized) {
        GTEST_SKIP() << sanitized_reason;
    }
    if (static_build) {
        GTEST_SKIP() << "a static executable imports nothing; the system-call checks still apply";
    }
    std::set<std::string> expected = elf::imports(bare);
    ASSERT_FALSE(expected.empty()) << "the empty main imports nothing: is it linked statically?";
    expected.insert({"puts", "signal"});
    EXPECT_EQ(elf::imports(program), expected);
}

// Nothing runs before or after main but what runs for an empty main: the
// executable's init tables are the same size as the empty main's. (That no
// module's object file carries one at all is checked with the objects.)
TEST(Executable, HasNoInitialisersOrFinalisersOfItsOwn)
{
    if (sanitized) {
        GTEST_SKIP() << sanitized_reason;
    }
    EXPECT_EQ(elf::init_table_bytes(program), elf::init_table_bytes(bare));
}

// Both paths, traced: the program names no path that the start-up of an
// empty main does not (the loader's cache and the C library, say), reads no
// input, writes nowhere but standard output, sets no signal disposition but
// SIGPIPE ignored on the banner path, and passes neither its arguments' nor
// its environment's bytes to the system.
TEST(SystemCalls, TouchNothingButTheBannersOwn)
{
    if (sanitized) {
        GTEST_SKIP() << sanitized_reason;
    }
    const std::vector<std::string> marks = markers();
    struct row {
        const char* name;
        std::vector<std::string> args;
        bool banner;
    };
    const row rows[] = {
        {"banner, no arguments", {}, true},
        {"banner, two arguments", {marks[0], marks[1]}, true},
        {"one argument", {marks[0]}, false},
    };
    spawn::options opt = traced_options({});
    const std::set<std::string> start_up =
        names(trace::system_calls(bare, opt, "%file").calls, real_path(bare));
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        opt.args = r.args;
        const trace::result all = trace::system_calls(program, opt, "all");
        if (!all.unavailable.empty()) {
            GTEST_SKIP() << all.unavailable;
        }
        ASSERT_FALSE(all.calls.empty());
        if (!build::emulated) {
            EXPECT_EQ(all.calls.front().name, "execve");
        }

        for (const std::string& name :
             names(trace::system_calls(program, opt, "%file").calls, real_path(program))) {
            EXPECT_EQ(start_up.count(name), 1U) << "a path of its own: " << name;
        }
        const int writes = expect_no_reads_no_stray_writes(all.calls, marks);
        const int sigactions = expect_only_sigpipe_ignored(all.calls);
        EXPECT_EQ(sigactions, r.banner ? 1 : 0);
        if (!r.banner) {
            EXPECT_EQ(writes, 0);
        }
    }
}

// With one argument the program makes exactly the system calls of an empty
// main's start-up and exit, in the same order, with the same first arguments
// and the same paths (addresses, results and the executable's own path
// aside): any call of its own, through the C library or made directly, shows.
TEST(SystemCalls, OneArgumentMakesOnlyAnEmptyMainsCalls)
{
    if (sanitized) {
        GTEST_SKIP() << sanitized_reason;
    }
    if (build::emulated && !static_build) {
        GTEST_SKIP() << "under emulation the dynamic loader trims its aligned mappings with as "
                        "many calls as the addresses it is given need, which vary run to run";
    }
    const spawn::options opt = traced_options({markers()[0]});
    struct run {
        std::vector<std::string> shapes;
        std::vector<std::string> paths;
        std::string unavailable;
    };
    const auto traced = [&](const char* path) {
        run r;
        const trace::result all = trace::system_calls(path, opt, "all");
        r.unavailable = all.unavailable;
        for (const trace::call& c : all.calls) {
            r.shapes.push_back(trace::shape(c));
        }
        r.paths = named_files(trace::system_calls(path, opt, "%file").calls, real_path(path));
        return r;
    };
    const run expected = traced(bare);
    if (!expected.unavailable.empty()) {
        GTEST_SKIP() << expected.unavailable;
    }
    const run got = traced(program);
    EXPECT_EQ(got.shapes, expected.shapes);
    EXPECT_EQ(got.paths, expected.paths);
}

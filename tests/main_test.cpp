// Black-box tests of the executable: what it writes and how it ends.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "build.hpp"
#include "spawn.hpp"

namespace {

using build::program;

constexpr std::string_view banner = "===================================\n"
                                    "=======     Usage      ============\n"
                                    "===================================\n"
                                    " ./program graph-file \n"
                                    "===================================\n";

// A name with a newline and bytes that are not UTF-8.
constexpr const char* odd_name = "/odd\nname\xff\xfe";

// A directory holding one of each kind of thing a path can name.
class Paths : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        std::string name = testing::TempDir() + "program-test-XXXXXX";
        ASSERT_NE(::mkdtemp(name.data()), nullptr);
        dir = name;
        std::ofstream(dir + "/graph.txt") << "a b\nb a\n";
        const std::ofstream odd_file(dir + odd_name);
        ASSERT_EQ(::mkdir((dir + "/subdir").c_str(), 0700), 0);
        ASSERT_EQ(::mkfifo((dir + "/fifo").c_str(), 0600), 0);
    }
    static void TearDownTestSuite()
    {
        for (const char* entry : {"/graph.txt", odd_name, "/fifo"}) {
            ::unlink((dir + entry).c_str());
        }
        ::rmdir((dir + "/subdir").c_str());
        ::rmdir(dir.c_str());
    }
    static std::string dir;
};
std::string Paths::dir;

void expect_clean_exit(const spawn::result& r)
{
    EXPECT_FALSE(r.timed_out) << "the run went past its time limit and was killed";
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.err, "");
}

}  // namespace

TEST(Banner, IsTheFiveLinesOf167Bytes) { EXPECT_EQ(banner.size(), 167U); }

// Any argument count but one gets the banner; no argument is looked at.
TEST(Banner, IsWrittenForEveryOtherArgumentCount)
{
    struct row {
        const char* name;
        std::vector<std::string> args;
        bool empty_argv;
    };
    const row rows[] = {
        {"no arguments", {}, false},
        {"an argument vector with no entries", {}, true},
        {"two arguments", {"graph.txt", "other.txt"}, false},
        {"several arguments", {"a", "b", "c", "d", "e", "f"}, false},
        {"thousands of arguments", std::vector<std::string>(5000, "graph.txt"), false},
        {"two empty strings", {"", ""}, false},
    };
    for (const row& r : rows) {
        if (r.empty_argv && build::emulated) {
            continue;
        }
        SCOPED_TRACE(r.name);
        spawn::options opt;
        opt.args = r.args;
        opt.empty_argv = r.empty_argv;
        const spawn::result got = spawn::run(program, opt);
        expect_clean_exit(got);
        EXPECT_EQ(got.out, banner);
    }
    if (build::emulated) {
        GTEST_SKIP() << "under emulation: an empty argument vector cannot reach the program, "
                        "so its row was left out";
    }
}

// One argument: nothing is written, whatever the path names. A FIFO with no
// writer would block an open for reading, so a prompt exit shows that the
// file is never opened.
TEST_F(Paths, OneArgumentWritesNothing)
{
    const std::string paths[] = {
        dir + "/missing.txt",
        "",
        dir + "/graph.txt",
        dir + "/subdir",
        dir + "/fifo",
        dir + odd_name,
        // The longest single argument the kernel passes: 32 pages with its NUL.
        std::string(static_cast<std::size_t>((32 * ::sysconf(_SC_PAGESIZE)) - 1), 'g'),
    };
    for (const std::string& path : paths) {
        SCOPED_TRACE(path.substr(0, 80));
        spawn::options opt;
        opt.args = {path};
        const spawn::result got = spawn::run(program, opt);
        expect_clean_exit(got);
        EXPECT_EQ(got.out, "");
    }
}

namespace {

// One state of the standard streams, the signal dispositions and the environment.
struct hostile_row {
    const char* name;
    spawn::sink out;
    spawn::sink err;
    spawn::source in;
    bool ignore_sigpipe;
    bool empty_env;
    const char* buffering = nullptr;  // run through stdbuf with this option for standard output
};

// Why `r` cannot run in this build or on this machine, or null when it can.
const char* left_out_because(const hostile_row& r)
{
    if (r.out == spawn::sink::device_full && ::access("/dev/full", W_OK) != 0) {
        return "no /dev/full here: its row was left out";
    }
    if (r.buffering != nullptr && build::static_build) {
        return "stdbuf works through the dynamic loader, which a static executable does "
               "without: its rows were left out";
    }
    if (r.buffering != nullptr && build::emulated) {
        return "under emulation stdbuf would preload its library into the emulator, not the "
               "program: its rows were left out";
    }
    return nullptr;
}

// How to start the program, through stdbuf if `r` asks for it, in the state of `r`.
spawn::options hostile_options(const hostile_row& r, bool one_argument)
{
    spawn::options opt;
    if (r.buffering != nullptr) {
        opt.args = {r.buffering, program};
        opt.host_tool = true;
    }
    if (one_argument) {
        opt.args.emplace_back("graph.txt");
    }
    opt.out = r.out;
    opt.err = r.err;
    opt.in = r.in;
    opt.input = "a b\nb a\n";
    opt.ignore_sigpipe = r.ignore_sigpipe;
    if (r.empty_env) {
        opt.env = std::vector<std::string>{};
    } else if (r.buffering != nullptr && build::sanitized) {
        // stdbuf preloads its library ahead of the sanitizer runtime.
        opt.env = std::vector<std::string>{"ASAN_OPTIONS=verify_asan_link_order=0"};
        for (char** e = environ; *e != nullptr; ++e) {
            opt.env->emplace_back(*e);
        }
    }
    return opt;
}

}  // namespace

// Both paths end with status 0 and nothing on standard error whatever state
// the standard streams, the signal dispositions and the environment are in.
// Standard output made unbuffered or line-buffered from outside writes the
// first line at once, so SIGPIPE must be ignored before any byte is written.
TEST(HostileEnvironment, LeavesTheStatusAtZero)
{
    using spawn::sink;
    using spawn::source;
    const hostile_row rows[] = {
        {"stdout is /dev/full", sink::device_full, sink::pipe, source::dev_null, false, false},
        {"fd 1 closed", sink::closed, sink::pipe, source::dev_null, false, false},
        {"fd 1 read-only", sink::read_only, sink::pipe, source::dev_null, false, false},
        {"stdout a broken pipe", sink::broken_pipe, sink::pipe, source::dev_null, false, false},
        {"broken pipe, no SIGPIPE", sink::broken_pipe, sink::pipe, source::dev_null, true, false},
        {"-o0, broken pipe", sink::broken_pipe, sink::pipe, source::dev_null, false, false, "-o0"},
        {"-oL, broken pipe", sink::broken_pipe, sink::pipe, source::dev_null, false, false, "-oL"},
        {"fd 2 closed", sink::pipe, sink::closed, source::dev_null, false, false},
        {"stdin holds data", sink::pipe, sink::pipe, source::pipe_with_data, false, false},
        {"stdin closed", sink::pipe, sink::pipe, source::closed, false, false},
        {"empty environment", sink::pipe, sink::pipe, source::dev_null, false, true},
    };
    std::set<std::string> left_out;
    for (const hostile_row& r : rows) {
        if (const char* const why = left_out_because(r)) {
            left_out.insert(why);
            continue;
        }
        for (const bool one_argument : {false, true}) {
            SCOPED_TRACE(testing::Message()
                         << r.name << (one_argument ? ", one argument" : ", banner"));
            const spawn::options opt = hostile_options(r, one_argument);
            const spawn::result got =
                spawn::run(r.buffering != nullptr ? STDBUF_PATH : program, opt);
            expect_clean_exit(got);
            if (r.out == sink::pipe) {
                EXPECT_EQ(got.out, one_argument ? "" : banner);
            }
            if (r.in == source::pipe_with_data) {
                EXPECT_EQ(got.input_left, opt.input);
            }
        }
    }
    if (!left_out.empty()) {
        std::string why;
        for (const std::string& reason : left_out) {
            why += (why.empty() ? "" : "; ") + reason;
        }
        GTEST_SKIP() << why;
    }
}

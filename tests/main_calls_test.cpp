// main called in process, with the modules it calls replaced by stand-ins
// that record each call: what it passes on, what it leaves alone, and what
// it writes.
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <gtest/gtest.h>

#include "cycledetection.hpp"
#include "effects.hpp"
#include "graph.hpp"

// src/main.cpp, compiled for these tests with main renamed: external by design.
int program_main(int argc, char* argv[]);  // NOLINT(misc-use-internal-linkage)

namespace {

// The calls the stand-ins saw, in order, with what each was given.
struct call {
    std::string operation;
    const void* argument;
};
std::vector<call> calls;
graph* handle_to_return = nullptr;

constexpr std::string_view banner = "===================================\n"
                                    "=======     Usage      ============\n"
                                    "===================================\n"
                                    " ./program graph-file \n"
                                    "===================================\n";

// An argument vector of `count` entries, each at an unreadable address of its
// own, and its terminating null, laid out so that the word after the null
// (where the environment follows in a real process) cannot be read either.
struct guarded_vector {
    std::size_t length = 0;
    void* mapping = nullptr;
    std::size_t strings_length = 0;
    void* strings = nullptr;
    char** argv = nullptr;

    explicit guarded_vector(std::size_t count)
    {
        const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
        const auto pages = [page](std::size_t bytes) { return (bytes + page - 1) / page * page; };
        const std::size_t readable = pages((count + 1) * sizeof(char*));
        length = readable + page;
        mapping =
            ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        strings_length = pages(count + 1);
        strings = ::mmap(nullptr, strings_length, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (mapping == MAP_FAILED || strings == MAP_FAILED ||
            ::mprotect(static_cast<char*>(mapping) + readable, page, PROT_NONE) != 0) {
            throw std::system_error(errno, std::generic_category(), "guarded vector");
        }
        argv = reinterpret_cast<char**>(static_cast<char*>(mapping) + readable) - (count + 1);
        for (std::size_t i = 0; i < count; ++i) {
            argv[i] = static_cast<char*>(strings) + i;
        }
        argv[count] = nullptr;
    }
    guarded_vector(const guarded_vector&) = delete;
    guarded_vector& operator=(const guarded_vector&) = delete;
    ~guarded_vector()
    {
        ::munmap(mapping, length);
        ::munmap(strings, strings_length);
    }
};

// Runs main on `argv` and returns what it wrote, leaving SIGPIPE's disposition
// in this process as it was.
std::string run_main(int argc, char** argv, int& status)
{
    calls.clear();
    const auto previous = std::signal(SIGPIPE, SIG_DFL);
    std::string written = effects::output_of([&] { status = program_main(argc, argv); });
    (void)std::signal(SIGPIPE, previous);
    return written;
}

}  // namespace

graph* read_graph(const char* path) noexcept
{
    calls.push_back({"read_graph", path});
    return handle_to_return;
}

void cycle_detection(const graph* g) noexcept { calls.push_back({"cycle_detection", g}); }

void print_graph(const graph* g) noexcept { calls.push_back({"print_graph", g}); }

// One argument: the path goes to read_graph as the very pointer in the vector,
// unread, and whatever read_graph returns goes to cycle_detection untested;
// nothing else is called or read, and nothing is written.
TEST(MainCalls, OneArgumentReadsThenDetects)
{
    const guarded_vector vector(2);
    const void* const path = vector.argv[1];
    // The stand-in returns a non-const handle, so the pointees stay non-const.
    // cppcheck-suppress constVariable
    graph* const handles[] = {
        nullptr,
        static_cast<graph*>(effects::unreadable_address()),
        // NOLINTNEXTLINE(performance-no-int-to-ptr): a handle made from an integer on purpose
        reinterpret_cast<graph*>(UINTPTR_MAX),
    };
    for (graph* handle : handles) {
        SCOPED_TRACE(testing::Message() << "read_graph returns " << handle);
        handle_to_return = handle;
        int status = -1;
        EXPECT_EQ(run_main(2, vector.argv, status), "");
        EXPECT_EQ(status, 0);
        ASSERT_EQ(calls.size(), 2U);
        EXPECT_EQ(calls[0].operation, "read_graph");
        EXPECT_EQ(calls[0].argument, path);
        EXPECT_EQ(calls[1].operation, "cycle_detection");
        EXPECT_EQ(calls[1].argument, handle);
    }
}

// Any other count: the banner, and no module is called; the vector is not
// read at all, so for the largest counts it may lie at an unreadable address.
TEST(MainCalls, OtherCountsWriteTheBannerAlone)
{
    struct row {
        int count;
        bool laid_out;  // a real vector of `count` entries, else one that cannot be read
    };
    const row rows[] = {
        {0, true}, {1, true}, {3, true}, {100000, true}, {INT_MAX, false}, {-1, false}};
    handle_to_return = nullptr;
    for (const row& r : rows) {
        SCOPED_TRACE(testing::Message() << "count " << r.count);
        const guarded_vector vector(r.laid_out ? static_cast<std::size_t>(r.count) : 0);
        char** const argv =
            r.laid_out ? vector.argv : static_cast<char**>(effects::unreadable_address());
        int status = -1;
        EXPECT_EQ(run_main(r.count, argv, status), banner);
        EXPECT_EQ(status, 0);
        EXPECT_TRUE(calls.empty()) << calls.front().operation;
    }
}

#pragma once

// Runs an executable in a child process with chosen standard streams and
// collects what it wrote and how it ended. Used by the black-box tests.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace spawn {

// Where the child's standard output or standard error goes.
enum class sink : std::uint8_t {
    pipe,         // captured by the parent
    closed,       // the descriptor is not open
    read_only,    // open, but only for reading
    device_full,  // the device on which every write fails with ENOSPC
    broken_pipe,  // a pipe whose read end was closed before the spawn
};

// What the child's standard input is.
enum class source : std::uint8_t {
    dev_null,
    closed,
    pipe_with_data,  // a pipe holding `options::input`, with the writer still open
};

struct options {
    std::vector<std::string> args;  // argv[1] onwards; argv[0] is the executable's path
    bool empty_argv = false;        // pass no argv entries at all, not even argv[0]
    bool host_tool = false;         // a program of this machine: never run under the emulator
    std::vector<std::string> emulator_args;  // for the emulator, ahead of the program, if emulated
    std::optional<std::vector<std::string>> env;  // nullopt: inherit the parent's environment
    source in = source::dev_null;
    std::string input;  // the bytes in the pipe for source::pipe_with_data
    sink out = sink::pipe;
    sink err = sink::pipe;
    bool ignore_sigpipe = false;  // start the child with SIGPIPE ignored instead of default
    // Far past any run's time: one takes tens of milliseconds, under an
    // emulator too, so only a hung child, or a machine loaded past any
    // test's use, meets it.
    std::chrono::milliseconds timeout{60000};
};

struct result {
    std::string out;         // what the child wrote to a captured standard output
    std::string err;         // likewise for standard error
    std::string input_left;  // for source::pipe_with_data, the bytes still unread afterwards
    int exit_status = -1;    // the status of a normal exit, otherwise -1
    int signal = 0;          // the signal that ended the child, otherwise 0
    bool timed_out = false;  // the child was killed for running past the timeout
};

// Runs `path` as described; throws std::system_error if the child cannot be set up.
// When the build has an emulator, a built executable runs under it with its
// argv[0] kept, and an empty argument vector cannot be passed (std::logic_error).
result run(const std::string& path, const options& opt);

}  // namespace spawn

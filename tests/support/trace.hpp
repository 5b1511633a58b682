#pragma once

// Runs an executable under strace and parses the system calls it made.

#include <string>
#include <vector>

#include "spawn.hpp"

namespace trace {

// One system call as strace prints it.
struct call {
    std::string name;  // the system call's name
    std::string text;  // the rest of the line: the arguments, the closing parenthesis, the result
};

struct result {
    std::vector<call> calls;
    std::string unavailable;  // why nothing could be traced here; empty when tracing worked
};

// Runs `path` as `opt` describes, under `strace -f`, and returns the system
// calls that `filter` selects (strace's -e trace= form).
result system_calls(const std::string& path, spawn::options opt, const std::string& filter);

// The first argument of `c`, as strace prints it.
std::string first_argument(const call& c);

// `c` as "name(first argument)" with every address and the bytes of every
// string in that argument masked, and execve's path left out: what stays the
// same from run to run, and between two executables making the same call.
std::string shape(const call& c);

// The string arguments of `c`, with strace's escapes left in place.
std::vector<std::string> strings(const call& c);

}  // namespace trace

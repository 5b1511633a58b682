#pragma once

// Runs an executable under strace, or under emulation with the emulator's log
// of the calls it makes for the program, and parses the system calls made.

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
// calls that `filter` selects: "all", or "%file" for the calls that name a
// file. Under emulation the emulator logs the program's calls in the same
// form (without the execve that started it, and with addresses for most
// arguments that strace decodes); there "%file" selects the calls that pass
// a string, which the emulator shows only for file names.
result system_calls(const std::string& path, spawn::options opt, const std::string& filter);

// The first argument of `c`, as strace prints it.
std::string first_argument(const call& c);

// `c` as "name(first argument)" with every address (a hexadecimal number, or
// a decimal one of six digits or more) and the bytes of every string in that
// argument masked, and execve's path left out: what stays the
// same from run to run, and between two executables making the same call.
std::string shape(const call& c);

// The string arguments of `c`, with strace's escapes left in place.
std::vector<std::string> strings(const call& c);

}  // namespace trace

#pragma once

// Makes a unit's side effects visible to its tests: what it writes to the
// standard streams, and whether it reads through a pointer.

#include <functional>
#include <string>

namespace effects {

// Runs `f` with standard output and standard error sent to a temporary file,
// and returns everything written to either stream.
std::string output_of(const std::function<void()>& f);

// An address inside a mapped page that may not be read: reading through it
// ends the process with SIGSEGV.
void* unreadable_address();

}  // namespace effects

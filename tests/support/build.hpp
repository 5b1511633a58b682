#pragma once

// How the code under test was built, for the checks that cannot apply to every build.

namespace build {

#ifdef PROGRAM_SANITIZED
constexpr bool sanitized = true;
#else
constexpr bool sanitized = false;
#endif
constexpr const char* sanitized_reason =
    "a sanitizer build: its runtimes import, initialise and call far more";

#ifdef PROGRAM_STATIC
constexpr bool static_build = true;
#else
constexpr bool static_build = false;
#endif

// Whether this build must run every check: one that cannot run here for want
// of a tool or a permission fails instead of skipping.
#ifdef PROGRAM_ALL_CHECKS
constexpr bool all_checks = true;
#else
constexpr bool all_checks = false;
#endif

// The emulator and its options that run a built executable, '|'-separated;
// empty when the tests and the program run on this processor.
constexpr const char* emulator = PROGRAM_EMULATOR;
constexpr bool emulated = *emulator != '\0';

#ifdef PROGRAM_PATH
// The program under test.
constexpr const char* program = PROGRAM_PATH;
#endif

}  // namespace build

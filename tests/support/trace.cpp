/*
 * Runs a program under strace, or under the emulator's own tracing, and turns the log into a list
 * of calls, each a name plus the raw text after its opening parenthesis. system_calls picks the
 * tracer, has it write to a scratch file and hands that file to parse once the run has ended. The
 * remaining functions work on that raw text alone, so they need no tracer and can be used in any
 * order.
 */
#include "trace.hpp"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <istream>
#include <regex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "build.hpp"
#include "spawn.hpp"

namespace trace {
namespace {

// A file that is removed when it goes out of scope.
struct scratch_file {
    std::string path;
    scratch_file()
    {
        const char* const dir = std::getenv("TMPDIR");
        // mkstemp replaces the X's in place, so path then holds the real name; the file exists
        // from here on and the tracer opens it by that name.
        path = std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") + "/trace-XXXXXX";
        const int fd = ::mkstemp(path.data());
        if (fd < 0) {
            throw std::runtime_error("mkstemp " + path);
        }
        ::close(fd);
    }
    scratch_file(const scratch_file&) = delete;
    scratch_file& operator=(const scratch_file&) = delete;
    ~scratch_file() { ::unlink(path.c_str()); }
};

// Parses strace's output: "PID name(arguments) = result", where a call that
// another process interrupted is split into "<unfinished ...>" and
// "<... name resumed>" lines, and lines of "+++" or "---" report exits and signals.
std::vector<call> parse(std::istream& in)
{
    constexpr std::string_view unfinished = " <unfinished ...>";
    std::vector<call> calls;
    for (std::string line; std::getline(in, line);) {
        // Drops the PID column. A line of only digits and spaces becomes empty and is skipped
        // below for want of a parenthesis.
        line.erase(0, line.find_first_not_of("0123456789 "));
        if (line.rfind("+++", 0) == 0 || line.rfind("---", 0) == 0) {
            continue;
        }
        if (line.rfind("<... ", 0) == 0) {
            // The resumed half of the last unfinished call.
            const auto rest = line.find("resumed>");
            if (!calls.empty() && rest != std::string::npos) {
                // The 8 is the length of "resumed>". A call cut off as "read(3, <unfinished ...>"
                // has the text "3,", and the rest "<... read resumed>"abc", 8) = 3" makes it
                // "3,"abc", 8) = 3".
                calls.back().text += line.substr(rest + 8);
            }
            continue;
        }
        const auto open = line.find('(');
        if (open == std::string::npos) {
            continue;
        }
        call c{line.substr(0, open), line.substr(open + 1)};
        if (c.text.size() >= unfinished.size() &&
            c.text.compare(c.text.size() - unfinished.size(), unfinished.size(), unfinished) == 0) {
            c.text.resize(c.text.size() - unfinished.size());
        }
        calls.push_back(c);
    }
    return calls;
}

// Nothing traced, and why; a build that must run every check fails instead.
result unavailable(const std::string& why)
{
    if (build::all_checks) {
        throw std::runtime_error(why + ", and this build must run every check");
    }
    result r;
    r.unavailable = why;
    return r;
}

}  // namespace

result system_calls(const std::string& path, spawn::options opt, const std::string& filter)
{
    result r;
    const scratch_file log;
    if (build::emulated) {
        opt.emulator_args = {"-strace", "-D", log.path};
        const spawn::result got = spawn::run(path, opt);
        if (got.timed_out || got.signal != 0) {
            throw std::runtime_error("the emulated run of " + path +
                                     (got.timed_out ? " went past its time limit: " : " failed: ") +
                                     got.err);
        }
        std::ifstream in(log.path);
        for (call& c : parse(in)) {
            // The filter is not passed to the emulator, so it is approximated here: anything but
            // "all" keeps just the calls whose text has a quoted string.
            if (filter == "all" || c.text.find('"') != std::string::npos) {
                r.calls.push_back(std::move(c));
            }
        }
        return r;
    }
    const std::string strace = STRACE_PATH;
    if (strace.empty() || strace.find("NOTFOUND") != std::string::npos) {
        return unavailable("strace is not installed");
    }
    // These go ahead of the program's own arguments, which must follow its path. The large -s
    // keeps strace from cutting strings at its short default length.
    const std::vector<std::string> strace_args = {
        "-f", "-qq", "-s", "1048576", "-e", "trace=" + filter, "-o", log.path, path};
    opt.args.insert(opt.args.begin(), strace_args.begin(), strace_args.end());
    opt.host_tool = true;
    const spawn::result got = spawn::run(strace, opt);
    if (got.exit_status != 0 && got.err.find("ptrace") != std::string::npos) {
        return unavailable("ptrace is not permitted here: " + got.err);
    }
    // strace exits with the status of the program it traces, so a program that itself ends with a
    // nonzero status is an error here too.
    if (got.exit_status != 0 || got.timed_out) {
        throw std::runtime_error("strace " + path +
                                 (got.timed_out ? " went past its time limit: " : " failed: ") +
                                 got.err);
    }
    std::ifstream in(log.path);
    r.calls = parse(in);
    return r;
}

// Up to the first comma or closing parenthesis that is neither in a string nor
// nested in brackets or braces.
std::string first_argument(const call& c)
{
    int depth = 0;
    bool quoted = false;
    for (std::size_t i = 0; i < c.text.size(); ++i) {
        const char ch = c.text[i];
        if (quoted) {
            // Steps over the escaped character, so that \" does not end the string.
            i += ch == '\\' ? 1 : 0;
            quoted = ch != '"';
        } else if (ch == '"') {
            quoted = true;
        } else if (ch == '[' || ch == '{' || ch == '(') {
            ++depth;
        } else if ((ch == ']' || ch == '}' || (ch == ')' && depth > 0))) {
            --depth;
        } else if (depth == 0 && (ch == ',' || ch == ')')) {
            return c.text.substr(0, i);
        }
    }
    return c.text;
}

std::string shape(const call& c)
{
    if (c.name == "execve") {
        return c.name + "(…)";
    }
    // Masks what may differ between runs, so that shapes can be compared: "brk(0x55d0c000)"
    // becomes "brk(…)", while the short descriptor in "write(1)" stays.
    static const std::regex variable(R"(0x[0-9a-f]+|\b[0-9]{6,}\b|"(\\.|[^"\\])*")");
    return c.name + "(" + std::regex_replace(first_argument(c), variable, "…") + ")";
}

std::vector<std::string> strings(const call& c)
{
    std::vector<std::string> out;
    for (std::size_t i = 0; i < c.text.size(); ++i) {
        if (c.text[i] != '"') {
            continue;
        }
        std::string s;
        for (++i; i < c.text.size() && c.text[i] != '"'; ++i) {
            // Copies the backslash and then the character after it, so escapes stay as the tracer
            // printed them.
            if (c.text[i] == '\\' && i + 1 < c.text.size()) {
                s += c.text[i++];
            }
            s += c.text[i];
        }
        out.push_back(s);
    }
    return out;
}

}  // namespace trace

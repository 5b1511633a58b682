#include "trace.hpp"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace trace {
namespace {

// A file that is removed when it goes out of scope.
struct scratch_file {
    std::string path;
    scratch_file()
    {
        const char* const dir = std::getenv("TMPDIR");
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
        line.erase(0, line.find_first_not_of("0123456789 "));
        if (line.rfind("+++", 0) == 0 || line.rfind("---", 0) == 0) {
            continue;
        }
        if (line.rfind("<... ", 0) == 0) {
            // The resumed half of the last unfinished call.
            const auto rest = line.find("resumed>");
            if (!calls.empty() && rest != std::string::npos) {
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

}  // namespace

result system_calls(const std::string& path, spawn::options opt, const std::string& filter)
{
    result r;
    const std::string strace = STRACE_PATH;
    if (strace.empty() || strace.find("NOTFOUND") != std::string::npos) {
        r.unavailable = "strace is not installed";
        return r;
    }
    const scratch_file log;
    const std::vector<std::string> strace_args = {
        "-f", "-qq", "-s", "1048576", "-e", "trace=" + filter, "-o", log.path, path};
    opt.args.insert(opt.args.begin(), strace_args.begin(), strace_args.end());
    const spawn::result got = spawn::run(strace, opt);
    if (got.exit_status != 0 && got.err.find("ptrace") != std::string::npos) {
        r.unavailable = "ptrace is not permitted here: " + got.err;
        return r;
    }
    if (got.exit_status != 0 || got.timed_out) {
        throw std::runtime_error("strace " + path + " failed: " + got.err);
    }
    std::ifstream in(log.path);
    r.calls = parse(in);
    return r;
}

std::string first_argument(const call& c) { return c.text.substr(0, c.text.find_first_of(",)")); }

std::vector<std::string> strings(const call& c)
{
    std::vector<std::string> out;
    for (std::size_t i = 0; i < c.text.size(); ++i) {
        if (c.text[i] != '"') {
            continue;
        }
        std::string s;
        for (++i; i < c.text.size() && c.text[i] != '"'; ++i) {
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

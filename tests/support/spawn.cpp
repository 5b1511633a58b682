#include "spawn.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "build.hpp"

namespace spawn {
namespace {

[[noreturn]] void fail(const char* what)
{
    throw std::system_error(errno, std::generic_category(), what);
}

// A descriptor that closes itself; -1 means none.
struct fd {
    int value = -1;
    fd() = default;
    fd(const fd&) = delete;
    fd& operator=(const fd&) = delete;
    ~fd() { reset(); }
    void reset()
    {
        if (value >= 0) {
            ::close(value);
        }
        value = -1;
    }
};

void make_pipe(fd& read_end, fd& write_end)
{
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) {
        fail("pipe2");
    }
    read_end.value = ends[0];
    write_end.value = ends[1];
}

void open_file(fd& target, const char* path, int flags)
{
    target.value = ::open(path, flags | O_CLOEXEC);
    if (target.value < 0) {
        fail(path);
    }
}

// Prepares the child's end of an output stream in `child`, and the parent's
// reading end in `parent` when the stream is captured.
void prepare_sink(sink s, fd& child, fd& parent)
{
    switch (s) {
    case sink::pipe:
        make_pipe(parent, child);
        break;
    case sink::closed:
        break;
    case sink::read_only:
        open_file(child, "/dev/null", O_RDONLY);
        break;
    case sink::device_full:
        open_file(child, "/dev/full", O_WRONLY);
        break;
    case sink::broken_pipe: {
        fd read_end;
        make_pipe(read_end, child);
        break;
    }
    }
}

std::vector<char*> c_strings(std::vector<std::string>& strings)
{
    std::vector<char*> out;
    out.reserve(strings.size() + 1);
    // cppcheck-suppress constParameterReference ; exec takes mutable strings, from data()
    std::transform(strings.begin(), strings.end(), std::back_inserter(out), [](std::string& s) {
        return s.data();
    });
    out.push_back(nullptr);
    return out;
}

// Appends what one read of `f` gives to `to`; closes `f` at end of file or on an error.
void read_some(fd& f, std::string& to)
{
    char buffer[65536];
    const ssize_t n = ::read(f.value, buffer, sizeof buffer);
    if (n > 0) {
        to.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
        f.reset();
    }
}

// Reads both captured streams until each reaches end of file or the deadline passes.
bool drain(fd& out, fd& err, result& r, std::chrono::steady_clock::time_point deadline)
{
    while (out.value >= 0 || err.value >= 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            return false;
        }
        pollfd fds[2] = {{out.value, POLLIN, 0}, {err.value, POLLIN, 0}};
        if (::poll(fds, 2, static_cast<int>(left.count())) < 0) {
            if (errno == EINTR) {
                continue;
            }
            fail("poll");
        }
        if (fds[0].fd >= 0 && fds[0].revents != 0) {
            read_some(out, r.out);
        }
        if (fds[1].fd >= 0 && fds[1].revents != 0) {
            read_some(err, r.err);
        }
    }
    return true;
}

// Waits for the child, killing it once the deadline has passed.
void reap(pid_t pid, result& r, std::chrono::steady_clock::time_point deadline)
{
    int status = 0;
    bool killed = false;
    for (;;) {
        const pid_t done = ::waitpid(pid, &status, killed ? 0 : WNOHANG);
        if (done == pid) {
            break;
        }
        if (done < 0 && errno != EINTR) {
            fail("waitpid");
        }
        if (!killed && std::chrono::steady_clock::now() >= deadline) {
            killed = true;
            r.timed_out = true;
            ::kill(pid, SIGKILL);
        } else if (!killed) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    if (WIFEXITED(status)) {
        r.exit_status = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        r.signal = WTERMSIG(status);
    }
}

// In the forked child: puts `sources` in place as the standard streams and runs
// `path`. Only async-signal-safe calls are made here.
[[noreturn]] void exec_child(const std::string& path,
                             const options& opt,
                             std::array<int, 3> sources,
                             std::vector<char*>& argv,
                             std::vector<char*>& envp)
{
    // Each source is first moved above 2, where placing one stream cannot
    // overwrite the source of another, and dup2 onto a different number
    // clears close-on-exec.
    for (int& source : sources) {
        if (source < 0) {
            continue;
        }
        source = ::fcntl(source, F_DUPFD_CLOEXEC, 3);
        if (source < 0) {
            ::_exit(127);
        }
    }
    for (std::size_t i = 0; i < sources.size(); ++i) {
        const int target = static_cast<int>(i);
        if (sources[i] < 0) {
            ::close(target);
        } else if (::dup2(sources[i], target) < 0) {
            ::_exit(127);
        }
    }
    if (::signal(SIGPIPE, opt.ignore_sigpipe ? SIG_IGN : SIG_DFL) == SIG_ERR) {
        ::_exit(127);
    }
    if (opt.env) {
        ::execve(path.c_str(), argv.data(), envp.data());
    } else {
        ::execv(path.c_str(), argv.data());
    }
    ::_exit(127);
}

}  // namespace

result run(const std::string& path, const options& opt)
{
    std::vector<std::string> arg_strings;
    std::string exec_path = path;
    if (build::emulated && !opt.host_tool) {
        if (opt.empty_argv) {
            throw std::logic_error("an empty argument vector cannot pass through the emulator");
        }
        std::istringstream emulator(build::emulator);
        for (std::string word; std::getline(emulator, word, '|');) {
            arg_strings.push_back(word);
        }
        exec_path = arg_strings.front();
        arg_strings.insert(arg_strings.end(), opt.emulator_args.begin(), opt.emulator_args.end());
        arg_strings.insert(arg_strings.end(), {"-0", path});
    }
    if (!opt.empty_argv) {
        arg_strings.push_back(path);
        arg_strings.insert(arg_strings.end(), opt.args.begin(), opt.args.end());
    }
    std::vector<char*> argv = c_strings(arg_strings);
    std::vector<std::string> env_strings = opt.env.value_or(std::vector<std::string>{});
    std::vector<char*> envp = c_strings(env_strings);

    fd child_in;
    fd parent_in;
    if (opt.in == source::dev_null) {
        open_file(child_in, "/dev/null", O_RDONLY);
    } else if (opt.in == source::pipe_with_data) {
        make_pipe(child_in, parent_in);
        const auto n = ::write(parent_in.value, opt.input.data(), opt.input.size());
        if (n != static_cast<ssize_t>(opt.input.size())) {
            fail("write to the child's standard input");
        }
    }
    fd child_out;
    fd parent_out;
    fd child_err;
    fd parent_err;
    prepare_sink(opt.out, child_out, parent_out);
    prepare_sink(opt.err, child_err, parent_err);

    const pid_t pid = ::fork();
    if (pid < 0) {
        fail("fork");
    }
    if (pid == 0) {
        exec_child(exec_path, opt, {child_in.value, child_out.value, child_err.value}, argv, envp);
    }

    // Keep a reading end of the input pipe to see afterwards what was left in it.
    fd input_copy;
    if (opt.in == source::pipe_with_data) {
        input_copy.value = ::fcntl(child_in.value, F_DUPFD_CLOEXEC, 0);
    }
    child_in.reset();
    child_out.reset();
    child_err.reset();
    result r;
    const auto deadline = std::chrono::steady_clock::now() + opt.timeout;
    if (!drain(parent_out, parent_err, r, deadline)) {
        r.timed_out = true;
    }
    reap(pid, r, deadline);

    if (opt.in == source::pipe_with_data) {
        // With the writer closed, what the child left unread can be read to its end.
        parent_in.reset();
        char buffer[4096];
        ssize_t n = 0;
        while ((n = ::read(input_copy.value, buffer, sizeof buffer)) > 0) {
            r.input_left.append(buffer, static_cast<std::size_t>(n));
        }
    }
    return r;
}

}  // namespace spawn

// peak_rss COMMAND [ARG...]: runs COMMAND and prints on standard error, in
// KiB, the resident high-water mark of the image it executes, read from /proc
// at its exit stop. The resource-usage figure that a parent can read also
// counts the pages the process held before exec, which for a small program
// outweigh its own.
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

namespace {

// The VmHWM line of /proc/PID/status, in KiB; -1 if there is none.
long peak_kib(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmHWM:", 0) == 0) {
            return std::strtol(line.c_str() + 6, nullptr, 10);
        }
    }
    return -1;
}

[[noreturn]] void fail(const char* what)
{
    std::perror(what);
    std::exit(2);
}

}  // namespace

int main(int argc, char* argv[])
{
    if (argc < 2) {
        (void)std::fputs("usage: peak_rss COMMAND [ARG...]\n", stderr);
        return 2;
    }
    const pid_t pid = ::fork();
    if (pid < 0) {
        fail("fork");
    }
    if (pid == 0) {
        // Stop before exec, so that the parent can ask for the exit stop.
        if (::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0 || ::raise(SIGSTOP) != 0) {
            ::_exit(127);
        }
        ::execv(argv[1], argv + 1);
        ::_exit(127);
    }
    long kib = -1;
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid || !WIFSTOPPED(status) ||
        ::ptrace(PTRACE_SETOPTIONS, pid, nullptr, PTRACE_O_TRACEEXIT | PTRACE_O_TRACEEXEC) != 0) {
        fail("ptrace");
    }
    int deliver = 0;
    for (;;) {
        if (::ptrace(PTRACE_CONT, pid, nullptr, deliver) != 0) {
            fail("ptrace");
        }
        if (::waitpid(pid, &status, 0) != pid) {
            fail("waitpid");
        }
        if (WIFEXITED(status) || WIFSIGNALED(status)) {
            break;
        }
        const int event = status >> 16;
        deliver = event == 0 && WSTOPSIG(status) != SIGTRAP ? WSTOPSIG(status) : 0;
        if (event == PTRACE_EVENT_EXIT) {
            kib = peak_kib(pid);
        }
    }
    if (kib < 0 || !WIFEXITED(status) || WEXITSTATUS(status) == 127) {
        (void)std::fprintf(stderr, "peak_rss: %s did not run to its exit\n", argv[1]);
        return 1;
    }
    (void)std::fprintf(stderr, "%ld\n", kib);
    return 0;
}

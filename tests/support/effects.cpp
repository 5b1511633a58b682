/*
 * Points descriptors 1 and 2 at a temporary file while a callback runs, then reads the file back,
 * and maps a page without access rights for tests of pointer reads. Failed calls that go through
 * check become a std::system_error carrying errno.
 */
#include "effects.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <functional>
#include <string>
#include <system_error>

namespace effects {
namespace {

void check(bool ok, const char* what)
{
    if (!ok) {
        throw std::system_error(errno, std::generic_category(), what);
    }
}

}  // namespace

std::string output_of(const std::function<void()>& f)
{
    std::FILE* const sink = std::tmpfile();
    check(sink != nullptr, "tmpfile");
    // Empties stdio's output buffers first, so that text printed before this call does not land in
    // the capture.
    check(std::fflush(nullptr) == 0, "fflush");
    const int saved_out = ::dup(STDOUT_FILENO);
    const int saved_err = ::dup(STDERR_FILENO);
    check(saved_out >= 0 && saved_err >= 0, "dup");
    check(::dup2(::fileno(sink), STDOUT_FILENO) >= 0, "dup2");
    check(::dup2(::fileno(sink), STDERR_FILENO) >= 0, "dup2");
    f();
    // Buffered text must leave stdio while the descriptors still lead to the sink, but a failure
    // is thrown only once they are restored.
    const bool flushed = std::fflush(nullptr) == 0;
    check(::dup2(saved_out, STDOUT_FILENO) >= 0 && ::dup2(saved_err, STDERR_FILENO) >= 0, "dup2");
    ::close(saved_out);
    ::close(saved_err);
    check(flushed, "fflush");

    std::string written;
    check(std::fseek(sink, 0, SEEK_SET) == 0, "fseek");
    for (int c = std::fgetc(sink); c != EOF; c = std::fgetc(sink)) {
        written.push_back(static_cast<char>(c));
    }
    check(std::fclose(sink) == 0, "fclose");
    return written;
}

void* unreadable_address()
{
    const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    void* const p = ::mmap(nullptr, page, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    check(p != MAP_FAILED, "mmap");
    return static_cast<char*>(p) + (page / 2);
}

}  // namespace effects

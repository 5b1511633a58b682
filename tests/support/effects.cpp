#include "effects.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <system_error>

namespace effects {

std::string output_of(const std::function<void()>& f)
{
    std::FILE* const sink = std::tmpfile();
    if (sink == nullptr) {
        throw std::system_error(errno, std::generic_category(), "tmpfile");
    }
    std::fflush(nullptr);
    const int saved_out = ::dup(STDOUT_FILENO);
    const int saved_err = ::dup(STDERR_FILENO);
    ::dup2(::fileno(sink), STDOUT_FILENO);
    ::dup2(::fileno(sink), STDERR_FILENO);
    f();
    std::fflush(nullptr);
    ::dup2(saved_out, STDOUT_FILENO);
    ::dup2(saved_err, STDERR_FILENO);
    ::close(saved_out);
    ::close(saved_err);

    std::string written;
    std::rewind(sink);
    for (int c = std::fgetc(sink); c != EOF; c = std::fgetc(sink)) {
        written.push_back(static_cast<char>(c));
    }
    std::fclose(sink);
    return written;
}

void* unreadable_address()
{
    const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    void* const p = ::mmap(nullptr, page, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) {
        throw std::system_error(errno, std::generic_category(), "mmap");
    }
    return static_cast<char*>(p) + page / 2;
}

}  // namespace effects

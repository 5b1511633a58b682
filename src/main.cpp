// Entry point: `program graph-file` reads the graph and checks it for cycles;
// any other number of arguments gets the usage banner.
#include <csignal>
#include <cstdio>

#include "cycledetection.hpp"
#include "graph.hpp"

namespace {

// Writes the usage banner to standard output. A failed write is ignored, and
// SIGPIPE is ignored first so that a reader that has gone cannot end the
// process by signal: the exit status stays 0. Not noexcept: puts may unwind
// on thread cancellation, and the terminate guard that noexcept would add
// needs the C++ runtime, which the executable does without.
void show_usage()
{
    constexpr const char* rule = "===================================";
    (void)std::signal(SIGPIPE, SIG_IGN);
    std::puts(rule);
    std::puts("=======     Usage      ============");
    std::puts(rule);
    std::puts(" ./program graph-file ");
    std::puts(rule);
}

}  // namespace

int main(int argc, char* argv[])
{
    if (argc == 2) {
        const graph* const g = read_graph(argv[1]);
        cycle_detection(g);
        return 0;
    }
    show_usage();
    return 0;
}

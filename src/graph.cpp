#include "graph.hpp"

// No graph-file format is defined yet, so no path ever yields a graph; the
// path is not looked at and no file is opened.
graph* read_graph(const char* /*path*/) noexcept { return nullptr; }

// There is never a graph to print; the handle is not read through.
void print_graph(const graph* /*g*/) noexcept {}

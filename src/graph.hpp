#pragma once

// A graph read from a graph file. Callers only ever hold handles to it.
struct graph;

// Returns the graph described by the file at `path`; the null handle means no graph.
[[nodiscard]] graph* read_graph(const char* path) noexcept;

// Writes a readable form of `g`.
void print_graph(const graph* g) noexcept;

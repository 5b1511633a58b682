#include "cycledetection.hpp"

#include "graph.hpp"

// The pass inspects nothing yet: it neither reads through the handle nor writes.
void cycle_detection(const graph* /*g*/) noexcept {}

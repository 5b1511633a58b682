#pragma once

#include "graph.hpp"

// Runs the cycle-detection pass over `g`; the null handle is accepted.
void cycle_detection(const graph* g) noexcept;

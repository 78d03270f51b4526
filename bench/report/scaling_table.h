#pragma once
// What vorn-matrix --threads adds to the report: the thread counts and CPUs in the JSON context,
// and the scaling table, its own section after the summary.

#include <cstdio>
#include <vector>

#include "bench/results/results.h"

namespace vorn::bench {

// `cpus`: thread i's.
void add_scaling_context(const std::vector<int>& counts, const std::vector<int>& cpus);

// The threaded rows that ran, in the plan's order.
void print_scaling(std::FILE* out, const Results& results);

}  // namespace vorn::bench

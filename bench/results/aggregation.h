#pragma once
// After the run: each row's medians and totals over its repetitions, and the ratios between rows
// taken from them, as pure functions of the typed repetitions.

#include <span>
#include <string>
#include <vector>

#include "bench/host/host.h"
#include "bench/model/model_table.h"
#include "bench/results/results.h"
#include "bench/rows/plan.h"

namespace vorn::bench {

// The medians and totals of one row over `repetitions`, in the order they ran.
RowAggregate aggregate_of(std::span<const RowRepetition> repetitions);

// Per kernel in summary order and working set, its best variant's bound over the machine bound; a
// working set where no row of the kernel has a machine bound is left out.
std::vector<ShapeCost> shape_costs_of(const Results& results);

// Every row's result from its repetitions (`repetitions[i]` are those of the plan's row i), with
// the ratios between rows and each single-thread row's model cell.
Results conclude(const Plan& plan, std::span<const std::vector<RowRepetition>> repetitions, const Host& host,
                 const Models& models, std::vector<int> thread_cpus);

}  // namespace vorn::bench

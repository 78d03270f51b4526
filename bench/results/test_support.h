#pragma once
// What the tests of the results, the runner and the reporter build their cases from: the plan of a
// processor of AVX2's level at 12 KiB, whatever this one is, and typed repetitions made by hand.

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "bench/host/host.h"
#include "bench/model/bound_model.h"
#include "bench/results/results.h"
#include "bench/rows/plan.h"

namespace vorn::bench::testing {

inline Host small_host() {
  const std::size_t sizes[] = {kSmallestWorkingSet};
  return {0, 0, kAvx2Level, CacheSizes{}, working_sets_of(sizes, CacheSizes{}), "", {}};
}

// A plan and the host it was made for, which it refers to.
struct TestPlan {
  explicit TestPlan(const std::vector<int>& thread_counts = {}) : plan(host, Calibration{}, thread_counts) {}
  Host host = small_host();
  Plan plan;
};

inline const Row& row_named(const Plan& plan, std::string_view name) {
  for (const Row& row : plan.rows()) {
    if (row.name == name) return row;
  }
  ADD_FAILURE() << "no row " << name;
  return plan.rows().front();
}

// A repetition whose figures per element are `core` core cycles and `tsc` TSC cycles.
inline RowRepetition measured(double core, double tsc, std::string limit = "add chain") {
  RowRepetition r;
  r.figures.core_cycles_per_element = core;
  r.figures.cycles_per_element = tsc;
  r.figures.worst_core_cycles_per_element = core;
  r.figures.worst_cycles_per_element = tsc;
  r.figures.attempts = 1;
  r.limit = std::move(limit);
  return r;
}

// Every row's repetitions: `row`'s are `repetitions`, the others' none.
inline std::vector<std::vector<RowRepetition>> only(const Plan& plan, const Row& row,
                                                    std::vector<RowRepetition> repetitions) {
  std::vector<std::vector<RowRepetition>> all(plan.rows().size());
  all[row.index] = std::move(repetitions);
  return all;
}

}  // namespace vorn::bench::testing

#pragma once
// The order that the summary and every reporter show the rows in: by kernel in the order of the
// kernel table, then by target in the order the matrix times them, then by size; the threaded rows last.

#include <algorithm>
#include <cstddef>
#include <string_view>
#include <tuple>
#include <vector>

#include "bench/results/results.h"
#include "bench/rows/plan.h"

namespace vorn::bench {

// The kernels in the order of the kernel table, each scalar loop just before the first kernel
// timed against it.
std::vector<std::string_view> kernel_order();

// The place of `name` among `names`; their count for a name not among them.
template <class Names>
std::size_t rank_of(const Names& names, std::string_view name) {
  return static_cast<std::size_t>(std::find(names.begin(), names.end(), name) - names.begin());
}

// A row's place in the summary's order.
class SummaryRank {
 public:
  using Rank = std::tuple<std::size_t, std::size_t, std::size_t>;
  // `rows`: every row of the plan, or a result of each, in the plan's order.
  template <class Rows>
  explicit SummaryRank(const Rows& rows) : kernels_(kernel_order()) {
    for (const auto& row : rows) {
      if (rank_of(targets_, row.job->target) == targets_.size()) targets_.push_back(row.job->target);
    }
  }
  // The threaded rows come last, and a run of no row after them.
  Rank operator()(const Row* row) const;

 private:
  std::vector<std::string_view> kernels_;
  std::vector<std::string_view> targets_;
};

// The single-thread rows that ran, in the summary's order.
std::vector<const RowResult*> summary_order(const Results& results);

// Puts the runs in the summary's order; each row's repetitions and aggregates keep theirs.
void order_like_summary(const Plan& plan, std::vector<RowRun>& runs);

}  // namespace vorn::bench

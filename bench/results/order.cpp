/*
 * Ranks a row by its kernel's place, its target's place and its working set, and sorts results and
 * reported runs by that rank. Both sorts take the target order from all the rows, run or not, so a
 * filtered run does not change it.
 */
#include "bench/results/order.h"

#include "bench/model/kernel_table.h"

namespace vorn::bench {

std::vector<std::string_view> kernel_order() {
  std::vector<std::string_view> order;
  auto add = [&order](std::string_view kernel) {
    if (std::find(order.begin(), order.end(), kernel) == order.end()) order.push_back(kernel);
  };
  for (const KernelRow& row : kKernelRows) {
    for (const ScalarRow& scalar : kScalarRows) {
      if (scalar.name == row.partner) add(scalar.name);
    }
    add(row.name());
  }
  // Scalar loops that no kernel has as its partner go last; add() drops those already placed.
  for (const ScalarRow& scalar : kScalarRows) add(scalar.name);
  return order;
}

SummaryRank::Rank SummaryRank::operator()(const Row* row) const {
  // One past the last kernel's place, so these sort after all the table's kernels; their ranks are
  // equal, and the stable sort keeps their order.
  if (!row || row->threaded) return {kernels_.size(), 0, 0};
  const Job& job = *row->job;
  return {rank_of(kernels_, job.kernel), rank_of(targets_, job.target), job.working_set_bytes};
}

std::vector<const RowResult*> summary_order(const Results& results) {
  const SummaryRank rank(results.rows);
  std::vector<const RowResult*> rows;
  for (const RowResult& row : results.rows) {
    // The pointers are into results.rows, which must outlive them unresized.
    if (row.repetitions > 0 && !row.row->threaded) rows.push_back(&row);
  }
  std::stable_sort(rows.begin(), rows.end(),
                   [&](const RowResult* a, const RowResult* b) { return rank(a->row) < rank(b->row); });
  return rows;
}

void order_like_summary(const Plan& plan, std::vector<RowRun>& runs) {
  const SummaryRank rank(plan.rows());
  auto row_of = [&plan](const RowRun& run) { return run.row < plan.rows().size() ? &plan.rows()[run.row] : nullptr; };
  std::stable_sort(runs.begin(), runs.end(),
                   [&](const RowRun& a, const RowRun& b) { return rank(row_of(a)) < rank(row_of(b)); });
}

}  // namespace vorn::bench

/*
 * Gathers each batch of runs that Google Benchmark reports, moving the row and pass out of the
 * counters into fields, and later uses those pass numbers to pick the matching repetitions from
 * the runner's own record.
 */
#include "bench/run/collector.h"

#include <algorithm>

#include "bench/results/counters.h"

namespace vorn::bench {

bool Collector::ReportContext(const Context& context) {
  context_.emplace(context);
  return true;
}

void Collector::ReportRuns(const std::vector<Run>& runs) {
  // Google Benchmark reports one row's runs at a time: its repetitions, then its aggregates.
  const std::size_t first = runs_.size();
  std::optional<std::size_t> row;
  for (const Run& reported : runs) {
    RowRun& kept = runs_.emplace_back();
    kept.run = reported;
    // Read from the kept copy, since the reported runs are const.
    const std::optional<std::size_t> of_run = take_row(kept.run);
    kept.pass = take_pass(kept.run);
    if (!row) row = of_run;
  }
  // The first row found stands for the whole batch, so runs that carry none get it too.
  for (std::size_t i = first; i < runs_.size(); ++i) runs_[i].row = row.value_or(kNoRow);
  if (!runs.empty() && progress_) progress_->reported(runs.front().run_name.function_name);
}

std::vector<std::vector<RowRepetition>> kept_repetitions(const std::vector<std::vector<RowRepetition>>& passes,
                                                         std::span<const RowRun> runs) {
  std::vector<std::vector<std::size_t>> kept(passes.size());
  for (const RowRun& run : runs) {
    // kNoRow is the largest size_t, so it fails the first test, and a run without a pass is
    // skipped.
    if (run.row < passes.size() && run.pass && *run.pass < passes[run.row].size()) kept[run.row].push_back(*run.pass);
  }
  std::vector<std::vector<RowRepetition>> repetitions(passes.size());
  for (std::size_t row = 0; row < passes.size(); ++row) {
    std::sort(kept[row].begin(), kept[row].end());
    for (std::size_t pass : kept[row]) repetitions[row].push_back(passes[row][pass]);
  }
  return repetitions;
}

}  // namespace vorn::bench

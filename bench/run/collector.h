#pragma once
// Where Google Benchmark reports the rows' runs: a reporter that only keeps them, each as a value
// with the plan's row and the runner's pass it came from, for the end of the run to conclude,
// annotate and hand to the reporters that format.

#include <benchmark/benchmark.h>

#include <cstddef>
#include <optional>
#include <span>
#include <vector>

#include "bench/cli/progress.h"
#include "bench/results/results.h"

namespace vorn::bench {

class Collector : public benchmark::BenchmarkReporter {
 public:
  // `progress` (if set) learns of each row as Google Benchmark reports it, once all its
  // repetitions are done.
  explicit Collector(Progress* progress = nullptr) : progress_(progress) {}

  bool ReportContext(const Context& context) override;
  void ReportRuns(const std::vector<Run>& runs) override;

  // The context Google Benchmark reported; null before it did.
  const Context* context() const { return context_ ? &*context_ : nullptr; }
  // Every run in the order reported, without the counters that carried its row and its pass.
  std::vector<RowRun>& runs() { return runs_; }
  const std::vector<RowRun>& runs() const { return runs_; }

 private:
  Progress* progress_;
  std::optional<Context> context_;
  std::vector<RowRun> runs_;
};

// The plan's row of a run of no row: it sorts last and has no result.
inline constexpr std::size_t kNoRow = static_cast<std::size_t>(-1);

// Each row's repetitions in the order they ran, by the plan's rows: of its `passes`, those that a
// run of `runs` names, which are the ones Google Benchmark kept.
std::vector<std::vector<RowRepetition>> kept_repetitions(const std::vector<std::vector<RowRepetition>>& passes,
                                                         std::span<const RowRun> runs);

}  // namespace vorn::bench

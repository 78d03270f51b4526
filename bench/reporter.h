#pragma once
// What vorn-matrix prints and records: the calibration, the JSON context, and the rows, held back
// until the run ends so that every ratio comes from whole medians.

#include <benchmark/benchmark.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bench/matrix.h"

namespace vorn::bench {

// Wraps one of Google Benchmark's reporters: passes the context on at once, keeps the runs, and
// at the end lets `finish` amend them before the wrapped reporter sees them.
class DeferredReporter : public benchmark::BenchmarkReporter {
 public:
  using Finish = std::function<void(std::vector<Run>&)>;
  DeferredReporter(std::unique_ptr<benchmark::BenchmarkReporter> inner, Finish finish);

  bool ReportContext(const Context& context) override;
  void ReportRuns(const std::vector<Run>& runs) override;
  void Finalize() override;

 private:
  std::unique_ptr<benchmark::BenchmarkReporter> inner_;
  Finish finish_;
  std::vector<Run> runs_;
};

// The reporter for --benchmark_out_format=json or console; other formats are left to Google
// Benchmark, without the ratios.
std::unique_ptr<benchmark::BenchmarkReporter> reporter_for_format(const std::string& format);

void print_calibration(const Calibration& c);

// The processor, the pinned CPU, the buffers' offset and the calibration, as context entries.
void add_context(const Matrix& matrix);

// One line per row, from the medians, and how many repetitions stayed unstable.
void print_summary(const Matrix& matrix);

}  // namespace vorn::bench

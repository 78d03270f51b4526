#pragma once
// What vorn-matrix prints and records: the calibration, the JSON context, and the rows, held back
// until the run ends so that every ratio comes from whole medians.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bench/matrix.h"

namespace vorn::bench {

// Wraps one of Google Benchmark's reporters: passes the context on at once, keeps the runs, and
// at the end lets `finish` amend them before the wrapped reporter sees them. Without a wrapped
// reporter it only keeps the runs for `finish`.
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

// Puts the runs in the summary's order; each row's repetitions and aggregates keep theirs.
void order_like_summary(const Matrix& matrix, std::vector<benchmark::BenchmarkReporter::Run>& runs);

// Google Benchmark's console table with the same counters on every row, so that it has one
// header; without `print_context`, Google Benchmark's context is left out: vorn prints its own.
class RowsReporter : public benchmark::ConsoleReporter {
 public:
  RowsReporter(OutputOptions options, bool print_context);
  bool ReportContext(const Context& context) override;
  void ReportRuns(const std::vector<Run>& runs) override;

 private:
  bool print_context_;
};

// The reporter for json or console; nullptr for any other format, left to Google Benchmark.
std::unique_ptr<benchmark::BenchmarkReporter> reporter_for_format(const std::string& format,
                                                                  benchmark::ConsoleReporter::OutputOptions console,
                                                                  bool print_context);

void print_calibration(std::FILE* out, const Calibration& c);

// What the run ran on: the processor and CPU, the level and the variants its dispatchers call,
// the model column's processor, the caches and the working sets.
void print_header(std::FILE* out, const Matrix& matrix, std::string_view version);

// The header's facts and the calibration, as context entries.
void add_context(const Matrix& matrix);

// One line per row, from the medians, grouped by kernel in the order of the kernel table, and
// how many repetitions stayed unstable.
void print_summary(std::FILE* out, const Matrix& matrix);

}  // namespace vorn::bench

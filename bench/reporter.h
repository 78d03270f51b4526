#pragma once
// What vorn-matrix prints and records: the calibration, the JSON context, and the rows, held back
// until the run ends so that every ratio comes from whole medians.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <span>
#include <string_view>
#include <string>
#include <vector>

#include "bench/matrix.h"

namespace vorn::bench {

// Wraps one of Google Benchmark's reporters: passes the context on at once, keeps the runs, and
// at the end lets `finish` amend them before the wrapped reporter sees them. The wrapped reporter
// writes to `out`, or with nullptr to this reporter's own streams; without one, the runs are only
// kept for `finish`. `reported` (if set) learns of each row as Google Benchmark reports it, once
// all its repetitions are done.
class DeferredReporter : public benchmark::BenchmarkReporter {
 public:
  using Finish = std::function<void(std::vector<Run>&)>;
  using Reported = std::function<void(const std::string& row)>;
  DeferredReporter(std::unique_ptr<benchmark::BenchmarkReporter> inner, std::ostream* out, Finish finish,
                   Reported reported);

  bool ReportContext(const Context& context) override;
  void ReportRuns(const std::vector<Run>& runs) override;
  void Finalize() override;

 private:
  std::unique_ptr<benchmark::BenchmarkReporter> inner_;
  std::ostream* out_;
  Finish finish_;
  Reported reported_;
  std::vector<Run> runs_;
};

// Runs nothing: its context is refused, so that Google Benchmark only counts the rows that its
// filter selects (RunSpecifiedBenchmarks' result) and says in its own words why a filter fails.
class SelectionCounter : public benchmark::BenchmarkReporter {
 public:
  bool ReportContext(const Context&) override { return false; }
  void ReportRuns(const std::vector<Run>&) override {}
};

// Puts the runs in the summary's order; each row's repetitions and aggregates keep theirs.
void order_like_summary(const Matrix& matrix, std::vector<benchmark::BenchmarkReporter::Run>& runs);

// Google Benchmark's console table with the counters that every row has as its columns, so that
// it has one header, and after them those of a row's figures that apply to it, as name=value;
// without `print_context`, Google Benchmark's context is left out: vorn prints its own.
class RowsReporter : public benchmark::ConsoleReporter {
 public:
  RowsReporter(OutputOptions options, bool print_context);
  bool ReportContext(const Context& context) override;
  void ReportRuns(const std::vector<Run>& runs) override;

 private:
  bool print_context_;
};

// The reporter for json, console or csv; nullptr for any other format. The JSON carries each
// row's shortfall that `shortfalls` gives.
std::unique_ptr<benchmark::BenchmarkReporter> reporter_for_format(const std::string& format,
                                                                  benchmark::ConsoleReporter::OutputOptions console,
                                                                  bool print_context, ShortfallLookup shortfalls = {});

void print_calibration(std::FILE* out, const Calibration& c);

// What the run ran on: the processor and CPU, the level and the variants its dispatchers call,
// the model column's processor, the caches and the working sets.
void print_header(std::FILE* out, const Matrix& matrix, std::string_view version);

// Summary lines fit a terminal this wide, a row's note moved onto a line of its own where needed.
inline constexpr std::size_t kSummaryWidth = 120;

struct TableColumn {
  std::string_view heading;
  bool left_aligned;
};

// A table whose columns are as wide as their widest cell; an empty row is a blank line. With
// `last_is_note`, the last column is free text, moved onto a line of its own, indented, where the
// row would otherwise be wider than kSummaryWidth.
void print_table(std::FILE* out, std::span<const TableColumn> columns, const std::vector<std::vector<std::string>>& rows,
                 bool last_is_note);

// The header's facts and the calibration, as context entries.
void add_context(const Matrix& matrix);

// One line per row, from the medians, grouped by kernel in the order of the kernel table, and
// how many repetitions stayed unstable.
void print_summary(std::FILE* out, const Matrix& matrix);

// Every kernel with a line on what it does, and the targets and sizes of its rows.
void print_kernels(std::FILE* out, const Matrix& matrix);

}  // namespace vorn::bench

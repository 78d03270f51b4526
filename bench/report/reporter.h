#pragma once
// What vorn-matrix prints and records: the calibration, the JSON context, and the rows, held back
// until the run ends so that every ratio comes from whole medians.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <string>
#include <vector>

#include "bench/host/host.h"
#include "bench/measure/calibrate.h"
#include "bench/model/model_table.h"
#include "bench/report/provenance.h"
#include "bench/results/counters.h"
#include "bench/results/results.h"
#include "bench/rows/loop_places.h"
#include "bench/rows/plan.h"

namespace vorn::bench {

// Wraps one of Google Benchmark's reporters: keeps the context and the runs, each run with the
// plan's row it belongs to, and at the end lets `finish` amend the runs, and add to the context what
// they conclude, before the wrapped reporter sees either. The wrapped reporter
// writes to `out`, or with nullptr to this reporter's own streams; without one, the runs are only
// kept for `finish`. `reported` (if set) learns of each row as Google Benchmark reports it, once
// all its repetitions are done.
class DeferredReporter : public benchmark::BenchmarkReporter {
 public:
  using Finish = std::function<void(std::vector<RowRun>&)>;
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
  std::vector<RowRun> runs_;
  std::optional<Context> context_;
};

// Runs nothing: its context is refused, so that Google Benchmark only counts the rows that its
// filter selects (RunSpecifiedBenchmarks' result) and says in its own words why a filter fails.
class SelectionCounter : public benchmark::BenchmarkReporter {
 public:
  bool ReportContext(const Context&) override { return false; }
  void ReportRuns(const std::vector<Run>&) override {}
};

// Puts the runs in the summary's order; each row's repetitions and aggregates keep theirs.
void order_like_summary(const Plan& plan, std::vector<RowRun>& runs);

// Google Benchmark's console table with a counter that every row has as its column, so that it has
// one header and fits kSummaryWidth, and below each median (or repetition, without aggregates)
// the row's other figures that apply to it, as name=value, and its label; without
// `print_context`, Google Benchmark's context is left out, as vorn prints its own, all but its
// warnings.
class RowsReporter : public benchmark::ConsoleReporter {
 public:
  RowsReporter(OutputOptions options, bool print_context);
  bool ReportContext(const Context& context) override;
  void ReportRuns(const std::vector<Run>& runs) override;

 private:
  bool print_context_;
};

// The texts of the row whose runs are named `run_name` (counters.h), none for a run of no row.
using RowTextLookup = std::function<std::vector<RowText>(const std::string& run_name)>;

// The JSON text with each text that `lookup` gives for a run's row added to the run, where the run
// is one the ratios are put on: a repetition, or the median.
std::string with_row_texts(const std::string& json, const RowTextLookup& lookup);

// Google Benchmark's JSON, with the texts of each run's row.
class RowTextsJsonReporter : public benchmark::JSONReporter {
 public:
  explicit RowTextsJsonReporter(RowTextLookup lookup) : lookup_(std::move(lookup)) {}
  void ReportRuns(const std::vector<Run>& runs) override;

 private:
  RowTextLookup lookup_;
};

// The reporter for json, console or csv; nullptr for any other format. The JSON carries the texts
// that `texts` gives for each row.
std::unique_ptr<benchmark::BenchmarkReporter> reporter_for_format(const std::string& format,
                                                                  benchmark::ConsoleReporter::OutputOptions console,
                                                                  bool print_context, RowTextLookup texts = {});

void print_calibration(std::FILE* out, const Calibration& c);

// What the run ran on: the processor and CPU, the level and the variants its dispatchers call,
// the model column's processor, the caches, the working sets, whether every timed loop starts on a
// line, and what made the run.
void print_header(std::FILE* out, const Host& host, const LoopAlignment& loops, const Models& models,
                  const Provenance& built);

// Summary lines fit a terminal this wide, a row's note moved onto a line of its own where needed:
// 128, so that the table holds the Highway rows' targets (hwy_avx3_dl) beside the widest kernels.
inline constexpr std::size_t kSummaryWidth = 128;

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
void add_context(const Host& host, const LoopAlignment& loops, const Calibration& c, const Models& models,
                 const Provenance& built);

// One line per row, from the medians, grouped by kernel in the order of the kernel table, how
// many repetitions stayed unstable, and the run's conclusions.
void print_summary(std::FILE* out, const Results& results);

// What the rows' medians conclude (the summary's last lines), and which ratios are missing
// because the filter left out the row they are over, as context entries; once, after the run.
void add_findings_context(const Results& results);

// Every kernel with a line on what it does, and the targets and sizes of its rows.
void print_kernels(std::FILE* out, const Plan& plan);

}  // namespace vorn::bench

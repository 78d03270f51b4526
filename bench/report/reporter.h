#pragma once
// What vorn-matrix prints and records: the calibration, the JSON context, the summary, and the
// rows, handed to Google Benchmark's reporters once the run ends so that every ratio comes from
// whole medians. The reporters read the typed results and nothing else.

#include <benchmark/benchmark.h>

#include <cstdio>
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

// A format of the run's output: one of Google Benchmark's reporters, handed the whole run at its
// end, the context and then the annotated runs in their order, which it only formats.
class RunFormat {
 public:
  explicit RunFormat(std::unique_ptr<benchmark::BenchmarkReporter> reporter) : reporter_(std::move(reporter)) {}
  RunFormat(const RunFormat&) = delete;
  RunFormat& operator=(const RunFormat&) = delete;
  virtual ~RunFormat() = default;

  // On `out`, or with nullptr on the reporter's own streams (standard output and error).
  void replay(const benchmark::BenchmarkReporter::Context& context, std::span<const RowRun> runs, std::ostream* out);

 protected:
  // The runs as Google Benchmark's reporter formats them.
  virtual void report(std::span<const RowRun> runs);
  benchmark::BenchmarkReporter& reporter() { return *reporter_; }

 private:
  std::unique_ptr<benchmark::BenchmarkReporter> reporter_;
};

// Google Benchmark's JSON of one run with `texts` added beside its counters, after the line that
// names its kind: its run type, or an aggregate's name; and a bounded run's terms as "bound_terms",
// an array of {term, limit, count_per_element, cost_per_operation, cycles_per_element, sets_bound}.
std::string with_row_texts(const std::string& run_json, std::span<const RowText> texts,
                           const std::optional<RunTerms>& terms = std::nullopt);

// The format for json, console or csv; nullptr for any other. The JSON carries the texts of each
// run beside its counters.
std::unique_ptr<RunFormat> format_for(const std::string& format, benchmark::ConsoleReporter::OutputOptions console,
                                      bool print_context);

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

// One line per row, from the medians, grouped by kernel in the order of the kernel table, the notes
// that many rows share (once, under the table), how many repetitions stayed unstable, and the
// run's conclusions.
void print_summary(std::FILE* out, const Results& results);

// What the rows' medians conclude (the summary's last lines), and which ratios are missing
// because the filter left out the row they are over, as context entries; once, after the run.
void add_findings_context(const Results& results);

// Every kernel with a line on what it does, and the targets and sizes of its rows.
void print_kernels(std::FILE* out, const Plan& plan);

}  // namespace vorn::bench

/*
 * Turns a Matrix's settings, calibration and results into printed text, Google Benchmark context
 * entries and reporter output. The reporters form a chain: DeferredReporter passes the context on
 * at once, gathers the runs as rows finish, lets `finish` amend them in Finalize, and then hands
 * them to the reporter it wraps. The printed summary and order_like_summary both sort with
 * SummaryRank, so the two list rows alike; the rank works on job keys, which the runs carry as
 * their function name. The print functions write through write_text and end in a table or a flush,
 * while add_context fills Google Benchmark's global context and so has to be called before a
 * reporter writes it.
 */
#include "bench/reporter.h"

#include <algorithm>
#include <iterator>
#include <map>
#include <tuple>
#include <ostream>
#include <streambuf>
#include <utility>

#include "bench/kernel_table.h"
#include "bench/text.h"
#include "core/targets.h"
#include "dispatch/features.h"

namespace vorn::bench {
namespace {

// print_summary passes data() to a plain %s, so this has to stay a view of a whole literal, with
// its terminating null.
constexpr std::string_view kAboveMark = "!";

// The columns of the per-row table: the counters that every row has.
constexpr std::string_view kRowColumns[] = {"core_cycles_per_element", "cycles_per_element", "attempts", "unstable"};
// The figures that only some rows have: after the columns, where they apply.
constexpr std::string_view kRowFigures[] = {"core_bound", "efficiency", "speedup", "vorn_speedup", "thread_speedup"};

// Zero or less stands for a ratio that the row does not have and prints as "-"; 1.234 prints as
// "1.23x".
std::string ratio_text(double ratio) {
  return ratio <= 0.0 ? "-" : formatted("%.2fx", ratio);
}

// The format arrives as a variable, so the caller has to see that it takes exactly one double.
// Zero and negative values count as absent, as in ratio_text.
std::string number_text(double value, const char* format) {
  return value <= 0.0 ? "-" : formatted(format, value);
}

// std::to_string writes six decimals, so 1.5 becomes "1.500000" in the context entries.
std::string number(double value) { return std::to_string(value); }

// A star marks a row whose measurement and model disagree by more than the tolerance.
std::string x_model_text(const RowResult& row) {
  // The blank in place of the star keeps the digits of a right-aligned column in line: "1.05x "
  // stands above "1.31x*". The star hangs on the model's reason being set; the ratio is not
  // compared here.
  return ratio_text(row.model.measured_over_model) + (row.model.reason.empty() ? " " : "*");
}

// A mark after an efficiency above 1: a bound that a measurement beats is a wrong bound.
std::string efficiency_text(const RowResult& row) {
  // The mark goes by the unrounded value, so an efficiency of 1.001 prints as "1.00!". It is the
  // same test that counts above_rows in SummaryTotals, which keeps the marks and the total in
  // step.
  return number_text(row.efficiency, "%.2f") + (row.efficiency > 1.0 ? std::string(kAboveMark) : "");
}

// The casts keep the cell to whole numbers: 3 unstable repetitions out of 20 give "3/20".
std::string unstable_text(const RowResult& row) {
  return std::to_string(static_cast<long>(row.unstable)) + "/" + std::to_string(static_cast<long>(row.repetitions));
}

// A loop off its line comes first: the row's figures then depend on where the linker put it; then
// why a row falls short of its bound, then where the model differs.
std::string note_text(const RowResult& row) {
  // An empty optional and an offset of 0 both leave the note without a loop part. An offset of 16
  // gives "loop 16 bytes past a 64-byte line".
  const std::optional<std::size_t> past = row.job->loop_past_line;
  std::string note = past && *past != 0 ? formatted("loop %zu bytes past a 64-byte line", *past) : "";
  // Skips empty parts and puts "; " only between two that have text, so the note has no stray
  // separator and stays empty when nothing applies. print_table relies on that to tell a row
  // without a note.
  auto add = [&note](std::string_view part) {
    if (!part.empty()) note += (note.empty() ? "" : "; ") + std::string(part);
  };
  if (row.shortfall) add(row.shortfall->text);
  add(row.model.reason);
  return note;
}

// One column of the summary: its heading and alignment, and the function that makes its cell. The
// cell is a plain function pointer, so a lambda used here must not capture.
struct SummaryColumn {
  TableColumn column;
  std::string (*cell)(const RowResult& row);
};

// The order here is the printed order, and headings and cells both come from it, so they cannot
// drift apart. The note has to stay last, as print_summary tells print_table to treat the last
// column as free text.
constexpr SummaryColumn kSummaryColumns[] = {
    {{"kernel", true}, [](const RowResult& r) { return r.job->kernel; }},
    {{"target", true}, [](const RowResult& r) { return r.job->target; }},
    {{"size", true}, [](const RowResult& r) { return r.job->size; }},
    {{"core/el", false}, [](const RowResult& r) { return number_text(r.core_cycles_per_element, "%.4f"); }},
    {{"tsc/el", false}, [](const RowResult& r) { return number_text(r.cycles_per_element, "%.4f"); }},
    {{"bound", false}, [](const RowResult& r) { return number_text(r.core_bound, "%.4f"); }},
    {{"eff", false}, efficiency_text},
    {{"limit", true}, [](const RowResult& r) { return r.limit; }},
    {{"speedup", false}, [](const RowResult& r) { return ratio_text(r.speedup); }},
    {{"peer/avx2", false}, [](const RowResult& r) { return ratio_text(r.vorn_speedup); }},
    {{"unstable", false}, unstable_text},
    {{"model", false}, [](const RowResult& r) { return model_text(r.model); }},
    {{"x_model", false}, x_model_text},
    {{"note", true}, note_text},
};

// The kernels in the order of the kernel table, each scalar loop just before the first kernel
// timed against it.
std::vector<std::string_view> kernel_order() {
  // Collects names in order of first appearance; `add` drops repeats, so a scalar loop that
  // partners several kernels keeps its place before the first of them.
  std::vector<std::string_view> order;
  auto add = [&order](std::string_view kernel) {
    if (std::find(order.begin(), order.end(), kernel) == order.end()) order.push_back(kernel);
  };
  for (const KernelRow& row : kKernelRows) {
    // A partner that is not a scalar loop matches nothing here and adds nothing; it takes its
    // place from its own row of the kernel table.
    for (const ScalarRow& scalar : kScalarRows) {
      if (scalar.name == row.partner) add(scalar.name);
    }
    add(row.name());
  }
  // Scalar loops that no kernel names as its partner have not been added yet and go to the end.
  // Without this they would have no rank of their own and print_kernels would leave them out.
  for (const ScalarRow& scalar : kScalarRows) add(scalar.name);
  return order;
}

// Looks among the scalar loops first, then the kernels; a name in neither table gives an empty
// description.
std::string_view kernel_description(std::string_view kernel) {
  for (const ScalarRow& row : kScalarRows) {
    if (row.name == kernel) return row.description;
  }
  for (const KernelRow& row : kKernelRows) {
    if (row.name() == kernel) return row.description;
  }
  return "";
}

// The index of `name`, or names.size() if it is absent. Callers use that value both as "not in the
// list yet" and as a rank behind the known names.
template <class Names>
std::size_t rank_of(const Names& names, std::string_view name) {
  return static_cast<std::size_t>(std::find(names.begin(), names.end(), name) - names.begin());
}

// By kernel, then by target in the order the matrix times them, then by size: the summary's order.
class SummaryRank {
 public:
  // Targets get their rank from their first appearance among the jobs: sse2, avx2, sse2 would give
  // sse2 rank 0 and avx2 rank 1. targets_ and jobs_ refer into the matrix's jobs, so the matrix
  // has to outlive this object and its jobs must stay where they are.
  explicit SummaryRank(const Matrix& matrix) : kernels_(kernel_order()) {
    for (const Job& job : matrix.jobs()) {
      if (rank_of(targets_, job.target) == targets_.size()) targets_.push_back(job.target);
      jobs_.emplace(job.key, &job);
    }
  }
  // Rows that are no job of the matrix come last.
  std::tuple<std::size_t, std::size_t, std::size_t> operator()(const std::string& key) const {
    const auto it = jobs_.find(key);
    // kernels_.size() is one more than the last kernel's index, so unknown keys sort behind the
    // known kernels and tie with one another; a stable sort then leaves them in their given order.
    if (it == jobs_.end()) return {kernels_.size(), 0, 0};
    const Job& job = *it->second;
    // The tuple compares from left to right, so the target matters only within a kernel and the
    // size only within a target. Sizes compare as bytes, since as text "16" would come before "4".
    return {rank_of(kernels_, job.kernel), rank_of(targets_, job.target), job.working_set_bytes};
  }

 private:
  std::vector<std::string_view> kernels_;
  std::vector<std::string_view> targets_;
  std::map<std::string, const Job*> jobs_;
};

// The pointers refer to the matrix's own results, which must not change while the returned order
// is in use. The sort is stable, so rows of equal rank stay in the order of the results.
std::vector<const RowResult*> summary_order(const Matrix& matrix) {
  const SummaryRank rank(matrix);
  std::vector<const RowResult*> rows;
  for (const RowResult& row : matrix.results()) rows.push_back(&row);
  std::stable_sort(rows.begin(), rows.end(),
                   [&](const RowResult* a, const RowResult* b) { return rank(a->job->key) < rank(b->job->key); });
  return rows;
}

// Sums over the rows of the summary, fed one row at a time by print_summary and read by band_text
// and shared_text.
struct SummaryTotals {
  double repetitions = 0.0, unstable = 0.0, retries = 0.0, shared = 0.0, above_bound = 0.0;
  int bounded_rows = 0, above_rows = 0, in_band = 0, above_band = 0;
  std::map<Cause, int> below_band;  // by cause

  void add(const RowResult& row) {
    repetitions += row.repetitions;
    unstable += row.unstable;
    retries += row.retries;
    shared += row.shared;
    above_bound += row.above_bound;
    // The comparisons add 0 or 1. The band includes both its ends, and above_band starts just past
    // kBandHigh, so no row counts in both; above_rows is a separate count with its limit at 1.0.
    // band_text's share presumes that a row without a bound has an efficiency outside the band.
    bounded_rows += row.core_bound > 0.0;
    above_rows += row.efficiency > 1.0;
    in_band += row.efficiency >= kBandLow && row.efficiency <= kBandHigh;
    above_band += row.efficiency > kBandHigh;
    if (row.shortfall) ++below_band[row.shortfall->cause];
  }
};

// How many bounded rows their bound explains, and why the others fall short.
std::string band_text(const SummaryTotals& totals) {
  // The number below the band is the sum of the causes listed, so the two agree: 4 rows of one
  // cause and 2 of another give "6 below" and then both counts. Causes without a row are left out,
  // and the list follows the order of kCauses.
  int below = 0;
  std::string causes;
  for (Cause cause : kCauses) {
    const auto it = totals.below_band.find(cause);
    if (it == totals.below_band.end()) continue;
    below += it->second;
    // cause_name gives a length and a pointer, so the text is printed with %.*s, which does not
    // need a terminating null; the precision has to be an int, hence the cast.
    causes += formatted("%s%d %.*s", causes.empty() ? "" : ", ", it->second, static_cast<int>(cause_name(cause).size()),
                        cause_name(cause).data());
  }
  // The test avoids dividing by zero when no row has a bound. Starting with 100.0 makes the
  // division a floating-point one: 45 of 60 rows give 75%.
  const double share = totals.bounded_rows > 0 ? 100.0 * totals.in_band / totals.bounded_rows : 0.0;
  std::string text = formatted("%d of %d bounded rows in [%.2f, %.2f] (%.0f%%), %d above, %d below", totals.in_band,
                               totals.bounded_rows, kBandLow, kBandHigh, share, totals.above_band, below);
  return below > 0 ? text + ": " + causes : text;
}

std::string shared_text(int cpu, const SummaryTotals& totals) {
  // A single shared repetition in one row is enough for the first sentence; the second claims
  // something of every repetition, so it needs a total of zero.
  if (totals.shared > 0.0) {
    return formatted("CPU %d was shared: %.0f of %.0f repetitions ran with their wall time more than %.0f%% above their "
                     "CPU time or\nwith steal time, and were counted unstable",
                     cpu, totals.shared, totals.repetitions, 100.0 * kShareTolerance);
  }
  return formatted("CPU %d was not shared: every repetition's CPU time kept up with its wall time, without steal time", cpu);
}

std::string level_text(TargetLevel level) { return std::to_string(level) + " (" + target_level_name(level) + ")"; }

std::string variants_text(TargetLevel level) { return target_info(target_of_level(level)).variant_name; }

std::string working_sets_text(const std::vector<WorkingSet>& sets) {
  std::string text;
  for (const WorkingSet& set : sets) text += (text.empty() ? "" : ", ") + set.label + " (" + set.why + ")";
  return text;
}

// A stream buffer that drops what it is given. It sets up no put area, so characters arrive at
// overflow, and returning the character rather than EOF tells the stream that the write succeeded,
// which keeps its state good.
class NullBuffer : public std::streambuf {
 protected:
  int overflow(int c) override { return c; }
};

}  // namespace

// `inner` and `reported` may be empty, but `finish` must hold a function, as Finalize calls it
// without a test. `out` is not owned and has to live until Finalize has returned.
DeferredReporter::DeferredReporter(std::unique_ptr<benchmark::BenchmarkReporter> inner, std::ostream* out,
                                   Finish finish, Reported reported)
    : inner_(std::move(inner)), out_(out), finish_(std::move(finish)), reported_(std::move(reported)) {}

bool DeferredReporter::ReportContext(const Context& context) {
  // Returning false would make Google Benchmark run nothing, which is what SelectionCounter uses;
  // with no wrapped reporter the runs are still wanted for `finish`.
  if (!inner_) return true;
  // The streams are set before the context is passed on, because the wrapped reporter may write
  // while it handles it. With `out` given, its error text goes there as well.
  inner_->SetOutputStream(out_ ? out_ : &GetOutputStream());
  inner_->SetErrorStream(out_ ? out_ : &GetErrorStream());
  return inner_->ReportContext(context);
}

void DeferredReporter::ReportRuns(const std::vector<Run>& runs) {
  // The runs are copied, as the vector belongs to the caller. Nothing reaches the wrapped reporter
  // until Finalize.
  runs_.insert(runs_.end(), runs.begin(), runs.end());
  // The runs of one call belong to one row, so the first gives its name. function_name is the name
  // without the suffixes that Google Benchmark adds, such as the repetitions.
  if (!runs.empty() && reported_) reported_(runs.front().run_name.function_name);
}

void DeferredReporter::Finalize() {
  // `finish` comes first and sees the runs of all rows together, even when there are none or no
  // reporter is wrapped; it may change, reorder or remove them, and what it leaves is what gets
  // reported.
  finish_(runs_);
  if (!inner_) return;
  // An empty list is not passed on, but the wrapped reporter is still finalized, since the JSON
  // reporter closes its document there.
  if (!runs_.empty()) inner_->ReportRuns(runs_);
  inner_->Finalize();
}

// A run finds its job by its function name, which therefore has to equal the job's key; a run that
// matches no job goes to the end.
void order_like_summary(const Matrix& matrix, std::vector<benchmark::BenchmarkReporter::Run>& runs) {
  const SummaryRank rank(matrix);
  std::stable_sort(runs.begin(), runs.end(), [&](const auto& a, const auto& b) {
    return rank(a.run_name.function_name) < rank(b.run_name.function_name);
  });
}

RowsReporter::RowsReporter(OutputOptions options, bool print_context)
    : benchmark::ConsoleReporter(options), print_context_(print_context) {}

bool RowsReporter::ReportContext(const Context& context) {
  if (print_context_) return benchmark::ConsoleReporter::ReportContext(context);
  // Google Benchmark's context also sets up the table; only its text is left out.
  NullBuffer discard;
  std::ostream nowhere(&discard);
  std::ostream& errors = GetErrorStream();
  // Google Benchmark's console reporter writes its context text to the error stream, so swapping
  // that one for the call silences the text while the table's setup goes ahead.
  SetErrorStream(&nowhere);
  const bool ok = benchmark::ConsoleReporter::ReportContext(context);
  // `nowhere` and `discard` end with this function, so the reporter must have its own stream back
  // before the return, or later errors would go to a destroyed stream.
  SetErrorStream(&errors);
  return ok;
}

void RowsReporter::ReportRuns(const std::vector<Run>& runs) {
  // Where there are aggregates, only they: the table stays one line per figure a reader compares.
  const bool aggregated = std::any_of(runs.begin(), runs.end(), [](const Run& r) { return r.run_type == Run::RT_Aggregate; });
  std::vector<Run> fixed;
  // `aggregated` covers the whole call. DeferredReporter hands over all rows at once, so a single
  // aggregate in one row drops the plain runs of every row.
  std::copy_if(runs.begin(), runs.end(), std::back_inserter(fixed),
               [aggregated](const Run& r) { return !aggregated || r.run_type == Run::RT_Aggregate; });
  for (Run& run : fixed) {
    benchmark::UserCounters columns;
    for (std::string_view name : kRowColumns) {
      const auto it = run.counters.find(std::string(name));
      // Giving each run the same set of counters, with 0 where one is missing, keeps the console
      // reporter from starting a new header. UserCounters is a map sorted by name, so the columns
      // print in that order and not in the order of kRowColumns.
      columns[std::string(name)] = it != run.counters.end() ? it->second : benchmark::Counter(0.0);
    }
    std::string figures;
    for (std::string_view name : kRowFigures) {
      const auto it = run.counters.find(std::string(name));
      // A figure that the row lacks is left out rather than shown as 0, which would read as a
      // measurement.
      if (it == run.counters.end()) continue;
      // The blank at the end parts a figure from the next one and from the row's own label:
      // 0.93127 gives "efficiency=0.9313 ".
      figures += formatted("%s=%.4g ", it->first.c_str(), it->second.value);
    }
    // This replaces the counters that the loop above reads, so it has to come after it; the other
    // way round, the figures would be gone.
    run.counters = std::move(columns);
    run.report_label = figures + run.report_label;
  }
  benchmark::ConsoleReporter::ReportRuns(fixed);
}

// `console` and `print_context` matter only to the console format, and `shortfalls` only to JSON.
// The caller has to test for nullptr, the answer to an unknown format.
std::unique_ptr<benchmark::BenchmarkReporter> reporter_for_format(const std::string& format,
                                                                  benchmark::ConsoleReporter::OutputOptions console,
                                                                  bool print_context, ShortfallLookup shortfalls) {
  if (format == "console") return std::make_unique<RowsReporter>(console, print_context);
  if (format == "json") return std::make_unique<ShortfallJsonReporter>(std::move(shortfalls));
  // Google Benchmark keeps its CSV reporter for now, and says it will go.
  BENCHMARK_DISABLE_DEPRECATED_WARNING
  if (format == "csv") return std::make_unique<benchmark::CSVReporter>();
  BENCHMARK_RESTORE_DEPRECATED_WARNING
  return nullptr;
}

void print_calibration(std::FILE* out, const Calibration& c) {
  write_text(out, "Calibration (core cycles; one core cycle is %.3f time-stamp counter cycles at its fastest):\n",
               c.tsc_per_core_cycle);
  // Prints one figure with the loop that measured it, and leaves out figures of zero or less. Name
  // and loop are views, so their lengths are passed along.
  auto line = [out](std::string_view name, double cycles, std::string_view loop) {
    if (cycles > 0.0) {
      write_text(out, "  %-20.*s %7.3f  (%.*s)\n", static_cast<int>(name.size()), name.data(), cycles,
                   static_cast<int>(loop.size()), loop.data());
    }
  };
  for (const LatencySpec& l : latency_specs()) line(l.quantity, c.latency(l.add), l.loop_text);
  // The calibration's terms and kThroughputTerms share one index, so their order has to match here
  // and in add_context.
  for (std::size_t t = 0; t < kTermCount; ++t) line(kThroughputTerms[t].quantity, c.terms[t], kThroughputTerms[t].loop_text);
  for (const SizeBandwidth& b : c.bandwidth) {
    write_text(out, "  bandwidth %-7s bytes/core cycle: read %.2f (16 B) %.2f (32 B), write %.2f (16 B) %.2f (32 B)",
                 size_label(b.bytes).c_str(), b.narrow.read, b.wide.read, b.narrow.write, b.wide.write);
    // The 64-byte figures are printed only where there is a read figure above zero, the same test
    // that add_context uses for its read_64 and write_64 entries.
    if (b.line.read > 0.0) write_text(out, "; 64 B: read %.2f, write %.2f", b.line.read, b.line.write);
    write_text(out, "\n");
  }
  write_text(out, "  every throughput and bandwidth that a bound uses is probed again next to every repetition,\n"
                    "  a store stream in the shape of the variant's pass; the clock is sampled all through the calls\n");
  flush_text(out);
}

void print_header(std::FILE* out, const Matrix& matrix, std::string_view version) {
  const MatrixOptions& o = matrix.options();
  // The strings behind the c_str() calls are temporaries that live until the whole statement ends,
  // so they are still there while write_text formats them.
  write_text(out, "vorn-matrix %.*s on %s, pinned to CPU %d; buffers start %zu bytes past a 64-byte line.\n",
               static_cast<int>(version.size()), version.data(), processor_name().c_str(), o.cpu, o.offset_bytes);
  write_text(out, "Level %s: the dispatchers call the %s variants. Model column: %s.\n",
               level_text(matrix.level()).c_str(), variants_text(matrix.level()).c_str(), matrix.model_source().c_str());
  write_text(out, "Caches of CPU %d: %s. Working sets: %s.\n", o.cpu, cache_text(matrix.caches()).c_str(),
               working_sets_text(matrix.working_sets()).c_str());
  write_text(out, "Timed loops: %s.\n", loop_alignment_text(matrix.loop_alignment()).c_str());
  flush_text(out);
}

// Google Benchmark keeps these entries in a global map and its reporters write them with the
// context, so this has to run before the benchmarks start. Values are strings, so the numbers
// appear quoted in the JSON.
void add_context(const Matrix& matrix) {
  const Calibration& c = matrix.calibration();
  benchmark::AddCustomContext("processor", processor_name());
  benchmark::AddCustomContext("target_level", target_level_name(matrix.level()));
  benchmark::AddCustomContext("target_level_number", std::to_string(matrix.level()));
  benchmark::AddCustomContext("dispatched_variants", variants_text(matrix.level()));
  benchmark::AddCustomContext("cpu", std::to_string(matrix.options().cpu));
  benchmark::AddCustomContext("buffer_offset_bytes", std::to_string(matrix.options().offset_bytes));
  benchmark::AddCustomContext("cache_sizes", cache_text(matrix.caches()));
  benchmark::AddCustomContext("working_sets", working_sets_text(matrix.working_sets()));
  benchmark::AddCustomContext("timed_loops", loop_alignment_text(matrix.loop_alignment()));
  benchmark::AddCustomContext("calibration_unit", "core cycles");
  benchmark::AddCustomContext("model", matrix.model_source());
  benchmark::AddCustomContext("model_table", matrix.options().model_table);
  benchmark::AddCustomContext("calibration_tsc_per_core_cycle", number(c.tsc_per_core_cycle));
  for (const LatencySpec& l : latency_specs()) {
    benchmark::AddCustomContext("calibration_" + std::string(l.quantity), number(c.latency(l.add)));
  }
  for (std::size_t t = 0; t < kTermCount; ++t) {
    benchmark::AddCustomContext("calibration_" + std::string(kThroughputTerms[t].quantity), number(c.terms[t]));
  }
  for (const SizeBandwidth& b : c.bandwidth) {
    // The size label in the prefix keeps the keys of different working sets apart, as a context
    // key can be added only once. The number at the end is the access width in bytes.
    const std::string prefix = "calibration_bandwidth_" + size_label(b.bytes) + "_";
    benchmark::AddCustomContext(prefix + "read_16", number(b.narrow.read));
    benchmark::AddCustomContext(prefix + "read_32", number(b.wide.read));
    benchmark::AddCustomContext(prefix + "write_16", number(b.narrow.write));
    benchmark::AddCustomContext(prefix + "write_32", number(b.wide.write));
    if (b.line.read <= 0.0) continue;
    benchmark::AddCustomContext(prefix + "read_64", number(b.line.read));
    benchmark::AddCustomContext(prefix + "write_64", number(b.line.write));
  }
}

void print_table(std::FILE* out, std::span<const TableColumn> columns, const std::vector<std::vector<std::string>>& rows,
                 bool last_is_note) {
  // The columns that are padded: of the summary's 14 columns the first 13, with the note left out.
  // With `last_is_note` there must be at least one column, or the unsigned subtraction would wrap
  // round.
  const std::size_t padded = last_is_note ? columns.size() - 1 : columns.size();
  std::vector<std::size_t> widths;
  for (const TableColumn& column : columns) widths.push_back(column.heading.size());
  for (const std::vector<std::string>& row : rows) {
    // Widths start from the headings and grow with the cells. The limit `padded` keeps a long note
    // from widening the table, and a row with fewer cells than columns is allowed.
    for (std::size_t c = 0; c < row.size() && c < padded; ++c) widths[c] = std::max(widths[c], row[c].size());
  }
  auto print_row = [&](const std::vector<std::string>& cells) {
    std::string line;
    for (std::size_t c = 0; c < cells.size() && c < padded; ++c) {
      // std::min keeps the unsigned subtraction from wrapping: a width of 6 and a cell of 4 give 2
      // blanks, a cell of 8 would give 0.
      const std::size_t blanks = widths[c] - std::min(widths[c], cells[c].size());
      if (c > 0) line += ' ';
      line += columns[c].left_aligned ? cells[c] + std::string(blanks, ' ') : std::string(blanks, ' ') + cells[c];
    }
    // A row has a note only if it fills all columns; in a shorter row the last cell is an ordinary
    // one and has been printed already.
    const std::string note = last_is_note && cells.size() == columns.size() ? cells.back() : "";
    while (!line.empty() && line.back() == ' ') line.pop_back();
    // The line's length is taken after its trailing blanks are gone, and the 1 is the blank before
    // the note: 100 characters and a note of 19 make 120 and stay on one line, while a note of 20
    // moves below.
    if (note.empty()) {
      write_text(out, "%s\n", line.c_str());
    } else if (line.size() + 1 + note.size() <= kSummaryWidth) {
      write_text(out, "%-*s %s\n", static_cast<int>(line.size()), line.c_str(), note.c_str());
    } else {
      write_text(out, "%s\n  %s\n", line.c_str(), note.c_str());
    }
  };
  // The headings go through print_row like any other row, so they get the same padding, and the
  // last one is placed as a note.
  std::vector<std::string> headings;
  for (const TableColumn& column : columns) headings.emplace_back(column.heading);
  print_row(headings);
  for (const std::vector<std::string>& row : rows) {
    if (row.empty()) {
      write_text(out, "\n");
    } else {
      print_row(row);
    }
  }
}

void print_summary(std::FILE* out, const Matrix& matrix) {
  std::vector<TableColumn> columns;
  for (const SummaryColumn& column : kSummaryColumns) columns.push_back(column.column);
  std::vector<std::vector<std::string>> rows;
  SummaryTotals totals;
  bool any_model = false, modelled = false;  // rows with a model cell, rows that could have one
  const std::string* kernel = nullptr;
  for (const RowResult* row : summary_order(matrix)) {
    // The rows come sorted by kernel, so comparing with the row before is enough to find where a
    // group starts. The empty row prints as a blank line; the null pointer at the start prevents
    // one before the first group.
    if (kernel && *kernel != row->job->kernel) rows.emplace_back();
    kernel = &row->job->kernel;
    // The reference holds only until `rows` grows again, so it is taken anew for each result and
    // filled before the next one.
    std::vector<std::string>& cells = rows.emplace_back();
    for (const SummaryColumn& column : kSummaryColumns) cells.push_back(column.cell(*row));
    totals.add(*row);
    any_model = any_model || row->model.status != ModelStatus::missing;
    modelled = modelled || !row->job->entry_form.empty();
  }
  write_text(out, "\n");
  print_table(out, columns, rows, true);
  write_text(out,
               "\ncore/el and bound: median core cycles per element; tsc/el: the same in time-stamp counter cycles;\n"
               "eff: the median of each repetition's own bound over its own cycles; speedup: over the row's partner;\n"
               "peer/avx2: the peer's cycles over vorn's AVX2 variant's (above 1: vorn is faster);\n"
               "\"(loose)\": the bound is known to be low, see docs/bounds.md\n");
  // The explanation appears only if some row has an entry form, and so could have a model figure,
  // while no row got one. A matrix of rows without entry forms has nothing to explain.
  if (modelled && !any_model) {
    write_text(out, "The model column is empty: %s.\n"
                      "vorn-matrix reads the table llvm-mca makes as vorn is built (not without llvm-mca, nor in a sanitizer\n"
                      "build): beside the program in the build tree, under share/vorn/ in an install.\n",
                 matrix.model_source().c_str());
  }
  write_text(out, "%s\n", band_text(totals).c_str());
  write_text(out, "%d of %d bounded rows above 1.00 (marked %s): a bound that a measurement beats is wrong, not the kernel fast\n",
               totals.above_rows, totals.bounded_rows, kAboveMark.data());
  write_text(out, "%s\n", shared_text(matrix.options().cpu, totals).c_str());
  write_text(out,
               "%.0f of %.0f repetitions unstable (after %.0f retries: their probes disagreed, their chunks ran unevenly, "
               "the CPU was shared,\nor they beat their bound by more than the clock's uncertainty; %.0f did that)\n",
               totals.unstable, totals.repetitions, totals.retries, totals.above_bound);
  flush_text(out);
}

void print_kernels(std::FILE* out, const Matrix& matrix) {
  write_text(out, "vorn-matrix's kernels; each row is named kernel/target/size, the name --benchmark_filter selects by.\n");
  for (std::string_view kernel : kernel_order()) {
    std::vector<std::string_view> targets, sizes;
    for (const Job& job : matrix.jobs()) {
      if (job.kernel != kernel) continue;
      // rank_of equals the list's size just when the name is new, so targets and sizes are listed
      // once, in the order the jobs first use them.
      if (rank_of(targets, job.target) == targets.size()) targets.push_back(job.target);
      if (rank_of(sizes, job.size) == sizes.size()) sizes.push_back(job.size);
    }
    // A kernel that has no job in this matrix is left out.
    if (targets.empty()) continue;
    std::string rows = "targets";
    for (std::string_view target : targets) rows += " " + std::string(target);
    rows += "; sizes";
    for (std::string_view size : sizes) rows += " " + std::string(size);
    // The empty text in the second %-18s puts the targets and sizes under the description.
    write_text(out, "\n  %-18s %s\n  %-18s %s\n", std::string(kernel).c_str(), std::string(kernel_description(kernel)).c_str(),
                 "", rows.c_str());
  }
  write_text(out, "\nTargets: sse2, sse4, avx and avx2 are vorn's dispatched variants and avx512 the one called by name,\n"
                    "scalar its scalar loops; loops are plain loops over float[8] lane arrays and stdsimd is\n"
                    "std::experimental::simd, both built with GCC -O3 -mavx2 -mfma.\n");
}

}  // namespace vorn::bench

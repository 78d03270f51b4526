/*
 * Turns a run's results into what a user reads: console rows, header, calibration, summary table
 * and closing counts, and the JSON with its context entries. A RunFormat owns one Google Benchmark
 * reporter and replays recorded runs through it: the context first, then the runs, then Finalize.
 * For the console, RowsReporter narrows the library's table and moves the other figures to a line
 * below each row. For JSON, the library's text is caught in buffers, made strict and given each
 * row's texts before it reaches the real stream, so the order in which streams are swapped and
 * restored matters. The print functions write straight to a FILE and share the wrapping and table
 * helpers.
 */
#include "bench/report/reporter.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <map>
#include <tuple>
#include <iostream>
#include <ostream>
#include <sstream>
#include <utility>

#include "bench/model/kernel_table.h"
#include "bench/report/conclusions.h"
#include "bench/results/context_keys.h"
#include "bench/report/strict_json.h"
#include "bench/results/counters.h"
#include "bench/results/order.h"
#include "bench/results/shortfall.h"
#include "bench/text.h"
#include "core/targets.h"
#include "dispatch/features.h"

namespace vorn::bench {
namespace {

// Also printed through data() with a plain %s, so it must stay a null-terminated literal.
constexpr std::string_view kAboveMark = "!";
constexpr std::string_view kUnrunMark = "?";
constexpr std::string_view kWarningStart = "***WARNING***";
constexpr std::size_t kContinuationIndent = 4;
constexpr std::size_t kNoteIndent = 2;  // a note on a line of its own, below its row

// The column of the per-row table, a counter that every row has: one, so that the table fits
// kSummaryWidth beside the longest row names.
constexpr double Figures::*kRowColumns[] = {&Figures::core_cycles_per_element};
// The row's other figures, those that apply to it, on an indented line below its median.
constexpr double Figures::*kRowFigures[] = {&Figures::cycles_per_element, &Figures::attempts, &Figures::unstable,
                                            &Figures::core_bound, &Figures::efficiency};
// Kept apart from kRowFigures because these are members of RowResult, and a pointer to member has
// its class in its type.
constexpr double RowResult::*kRowRatios[] = {&RowResult::speedup, &RowResult::vorn_speedup, &RowResult::thread_speedup};

// std::to_string writes a double with six decimals, so 3 becomes "3.000000".
std::string number(double value) { return std::to_string(value); }

// A ratio over a row that did not run shows why it is missing.
std::string partner_ratio_text(double ratio, bool unrun) { return unrun ? std::string(kUnrunMark) : ratio_text(ratio); }

std::string model_figure(const ModelCell& cell) {
  return cell.status == ModelStatus::current ? figure_text(cell.cycles_per_element) : model_text(cell);
}

// `text` in lines of at most kSummaryWidth columns.
void write_wrapped(std::FILE* out, std::string_view text, std::size_t indent) {
  for (const std::string& line : wrapped(text, kSummaryWidth, indent)) write_text(out, "%s\n", line.c_str());
}

// A star marks a row whose measurement and model disagree by more than the tolerance.
std::string x_model_text(const RowResult& row) {
  // A ratio of zero means that nothing was compared, so a reason alone earns no star.
  const bool disagree = row.model.measured_over_model > 0.0 && !row.model.reason.empty();
  // The blank takes the star's place, so that the digits line up in a right-aligned column:
  // "1.20*" above "1.05 ".
  return ratio_text(row.model.measured_over_model) + (disagree ? "*" : " ");
}

// A mark after an efficiency above 1: a bound that a measurement beats is a wrong bound.
std::string efficiency_cell(const RowResult& row) {
  return (row.efficiency > 0.0 ? efficiency_text(row.efficiency) : "-") +
         (row.efficiency > kBeatenEfficiency ? std::string(kAboveMark) : "");
}

// The counts are kept as doubles; the casts drop the decimals, so 1 unstable repetition of 3 reads
// "1/3".
std::string unstable_text(const RowResult& row) {
  return std::to_string(static_cast<long>(row.unstable)) + "/" + std::to_string(static_cast<long>(row.repetitions));
}

// A row's note: its own words, then in one bracket the numbers of the notes it shares with many
// rows, which are said under the table: "[2,3]".
std::string note_cell(std::span<const NotePart> note) {
  // Words and numbers are gathered apart, so the bracket comes last whatever the order of the
  // parts: a shared note 2, the words "short loop" and a shared note 3 give "short loop; [2,3]".
  std::string words, numbers;
  for (const NotePart& part : note) {
    if (part.shared) {
      numbers += (numbers.empty() ? "" : ",") + std::to_string(part.shared);
    } else {
      words += (words.empty() ? "" : "; ") + part.text;
    }
  }
  if (numbers.empty()) return words;
  return words + (words.empty() ? "[" : "; [") + numbers + "]";
}

// A heading with the function that fills its cells. The cell is a plain function pointer, so a
// lambda used here cannot capture anything.
struct SummaryColumn {
  TableColumn column;
  std::string (*cell)(const RowResult& row);
};

// The one place that sets the order of the table: print_summary walks it once for the headings and
// once per row for the cells, so the two cannot drift apart.
constexpr SummaryColumn kSummaryColumns[] = {
    {{"kernel", true}, [](const RowResult& r) { return r.job->kernel; }},
    {{"target", true}, [](const RowResult& r) { return r.job->target; }},
    {{"size", true}, [](const RowResult& r) { return r.job->size; }},
    {{"core/el", false}, [](const RowResult& r) { return figure_text(r.core_cycles_per_element); }},
    {{"bound", false}, [](const RowResult& r) { return figure_text(r.core_bound); }},
    {{"eff", false}, efficiency_cell},
    {{"limit", true}, [](const RowResult& r) { return r.limit; }},
    {{"speedup", false}, [](const RowResult& r) { return partner_ratio_text(r.speedup, r.partner_unrun); }},
    {{"peer/avx2", false}, [](const RowResult& r) { return partner_ratio_text(r.vorn_speedup, r.reference_unrun); }},
    {{"unstable", false}, unstable_text},
    {{"model", false}, [](const RowResult& r) { return model_figure(r.model); }},
    {{"x_model", false}, x_model_text},
};
// Added after all of kSummaryColumns, since print_table treats the last cell as the note.
constexpr TableColumn kNoteColumn = {"note", true};

// Looks among the scalar rows first and then among the kernel rows; a name found in neither gives
// an empty description.
std::string_view kernel_description(std::string_view kernel) {
  for (const ScalarRow& row : kScalarRows) {
    if (row.name == kernel) return row.description;
  }
  for (const KernelRow& row : kKernelRows) {
    if (row.name() == kernel) return row.description;
  }
  return "";
}

// How many bounded rows their bound explains, and why the others fall short.
std::string band_text(const RunTotals& totals) {
  int below = 0;
  std::string causes;
  // Walks kCauses and not the map, so the causes are listed in that order and those without rows
  // are skipped. With 2 rows of one cause and 1 of another, `below` ends at 3 and the text names
  // both counts.
  for (Cause cause : kCauses) {
    const auto it = totals.below_band.find(cause);
    if (it == totals.below_band.end()) continue;
    below += it->second;
    const std::string_view name = cause_name(cause);
    causes += formatted("%s%d %.*s", causes.empty() ? "" : ", ", it->second, static_cast<int>(name.size()), name.data());
  }
  // Without bounded rows the share is 0, which avoids a division by zero.
  const double share = totals.bounded_rows > 0 ? 100.0 * totals.in_band / totals.bounded_rows : 0.0;
  // Each count names its edge: "above" alone would read as above 1.00, which the next line counts.
  std::string text = formatted("%d of %d bounded rows in [%.2f, %.2f] (%.0f%%), %d above %.2f, %d below %.2f",
                               totals.in_band, totals.bounded_rows, kBandLow, kBandHigh, share, totals.above_band,
                               kBandHigh, below, kBandLow);
  return below > 0 ? text + ": " + causes : text;
}

// vorn's bound against llvm-mca's model, over the rows both cover.
std::string score_text(const PredictionScore& s) {
  if (s.rows == 0) return "vorn's bound against llvm-mca's model: no row has both";
  return formatted("vorn's bound against llvm-mca's model, over the %d rows both cover: within %.0f%% of the measured "
                   "time, vorn %d and llvm-mca %d; median |log(measured/predicted)|, vorn %.3f and llvm-mca %.3f",
                   s.rows, 100.0 * kScoreTolerance, s.bound_within, s.model_within, s.bound_log_error,
                   s.model_log_error);
}

constexpr std::string_view kShapeIndent = "  ";

// A line a kernel: what its access shape costs at each working set, as concluded.
void print_shape_costs(std::FILE* out, const Results& results) {
  write_text(out, "\nWhat each access shape costs: its best variant's bound over the machine bound, the same task at\n"
                  "this processor's peak (the least that any variant's bytes, dependencies and divisions allow):\n");
  // The inner loop moves the same iterator on, so each pass of the outer loop consumes one
  // kernel's whole group. Entries of a kernel must therefore stand next to each other; a kernel
  // split in two would get two lines.
  for (auto cost = results.shape_costs.begin(); cost != results.shape_costs.end();) {
    // Refers to the group's first entry and stays valid while `cost` moves on, because the results
    // are not changed here.
    const std::string& kernel = cost->kernel;
    std::string line;
    for (; cost != results.shape_costs.end() && cost->kernel == kernel; ++cost) {
      line += formatted("%s%s %.2f", line.empty() ? "" : ", ", cost->size.c_str(), cost->ratio);
    }
    // Indented under the heading; wrapped() drops leading blanks, so the indent is written apart.
    for (const std::string& part : wrapped(formatted("%s: %s", kernel.c_str(), line.c_str()), kSummaryWidth - kShapeIndent.size(), kContinuationIndent)) {
      write_text(out, "%s%s\n", kShapeIndent.data(), part.c_str());
    }
  }
}

// `steal_missing`: why the steal time could not be read, so that the line does not claim there was none.
std::string shared_text(int cpu, const RunTotals& totals, const std::string& steal_missing) {
  // Three outcomes follow: some repetitions were shared; none was, but the steal time is unknown;
  // or none was and the steal time is known to be nil. Only the last says "without steal time".
  const std::string steal = steal_missing.empty() ? "" : "; steal time unknown: " + steal_missing;
  if (totals.shared > 0.0) {
    return formatted("CPU %d was shared: %.0f of %.0f repetitions ran with their wall time more than %.0f%% above their "
                     "CPU time or with steal time, and were counted unstable%s",
                     cpu, totals.shared, totals.repetitions, 100.0 * kShareTolerance, steal.c_str());
  }
  if (!steal.empty()) {
    return formatted("CPU %d was not time-shared: every repetition's CPU time kept up with its wall time%s", cpu, steal.c_str());
  }
  return formatted("CPU %d was not shared: every repetition's CPU time kept up with its wall time, without steal time", cpu);
}

// The rows whose ratio is missing, as "read_gather/avx2 over read_vector/avx2, ..."; "" when every partner ran.
std::string unrun_partners(const Results& results) {
  std::string text;
  for (const std::string& pair : results.unrun_partners) text += (text.empty() ? "" : ", ") + pair;
  return text;
}

constexpr std::string_view kUnrunWhy = "the row it is over did not run: the filter left it out";

// Google Benchmark's JSON of a run, the line that names its kind: an aggregate's name, or else its run type.
constexpr std::string_view kAggregateNameKey = "\"aggregate_name\":";
// Runs that are aggregates carry this key as well, which is why with_row_texts looks for the
// aggregate's name first.
constexpr std::string_view kRunTypeKey = "\"run_type\":";
constexpr std::string_view kBoundTermsKey = "bound_terms";

// Escapes the two printable characters that would end or alter a JSON string; every other
// character passes through as it is.
std::string json_escaped(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

std::string level_text(TargetLevel level) { return std::to_string(level) + " (" + target_level_name(level) + ")"; }

std::string variants_text(TargetLevel level) { return target_info(target_of_level(level)).variant_name; }

std::string working_sets_text(const std::vector<WorkingSet>& sets) {
  std::string text;
  for (const WorkingSet& set : sets) text += (text.empty() ? "" : ", ") + set.label + " (" + set.why + ")";
  return text;
}

// Each note that many rows share, once, with the number that stands in their notes.
void print_shared_notes(std::FILE* out, const std::vector<SharedNote>& notes) {
  if (notes.empty()) return;
  write_text(out, "\nNotes that many rows share, each said once; its number stands in the note of every row it covers:\n");
  for (std::size_t i = 0; i < notes.size(); ++i) {
    // Numbers start at 1, because in a NotePart a `shared` of 0 means that the part has words of
    // its own.
    const std::string note = formatted("[%zu] %d rows: ", i + 1, notes[i].rows) + notes[i].text;
    for (const std::string& line : wrapped(note, kSummaryWidth - kNoteIndent, kContinuationIndent)) {
      write_text(out, "%*s%s\n", static_cast<int>(kNoteIndent), "", line.c_str());
    }
  }
}

}  // namespace

RowsReporter::RowsReporter(OutputOptions options, bool print_context)
    : benchmark::ConsoleReporter(options), print_context_(print_context) {}

bool RowsReporter::ReportContext(const Context& context) {
  // With the context wanted, the library prints everything itself and nothing is filtered.
  if (print_context_) return benchmark::ConsoleReporter::ReportContext(context);
  // Google Benchmark's context also sets up the table; only its text is left out, all but the
  // warnings that its own tables carry (that its library was built as DEBUG, that the CPU scales).
  std::ostringstream text;
  // A reference to the stream object itself, so it still names the real stream after the reporter
  // has been pointed at the buffer.
  std::ostream& errors = GetErrorStream();
  SetErrorStream(&text);
  const bool ok = benchmark::ConsoleReporter::ReportContext(context);
  // Restored before anything else happens, or the reporter would be left with a pointer to a local
  // buffer that dies on return.
  SetErrorStream(&errors);
  std::istringstream lines(text.str());
  for (std::string line; std::getline(lines, line);) {
    // Each line is judged alone: one that starts with the mark is wrapped and passed on, and the
    // rest of the context is dropped.
    if (line.starts_with(kWarningStart)) {
      for (const std::string& part : wrapped(line, kSummaryWidth, kContinuationIndent)) errors << part << '\n';
    }
  }
  return ok;
}

void RowsReporter::ReportRuns(const std::vector<Run>& runs) {
  // Where there are aggregates, only they: the table stays one line per figure a reader compares.
  const bool aggregated = std::any_of(runs.begin(), runs.end(), [](const Run& r) { return r.run_type == Run::RT_Aggregate; });
  // Taken by value, since the counters and the label are rewritten below while the caller's runs
  // are const.
  for (Run run : runs) {
    if (aggregated && run.run_type != Run::RT_Aggregate) continue;
    benchmark::UserCounters columns;
    for (double Figures::*column : kRowColumns) {
      const std::string name(counter_name(column));
      const auto it = run.counters.find(name);
      // A missing counter is shown as 0 instead of being left out, so that every run has the same
      // column names; in tabular mode the console reporter prints its heading again whenever the
      // names change.
      columns[name] = it != run.counters.end() ? it->second : benchmark::Counter(0.0);
    }
    std::string figures;
    // Looks the figure up by its counter's name and adds nothing when the run lacks it, so a ratio
    // without a partner does not appear as a zero.
    auto add_figure = [&figures, &run](std::string_view name) {
      const auto it = run.counters.find(std::string(name));
      if (it != run.counters.end()) figures += formatted("%s=%.4g ", it->first.c_str(), it->second.value);
    };
    for (double Figures::*figure : kRowFigures) add_figure(counter_name(figure));
    for (double RowResult::*ratio : kRowRatios) add_figure(counter_name(ratio));
    figures += run.report_label;
    // Must follow the add_figure calls, which read the counters that this replaces. The label has
    // moved into `figures` too, and is cleared so that the table does not print it a second time.
    run.counters = std::move(columns);
    run.report_label.clear();
    benchmark::ConsoleReporter::ReportRuns({run});
    // The figures of a median, or of a repetition where there are no aggregates: the others'
    // would only restate them, and the ratios belong to the median.
    if (aggregated && run.aggregate_name != "median") continue;
    // Wraps to two columns less, for the two blanks written before each line.
    for (const std::string& line : wrapped(figures, kSummaryWidth - 2, 2)) GetOutputStream() << "  " << line << '\n';
  }
}

// Without `out`, output and errors go to the standard streams; with it, both go to that one
// stream. If the reporter refuses the context, neither the runs nor Finalize follow.
void RunFormat::replay(const benchmark::BenchmarkReporter::Context& context, std::span<const RowRun> runs,
                       std::ostream* out) {
  reporter_->SetOutputStream(out ? out : &std::cout);
  reporter_->SetErrorStream(out ? out : &std::cerr);
  if (!reporter_->ReportContext(context)) return;
  report(runs);
  reporter_->Finalize();
}

// The plain form: it hands over only Google Benchmark's part of each run, so the row's texts and
// terms are dropped. JsonFormat overrides it to keep them. The reporter is not called at all for
// an empty list.
void RunFormat::report(std::span<const RowRun> runs) {
  std::vector<benchmark::BenchmarkReporter::Run> plain;
  plain.reserve(runs.size());
  for (const RowRun& run : runs) plain.push_back(run.run);
  if (!plain.empty()) reporter_->ReportRuns(plain);
}

namespace {

// A figure that reads back as the same double.
std::string json_number(double value) { return std::isfinite(value) ? formatted("%.17g", value) : "null"; }

// Writes the terms as one array on a single line. "sets_bound" is true for every term of the limit
// that sets the bound, so several can have it. Numbers go through json_number, which writes null
// for an infinity or a NaN.
std::string terms_json(const RunTerms& terms) {
  std::string out = "[";
  for (const TermPart& part : terms.parts) {
    // Longer than the opening bracket means that a term has been written, so a comma is due; no
    // terms give "[]".
    if (out.size() > 1) out += ", ";
    out += "{\"term\": \"" + json_escaped(std::string(part.term)) + "\", \"limit\": \"" +
           json_escaped(std::string(part.limit)) + "\", \"count_per_element\": " + json_number(part.count_per_element) +
           ", \"cost_per_operation\": " + json_number(part.cost_per_operation) +
           ", \"cycles_per_element\": " + json_number(part.cycles_per_element) +
           ", \"sets_bound\": " + (part.limit == terms.limit ? "true" : "false") + "}";
  }
  return out + "]";
}

}  // namespace

// Inserts the texts and the terms as further members of the run's object, right after the line
// that names its kind. It works on the library's layout of one member per line, and returns the
// text unchanged where it finds no such line or nothing is to be added.
std::string with_row_texts(const std::string& run_json, std::span<const RowText> texts,
                           const std::optional<RunTerms>& terms) {
  if (texts.empty() && !terms) return run_json;
  const std::size_t aggregate = run_json.find(kAggregateNameKey);
  const std::size_t named = aggregate != std::string::npos ? aggregate : run_json.find(kRunTypeKey);
  if (named == std::string::npos) return run_json;
  // rfind gives npos when no line break comes before, and npos + 1 wraps to 0.
  const std::size_t line_start = run_json.rfind('\n', named) + 1;  // 0 on the first line
  const std::size_t line_end = run_json.find('\n', named);
  if (line_end == std::string::npos) return run_json;
  // Whatever stands before the key on its line, so that the new members are indented like their
  // neighbours.
  const std::string indent = run_json.substr(line_start, named - line_start);
  std::string added;
  // Each added line ends in a comma, which is valid because it is put between two members: the
  // line that names the kind is not the object's last.
  for (const RowText& text : texts) added += indent + "\"" + std::string(text.name) + "\": \"" + json_escaped(text.text) + "\",\n";
  if (terms) added += indent + "\"" + std::string(kBoundTermsKey) + "\": " + terms_json(*terms) + ",\n";
  // The line break at line_end stays with the first half, so the added text begins on a fresh
  // line.
  return run_json.substr(0, line_end + 1) + added + run_json.substr(line_end + 1);
}

namespace {

// Google Benchmark's JSON reporter, its text made strict on the way out (strict_json.h).
class StrictJsonReporter : public benchmark::JSONReporter {
 public:
  bool ReportContext(const Context& context) override {
    return strictly([&] { return benchmark::JSONReporter::ReportContext(context); });
  }
  void ReportRuns(const std::vector<Run>& runs) override {
    // The library's call returns nothing, so the lambda supplies the bool that strictly() expects
    // and the result goes unused here.
    strictly([&] {
      benchmark::JSONReporter::ReportRuns(runs);
      return true;
    });
  }

 private:
  // Runs `write` with the output stream replaced by a buffer, puts the stream back and sends the
  // corrected text to it. When JsonFormat reports a run, the stream found here is already that
  // format's own buffer, so a run's text is made strict first and gets its row's texts afterwards.
  template <class Write>
  bool strictly(Write write) {
    std::ostream& out = GetOutputStream();
    std::ostringstream buffer;
    SetOutputStream(&buffer);
    const bool written = write();
    SetOutputStream(&out);
    out << strict_json(buffer.str());
    return written;
  }
};

// Google Benchmark's JSON, each run with the texts of its row.
class JsonFormat : public RunFormat {
 public:
  JsonFormat() : RunFormat(std::make_unique<StrictJsonReporter>()) {}

 protected:
  // One run at a time: Google Benchmark's JSON reporter writes the same text for runs handed over
  // one by one as for all at once.
  void report(std::span<const RowRun> runs) override {
    // Fetched once, before the first swap; inside the loop GetOutputStream would name whichever
    // buffer was set last.
    std::ostream& out = reporter().GetOutputStream();
    for (const RowRun& run : runs) {
      std::ostringstream buffer;
      reporter().SetOutputStream(&buffer);
      reporter().ReportRuns({run.run});
      // Put back in every round, so that the reporter does not keep a pointer to a buffer that
      // ends with it and Finalize later writes its closing text to the real stream.
      reporter().SetOutputStream(&out);
      // These additions come after strict_json has run, so they have to be valid JSON by
      // themselves; json_escaped and json_number see to that.
      out << with_row_texts(buffer.str(), run.texts, run.terms);
    }
  }
};

}  // namespace

// Returns null for a name other than console, json and csv, which the caller has to check.
// `console` and `print_context` matter to the console format alone.
std::unique_ptr<RunFormat> format_for(const std::string& format, benchmark::ConsoleReporter::OutputOptions console,
                                      bool print_context) {
  if (format == "console") return std::make_unique<RunFormat>(std::make_unique<RowsReporter>(console, print_context));
  if (format == "json") return std::make_unique<JsonFormat>();
  // Google Benchmark keeps its CSV reporter for now, and says it will go.
  BENCHMARK_DISABLE_DEPRECATED_WARNING
  if (format == "csv") return std::make_unique<RunFormat>(std::make_unique<benchmark::CSVReporter>());
  BENCHMARK_RESTORE_DEPRECATED_WARNING
  return nullptr;
}

void print_calibration(std::FILE* out, const Calibration& c) {
  write_text(out, "Calibration (core cycles; one core cycle is %.3f time-stamp counter cycles at its fastest):\n",
               c.tsc_per_core_cycle);
  auto line = [out](std::string_view name, double cycles, std::string_view loop) {
    // A figure of zero or less gets no line at all.
    if (cycles > 0.0) {
      write_text(out, "  %-20.*s %7.3f  (%.*s)\n", static_cast<int>(name.size()), name.data(), cycles,
                   static_cast<int>(loop.size()), loop.data());
    }
  };
  for (const LatencyLoop& l : latency_loops()) line(l.quantity, c.latency(l.latency), l.loop_text);
  for (std::size_t t = 0; t < kTermCount; ++t) line(kBoundTerms[t].quantity, c.terms[t], kBoundTerms[t].loop_text);
  if (!c.bandwidth.empty()) write_text(out, "  bandwidth in bytes per core cycle, by the bytes of each access:\n");
  for (const SizeBandwidth& b : c.bandwidth) {
    // The read figure decides for both directions: where it is zero, the 64-byte column is left
    // out of the write half as well.
    const bool line = b.line.read > 0.0;
    auto direction = [line](const char* name, double narrow, double wide, double whole) {
      return formatted("%s %.2f (16 B) %.2f (32 B)", name, narrow, wide) + (line ? formatted(" %.2f (64 B)", whole) : "");
    };
    write_text(out, "  bandwidth %-7s %s, %s\n", size_label(b.bytes).c_str(),
               direction("read", b.narrow.read, b.wide.read, b.line.read).c_str(),
               direction("write", b.narrow.write, b.wide.write, b.line.write).c_str());
  }
  write_text(out, "  every throughput and bandwidth that a bound uses is probed again next to every repetition,\n"
                    "  a store stream in the shape of the variant's pass; the clock is sampled all through the calls\n");
  flush_text(out);
}

void print_header(std::FILE* out, const Host& host, const LoopAlignment& loops, const Models& models,
                  const Provenance& built) {
  const std::string lines[] = {
      formatted("vorn-matrix %s on %s, pinned to CPU %d; buffers start %zu bytes past a 64-byte line.",
                built.version.c_str(), processor_name().c_str(), host.cpu, host.offset_bytes),
      formatted("Level %s: the dispatchers call the %s variants.", level_text(host.level).c_str(),
                variants_text(host.level).c_str()),
      "Model column: " + models.source + ".",
      formatted("Caches of CPU %d: %s.", host.cpu, cache_text(host.caches).c_str()),
      "Working sets: " + working_sets_text(host.sets) + ".",
      "Timed loops: " + loop_alignment_text(loops) + ".",
      highway_text(host.highway) + ".",
      provenance_line(built),
  };
  // Each fact is a paragraph of its own, whose further lines are indented to show where the next
  // one begins.
  for (const std::string& line : lines) write_wrapped(out, line, kContinuationIndent);
  flush_text(out);
}

void add_context(const Host& host, const LoopAlignment& loops, const Calibration& c, const Models& models,
                 const Provenance& built) {
  for (const auto& [key, text] : provenance_context(built)) add_context_entry(key, text);
  add_context_entry(ContextKey::processor, processor_name());
  add_context_entry(ContextKey::target_level, target_level_name(host.level));
  add_context_entry(ContextKey::target_level_number, std::to_string(host.level));
  add_context_entry(ContextKey::dispatched_variants, variants_text(host.level));
  add_context_entry(ContextKey::cpu, std::to_string(host.cpu));
  // A narrower filter changes what ran before each row on the core and in the caches, and so its times.
  add_context_entry(ContextKey::benchmark_filter, benchmark::GetBenchmarkFilter());
  add_context_entry(ContextKey::buffer_offset_bytes, std::to_string(host.offset_bytes));
  add_context_entry(ContextKey::cache_sizes, cache_text(host.caches));
  add_context_entry(ContextKey::working_sets, working_sets_text(host.sets));
  add_context_entry(ContextKey::timed_loops, loop_alignment_text(loops));
  add_context_entry(ContextKey::highway, highway_text(host.highway));
  add_context_entry(ContextKey::calibration_unit, "core cycles");
  add_context_entry(ContextKey::model, models.source);
  add_context_entry(ContextKey::model_table, models.path);
  add_context_entry(ContextKey::calibration_tsc_per_core_cycle, number(c.tsc_per_core_cycle));
  for (const LatencyLoop& l : latency_loops()) {
    add_context_entry(context_key(ContextKey::calibration, l.quantity), number(c.latency(l.latency)));
  }
  for (std::size_t t = 0; t < kTermCount; ++t) {
    // Only throughput terms become entries here, whereas print_calibration lists every term with a
    // positive figure.
    if (kBoundTerms[t].cost != Cost::throughput) continue;
    add_context_entry(context_key(ContextKey::calibration, kBoundTerms[t].quantity), number(c.terms[t]));
  }
  for (const SizeBandwidth& b : c.bandwidth) {
    // Builds the common start of the keys for one working set; the endings give the direction and
    // the bytes of each access, so "read_16" is the 16-byte read figure.
    const std::string prefix = context_key(ContextKey::calibration_bandwidth, size_label(b.bytes) + "_");
    add_context_entry(prefix + "read_16", number(b.narrow.read));
    add_context_entry(prefix + "read_32", number(b.wide.read));
    add_context_entry(prefix + "write_16", number(b.narrow.write));
    add_context_entry(prefix + "write_32", number(b.wide.write));
    // The same test as in print_calibration: without a 64-byte read figure neither 64-byte key is
    // written, instead of a zero that looks measured.
    if (b.line.read <= 0.0) continue;
    add_context_entry(prefix + "read_64", number(b.line.read));
    add_context_entry(prefix + "write_64", number(b.line.write));
  }
}

// Pads each column to its widest cell, the heading included, and writes an empty row as a blank
// line. With `last_is_note` the last column is not padded but follows the row, or goes below it
// when it does not fit. That mode needs at least one column, since the count of padded columns is
// one less.
void print_table(std::FILE* out, std::span<const TableColumn> columns, const std::vector<std::vector<std::string>>& rows,
                 bool last_is_note) {
  const std::size_t padded = last_is_note ? columns.size() - 1 : columns.size();
  std::vector<std::size_t> widths;
  for (const TableColumn& column : columns) widths.push_back(column.heading.size());
  for (const std::vector<std::string>& row : rows) {
    // Rows may have fewer cells than there are columns, so both limits are checked; notes lie
    // beyond `padded` and never widen a column.
    for (std::size_t c = 0; c < row.size() && c < padded; ++c) widths[c] = std::max(widths[c], row[c].size());
  }
  auto print_row = [&](const std::vector<std::string>& cells) {
    std::string line;
    for (std::size_t c = 0; c < cells.size() && c < padded; ++c) {
      // The sizes are unsigned, and the min keeps the difference from wrapping below zero.
      const std::size_t blanks = widths[c] - std::min(widths[c], cells[c].size());
      if (c > 0) line += ' ';
      line += columns[c].left_aligned ? cells[c] + std::string(blanks, ' ') : std::string(blanks, ' ') + cells[c];
    }
    // A row counts as having a note only when it fills every column; in a shorter row the last
    // cell is an ordinary one. The heading row is full, so its "note" is placed by the same rule.
    const std::string note = last_is_note && cells.size() == columns.size() ? cells.back() : "";
    while (!line.empty() && line.back() == ' ') line.pop_back();
    if (note.empty()) {
      write_text(out, "%s\n", line.c_str());
    } else if (line.size() + 1 + note.size() <= kSummaryWidth) {
      write_text(out, "%-*s %s\n", static_cast<int>(line.size()), line.c_str(), note.c_str());
    } else {
      write_text(out, "%s\n", line.c_str());
      // Too long to stand beside the row, so the whole note moves below it, wrapped to the width
      // that its indent leaves.
      for (const std::string& part : wrapped(note, kSummaryWidth - kNoteIndent, kNoteIndent)) {
        write_text(out, "%*s%s\n", static_cast<int>(kNoteIndent), "", part.c_str());
      }
    }
  };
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

// Builds all cells first, since print_table needs every row to find the widths, and notes on the
// way whether any row has a model figure. Then come the table, the shared notes, the legend, the
// counts over the whole run, the shape costs and the conclusions, which a reader of a long console
// output sees last.
void print_summary(std::FILE* out, const Results& results) {
  std::vector<TableColumn> columns;
  for (const SummaryColumn& column : kSummaryColumns) columns.push_back(column.column);
  columns.push_back(kNoteColumn);
  std::vector<std::vector<std::string>> rows;
  const RunTotals& totals = results.totals;
  bool any_model = false, modelled = false;  // rows with a model cell, rows that could have one
  const std::string* kernel = nullptr;
  for (const RowResult* row : summary_order(results)) {
    // An empty row between two kernels, which print_table turns into a blank line. It relies on
    // summary_order keeping a kernel's rows together, and must be added before `cells` is taken,
    // because growing `rows` can invalidate that reference.
    if (kernel && *kernel != row->job->kernel) rows.emplace_back();
    kernel = &row->job->kernel;
    std::vector<std::string>& cells = rows.emplace_back();
    for (const SummaryColumn& column : kSummaryColumns) cells.push_back(column.cell(*row));
    // Goes in after the other cells, to match kNoteColumn at the end of `columns`.
    cells.push_back(note_cell(results.notes.of(row->row->index)));
    any_model = any_model || row->model.status != ModelStatus::missing;
    // A row has an entry form when its loop can have a model; without such rows an empty model
    // column needs no explanation.
    modelled = modelled || !row->job->entry_form.empty();
  }
  // A reader of a saved run meets the table first: it says where the findings are.
  write_text(out, "\nSummary, a line per row; under the table the notes many rows share, what the columns mean, the\n"
                  "band's counts and, last, the Conclusions:\n\n");
  print_table(out, columns, rows, true);
  print_shared_notes(out, results.notes.shared);
  write_text(out,
               "\ncore/el and bound: median core cycles per element (the JSON has them in time-stamp counter cycles too);\n"
               "eff: the median of each repetition's own bound over its own cycles; speedup: over the row's partner;\n"
               "peer/avx2: the peer's cycles over vorn's AVX2 variant's (above 1: vorn is faster);\n"
               "\"(loose)\": the bound is known to be low, see docs/bounds.md\n");
  // Said only when some row could have had a figure and every cell is missing; one cell of any
  // other status is enough to leave it out.
  if (modelled && !any_model) {
    write_text(out, "The model column is empty: %s.\n"
                      "vorn-matrix reads the table llvm-mca makes as vorn is built (not without llvm-mca, nor in a sanitizer\n"
                      "build): beside the program in the build tree, under share/vorn/ in an install.\n",
                 results.model_source.c_str());
  }
  // Explains the mark only when it can appear, and names the pairs it stands for.
  if (const std::string unrun = unrun_partners(results); !unrun.empty()) {
    write_wrapped(out, std::string(kUnrunMark) + " in speedup or peer/avx2: " + std::string(kUnrunWhy) + " (" + unrun + ")",
                  kContinuationIndent);
  }
  write_wrapped(out, band_text(totals), kContinuationIndent);
  write_wrapped(out, score_text(totals.score), kContinuationIndent);
  write_text(out, "%d of %d bounded rows above %.2f (marked %s): a bound that a measurement beats is wrong, not the kernel fast\n",
               totals.above_rows, totals.bounded_rows, kBeatenEfficiency, kAboveMark.data());
  write_wrapped(out, shared_text(results.host.cpu, totals, results.host.steal_missing), 0);
  write_wrapped(out,
                formatted("%.0f of %.0f repetitions unstable (after %.0f retries: their probes disagreed, their chunks ran "
                          "unevenly, the CPU was shared, or they beat their bound by more than the clock's uncertainty; "
                          "%.0f did that)",
                          totals.unstable, totals.repetitions, totals.retries, totals.above_bound),
                0);
  print_shape_costs(out, results);
  write_text(out, "\n");
  for (const std::string& line : conclusion_lines(results.conclusions, kSummaryWidth)) write_text(out, "%s\n", line.c_str());
  flush_text(out);
}

// Adds what is known only after the rows have been judged: the conclusions, the score of the two
// predictions and the ratios that are missing. The score is written even when no row has both
// predictions, so its keys are there in every run.
void add_findings_context(const Results& results) {
  for (const auto& [key, text] : conclusion_context(results.conclusions)) add_context_entry(key, text);
  const PredictionScore& score = results.totals.score;
  // Counts are held as doubles beside the errors, so that one loop can write them all; a count of
  // 12 rows therefore reads "12.000000".
  const std::pair<ContextKey, double> scores[] = {
      {ContextKey::score_rows, score.rows},
      {ContextKey::score_tolerance, kScoreTolerance},
      {ContextKey::score_bound_within, score.bound_within},
      {ContextKey::score_model_within, score.model_within},
      {ContextKey::score_bound_median_log_error, score.bound_log_error},
      {ContextKey::score_model_median_log_error, score.model_log_error},
  };
  for (const auto& [key, value] : scores) add_context_entry(key, number(value));
  // The key appears only when a ratio is missing, so its absence means that every partner ran.
  if (const std::string unrun = unrun_partners(results); !unrun.empty()) {
    const std::string ratios = std::string(counter_name(&RowResult::speedup)) + " or " +
                               std::string(counter_name(&RowResult::vorn_speedup));
    add_context_entry(ContextKey::ratios_missing, ratios + ": " + std::string(kUnrunWhy) + " (" + unrun + ")");
  }
}

// Goes through the kernels in their fixed order and, for each, through all the plan's jobs,
// gathering its distinct targets and sizes in the order the jobs first name them.
void print_kernels(std::FILE* out, const Plan& plan) {
  write_text(out, "vorn-matrix's kernels; each row is named kernel/target/size, the name --benchmark_filter selects by.\n");
  for (std::string_view kernel : kernel_order()) {
    std::vector<std::string_view> targets, sizes;
    for (const Job& job : plan.jobs()) {
      if (job.kernel != kernel) continue;
      // rank_of gives the list's size for a name it does not hold, so this adds each target once.
      if (rank_of(targets, job.target) == targets.size()) targets.push_back(job.target);
      if (rank_of(sizes, job.size) == sizes.size()) sizes.push_back(job.size);
    }
    // A kernel without a job in this plan is left out of the listing.
    if (targets.empty()) continue;
    std::string rows = "targets";
    for (std::string_view target : targets) rows += " " + std::string(target);
    rows += "; sizes";
    for (std::string_view size : sizes) rows += " " + std::string(size);
    // The second line pads an empty name to the same 18 columns, so that the targets stand under
    // the description.
    write_text(out, "\n  %-18s %s\n  %-18s %s\n", std::string(kernel).c_str(), std::string(kernel_description(kernel)).c_str(),
                 "", rows.c_str());
  }
  write_text(out, "\nTargets: sse2, sse4, avx and avx2 are vorn's dispatched variants and avx512 the one called by name,\n"
                    "scalar its scalar loops; loops are plain loops over float[8] lane arrays and stdsimd is\n"
                    "std::experimental::simd, both built with GCC -O3 -mavx2 -mfma.\n");
}

}  // namespace vorn::bench

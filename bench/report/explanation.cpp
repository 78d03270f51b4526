/*
 * Prints the drill-down of one row and offers three lookups beside it: the run that carries a
 * row's figures, the words for a repetition's verdict, and the names nearest to a given one. The
 * explanation runs top-down from a judged RowResult; small helpers turn its fields into text, and
 * print_paragraph wraps that text under a heading, while the terms and the repetitions are printed
 * as tables. Only the bound terms come from elsewhere: they are taken from the annotated run that
 * figures_run finds by the row's index. Where a figure does not apply, the helpers say why instead
 * of leaving a gap.
 */
#include "bench/report/explanation.h"

#include <algorithm>
#include <map>
#include <numeric>

#include "bench/report/reporter.h"
#include "bench/rows/rows.h"
#include "bench/text.h"

namespace vorn::bench {
namespace {

constexpr std::size_t kIndent = 2;
// The indent is written apart from the wrapped text, so wrapping to this smaller width keeps both
// together within kSummaryWidth.
constexpr std::size_t kWidth = kSummaryWidth - kIndent;
// A term's figures as the table shows them: four significant digits, what the result file's test
// compares them with.
constexpr const char* kTermFigure = "%.4g";
// Printed through data() with a plain %s, so it must stay a whole, null-terminated literal.
constexpr std::string_view kSetsBound = "  sets the bound";
constexpr std::string_view kHighwayEntryPrefix = "vorn::peers::highway::";

std::string term_figure(double value) { return formatted(kTermFigure, value); }

// A paragraph under its heading, broken to the console's width.
void print_paragraph(std::FILE* out, std::string_view heading, const std::string& text) {
  // The heading is joined to the text before wrapping, so its length counts towards the first
  // line's width.
  for (const std::string& line : wrapped(std::string(heading) + ": " + text, kWidth, kIndent)) {
    write_text(out, "%*s%s\n", static_cast<int>(kIndent), "", line.c_str());
  }
}

// Prints a line per term and then the total per limit. Several terms can share a limit, so the
// mark stands beside every term of the limit that sets the bound, not beside the largest single
// term.
void print_terms(std::FILE* out, const RunTerms& terms) {
  write_text(out, "  Bound terms, in core cycles (a bandwidth's cost is per byte):\n");
  write_text(out, "    %-24s %-24s %10s   %10s   %10s\n", "term", "limit", "count/el", "cost/op", "cycles/el");
  std::map<std::string_view, double> sums;
  // The map sorts its keys by name, so this list keeps the order of first appearance for the
  // closing sentence.
  std::vector<std::string_view> limits;  // in the order the terms name them
  for (const TermPart& part : terms.parts) {
    const bool sets = part.limit == terms.limit;
    write_text(out, "    %-24.*s %-24.*s %10s x %10s = %10s%s\n", static_cast<int>(part.term.size()), part.term.data(),
               static_cast<int>(part.limit.size()), part.limit.data(), term_figure(part.count_per_element).c_str(),
               term_figure(part.cost_per_operation).c_str(), term_figure(part.cycles_per_element).c_str(),
               sets ? kSetsBound.data() : "");
    // Must come before the addition below, since sums[] creates the entry and the limit would then
    // look already listed.
    if (!sums.contains(part.limit)) limits.push_back(part.limit);
    sums[part.limit] += part.cycles_per_element;
  }
  std::string added;
  // Parts of 0.5 and 0.25 under one limit are shown as 0.75; the sum is taken on the full values
  // and rounded only for display.
  for (std::string_view limit : limits) added += (added.empty() ? "" : ", ") + std::string(limit) + " " + term_figure(sums[limit]);
  print_paragraph(out, "  Each limit's parts add up", added + "; the largest, " + std::string(terms.limit) + ", is the bound");
}

// The order decides: a judged shortfall wins, then a threaded row is declared not judged, and only
// then does the absence of a bound matter.
std::string shortfall_paragraph(const RowResult& r) {
  if (r.shortfall) return r.shortfall->text;
  if (r.row->threaded) return "not judged: only a single-thread row's cause is read from its measurements";
  return r.core_bound > 0.0 ? "none: the row is not below the band" : "none: the row has no bound to fall short of";
}

std::string model_paragraph(const ModelCell& model) {
  if (model.status != ModelStatus::current) {
    // A lone "-" is the table's empty cell, which would say nothing in a sentence, so words
    // replace it; a reason is added to either.
    const std::string text = model_text(model);
    return (text == "-" ? "no figure for this row" : text) + (model.reason.empty() ? "" : ": " + model.reason);
  }
  return formatted("%.4g core cycles per element; measured over it %.2f", model.cycles_per_element, model.measured_over_model) +
         (model.reason.empty() ? "" : "; " + model.reason);
}

// The parts are printed as a sum that ends in the measured time, with the residual closing the
// gap. The caller asks for this only when the row has a residual cause.
std::string account_paragraph(const RowResult& r) {
  return formatted("machine bound %.4g + shape %.4g + dependencies %.4g + contention %.4g + residual %.4g = measured %.4g core "
                   "cycles per element; the machine bound is %s of the measured time; the residual: ",
                   r.machine_bound, r.account_shape, r.account_dependencies, r.account_contention, r.account_residual,
                   r.core_cycles_per_element, efficiency_text(r.machine_efficiency).c_str()) +
         std::string(r.residual_cause);
}

void print_repetitions(std::FILE* out, std::span<const RowRepetition> repetitions) {
  write_text(out, "  Repetitions, in the order they ran:\n    %3s %14s  %s\n", "#", "core cycles/el", "verdict");
  for (std::size_t i = 0; i < repetitions.size(); ++i) {
    write_text(out, "    %3zu %14.4f  %s\n", i, repetitions[i].figures.core_cycles_per_element,
               repetition_verdict(repetitions[i].figures).c_str());
  }
}

// The tools that show the loop's instructions and the classes they count as, for its entry form.
std::string hot_loop_paragraph(const Job& job) {
  if (job.entry_form.empty()) return "this row's loop is not one of an entry form's, which the tools read";
  if (job.entry_form.starts_with(kHighwayEntryPrefix)) {
    return "the instructions and the counts of " + job.entry_form +
           ": python3 tools/loop_counts.py --highway build/bench/libvorn_peers_hwy.a, in the build that made this run";
  }
  return "its instructions: python3 tools/hot_loops.py build/libvorn.a " + job.entry_form +
         "; the counts of each class with the instructions behind them: python3 tools/loop_counts.py build/libvorn.a "
         "(under " + job.entry_form + "), in the build that made this run";
}

// Why the row shows no terms: it has no bound, or it is a threaded row, whose bound is its median thread's.
std::string no_terms_why(const RowResult& r) {
  // Both tests are needed: a threaded row without a bound has no single-thread terms to point to
  // and falls through to the plain reason.
  if (r.row->threaded && r.core_bound > 0.0) {
    return "none kept: a threaded row's bound is its median thread's; --explain=" + r.job->key + " shows the terms on one thread";
  }
  return r.job->no_bound.empty() ? "none: this row has no bound of its own" : "none: " + r.job->no_bound;
}

// Levenshtein distance with a single row of the table, where row[j] is the cost of turning the
// part of `a` read so far into the first j characters of `b`. From "avx" to "avx2" the row goes 0
// 1 2 3 4, 1 0 1 2 3, 2 1 0 1 2, 3 2 1 0 1, and the answer is 1.
std::size_t edit_distance(std::string_view a, std::string_view b) {
  std::vector<std::size_t> row(b.size() + 1);
  std::iota(row.begin(), row.end(), std::size_t{0});
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      // Saved before it is overwritten, because it is the diagonal neighbour of the next column.
      const std::size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

}  // namespace

// A median returns at once, wherever it stands among the runs. Without one, a lone repetition is
// accepted, but two or more give null, since none of them speaks for the row. The pointer leads
// into `runs` and lives only as long as they do.
const RowRun* figures_run(std::span<const RowRun> runs, std::size_t row) {
  using Run = benchmark::BenchmarkReporter::Run;
  const RowRun* only = nullptr;
  std::size_t repetitions = 0;
  for (const RowRun& run : runs) {
    if (run.row != row) continue;
    if (run.run.run_type == Run::RT_Aggregate && run.run.aggregate_name == "median") return &run;
    if (run.run.run_type == Run::RT_Iteration) {
      only = &run;
      ++repetitions;
    }
  }
  return repetitions == 1 ? only : nullptr;
}

std::string repetition_verdict(const Figures& figures) {
  // The attempts are always told for an unstable repetition, but for a stable one only when it
  // took more than one: "stable", or "stable after 2 attempts".
  std::string verdict = figures.unstable > 0.0 ? formatted("unstable after %.0f attempts", figures.attempts) : "stable";
  if (figures.unstable == 0.0 && figures.attempts > 1.0) verdict += formatted(" after %.0f attempts", figures.attempts);
  if (figures.shared > 0.0) verdict += ", shared: its CPU time fell behind its wall time or was stolen";
  if (figures.above_bound > 0.0) verdict += ", above its bound by more than the clock's uncertainty";
  return verdict;
}

void print_explanation(std::FILE* out, const RowResult& r, std::span<const RowRun> runs,
                       std::span<const RowRepetition> repetitions) {
  write_text(out, "\nExplained: %s\n", r.row->name.c_str());
  std::string figures = formatted("%.4f core cycles per element, the median of %.0f repetition%s", r.core_cycles_per_element,
                                  r.repetitions, r.repetitions == 1.0 ? "" : "s");
  if (r.core_bound > 0.0) {
    figures += formatted("; bound %.4f, efficiency %s", r.core_bound, efficiency_text(r.efficiency).c_str());
  }
  figures += "; limit: " + r.limit;
  if (r.speedup > 0.0) figures += "; speed-up over its partner " + ratio_text(r.speedup);
  print_paragraph(out, "Measured", figures);
  const RowRun* run = figures_run(runs, r.row->index);
  // The run may be missing, or present without terms; both end in the sentence that says why.
  if (run && run->terms) {
    print_terms(out, *run->terms);
  } else {
    print_paragraph(out, "Bound terms", no_terms_why(r));
  }
  print_paragraph(out, "Shortfall", shortfall_paragraph(r));
  print_paragraph(out, "llvm-mca", model_paragraph(r.model));
  if (!r.residual_cause.empty()) print_paragraph(out, "Account", account_paragraph(r));
  print_repetitions(out, repetitions);
  print_paragraph(out, "Hot loop", hot_loop_paragraph(*r.job));
}

std::vector<std::string> closest_names(std::string_view name, std::span<const std::string> names, std::size_t most) {
  std::vector<std::pair<std::size_t, std::string>> ranked;
  ranked.reserve(names.size());
  for (const std::string& candidate : names) ranked.emplace_back(edit_distance(name, candidate), candidate);
  // The sort is stable, so names at equal distance keep the order they had in `names`.
  std::stable_sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::string> closest;
  for (std::size_t i = 0; i < std::min(most, ranked.size()); ++i) closest.push_back(ranked[i].second);
  return closest;
}

}  // namespace vorn::bench

/*
 * Turns the thread counts, the CPUs and the threaded rows' results into context entries and a
 * printed table. Both paths share one list format: add_scaling_context() stores the two lists
 * under their context keys, and print_scaling() shows the CPU list in the heading. The figures
 * arrive already computed in Results; here they are only filtered, formatted and written to the
 * given stream.
 */
#include "bench/report/scaling_table.h"

#include <benchmark/benchmark.h>

#include <string>

#include "bench/results/context_keys.h"
#include "bench/report/reporter.h"
#include "bench/results/shortfall.h"
#include "bench/text.h"

namespace vorn::bench {
namespace {

// Joins with commas and no spaces: {3, 5} gives "3,5", and an empty list gives "". The text is
// empty only before the first number, so that test places the separators.
std::string counts_text(const std::vector<int>& values) {
  std::string text;
  for (int value : values) text += (text.empty() ? "" : ",") + std::to_string(value);
  return text;
}

}  // namespace

void add_scaling_context(const std::vector<int>& counts, const std::vector<int>& cpus) {
  add_context_entry(ContextKey::scaling_thread_counts, counts_text(counts));
  add_context_entry(ContextKey::scaling_cpus, counts_text(cpus));
}

void print_scaling(std::FILE* out, const Results& results) {
  // The position in the list is the thread's index: with "3,5", thread 1 runs on CPU 5.
  write_text(out, "\nScaling: the same row on every thread at once, each with a buffer of its own; B/tsc: the threads'\n"
              "bytes per TSC cycle, added up; speedup: over one thread; the per-element figures are one thread's, the\n"
              "median and the slowest of the threads, in TSC or core cycles. Thread i runs on the i-th of these CPUs,\n"
              "distinct cores first: %s\n\n",
              counts_text(results.thread_cpus).c_str());
  constexpr TableColumn kColumns[] = {
      {"kernel", true},         {"target", true},         {"size", true},      {"threads", false},
      {"B/tsc", false},         {"speedup", false},       {"tsc/el", false},   {"worst_tsc/el", false},
      {"core/el", false},       {"worst_core/el", false}, {"bound_core/el", false}, {"eff", false},
      {"limit", true}};
  auto number = [](double value, const char* format) { return formatted(format, value); };
  std::vector<std::vector<std::string>> rows;
  for (const RowResult& r : results.rows) {
    // Rows without a repetition have no figures to show, and single-thread rows belong to the
    // summary.
    if (r.repetitions <= 0 || !r.row->threaded) continue;
    const Job& job = *r.job;
    // The cells follow the order of kColumns, so a column added or moved there must change here
    // too. An efficiency of 0 or less prints as "-".
    rows.push_back({job.kernel, job.target, job.size, std::to_string(r.row->threads), number(r.bytes_per_cycle, "%.2f"),
                    number(r.thread_speedup, "%.2fx"), number(r.cycles_per_element, "%.4f"),
                    number(r.worst_cycles_per_element, "%.4f"), number(r.core_cycles_per_element, "%.4f"),
                    number(r.worst_core_cycles_per_element, "%.4f"), number(r.core_bound, "%.4f"),
                    r.efficiency > 0.0 ? efficiency_text(r.efficiency) : "-", r.limit});
  }
  print_table(out, kColumns, rows, false);
  write_text(out, "\n%.0f of %.0f threads' repetitions unstable; a bound's bandwidth was probed on all the row's "
              "threads at once\n", results.totals.thread_unstable, results.totals.thread_repetitions);
  flush_text(out);
}

}  // namespace vorn::bench

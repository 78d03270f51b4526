#pragma once
// The typed results of a run: each repetition of a row a value, each row's figures over its
// repetitions, and the ratios between rows that the run concludes with. The reporters read these
// and nothing else.

#include <benchmark/benchmark.h>

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bench/host/host.h"
#include "bench/model/bound_model.h"
#include "bench/model/model_table.h"
#include "bench/results/account.h"
#include "bench/results/conclusions.h"
#include "bench/results/notes.h"
#include "bench/results/score.h"
#include "bench/results/shortfall.h"
#include "bench/rows/plan.h"

namespace vorn::bench {

// What one repetition of a row measured, or the row over its repetitions; kFigures in counters.cpp
// says how each is taken over the threads and over the repetitions, and which rows carry it.
// Per element: a single-thread row's one thread's, a threaded row's median thread's.
struct Figures {
  double cycles_per_element = 0.0;  // TSC, over all the calls
  double core_cycles_per_element = 0.0;
  double worst_cycles_per_element = 0.0;  // the slowest thread's
  double worst_core_cycles_per_element = 0.0;
  double bytes_per_cycle = 0.0;  // all threads together, per TSC cycle: their rates added up
  double bound = 0.0;            // TSC, 0 without a bound
  double core_bound = 0.0;
  double efficiency = 0.0;  // each thread's bound over its own core cycles
  double tsc_per_core_cycle = 0.0;
  double clock_uncertainty = 0.0;
  double probe_spread = 0.0;
  double chunk_spread = 0.0;
  double cpu_share = 0.0;
  double steal_share = 0.0;
  TermCycles probed{};       // the throughputs the bound took
  SideValues probed_side{};  // the probe's other quantities that the bound took
  double thread_count = 0.0;
  // Repetitions (threads, for one repetition) that were:
  double unstable = 0.0;     // still not steady after their retries
  double shared = 0.0;       // time-shared or stolen
  double above_bound = 0.0;  // faster than their bound by more than the clock's uncertainty
  double attempts = 0.0;     // a repetition's: its most attempts of any thread
};

// One repetition of a row on all its threads, as the runner timed it.
struct RowRepetition {
  Figures figures;
  std::string limit;  // thread 0's, as the label says it: kNoBound for a row without a bound
};

// The medians of one row over all its repetitions and their totals, a single-thread row's or a
// threaded one's alike.
struct RowAggregate : Figures {
  std::string limit;  // the one most repetitions name
  double repetitions = 0.0;
  double retries = 0.0;
};

// One row's figures, and the ratios taken from them after the run.
struct RowResult : RowAggregate {
  const Row* row = nullptr;
  const Job* job = nullptr;
  double speedup = 0.0;         // partner's core cycles over this row's, 0 without a partner
  double vorn_speedup = 0.0;    // peers: this row's core cycles over vorn AVX2's
  bool partner_unrun = false;    // the row has a partner, but the filter left it out
  bool reference_unrun = false;  // the same for a peer's vorn variant
  ModelCell model;
  double thread_speedup = 0.0;  // threaded: bytes_per_cycle over the same job's on one thread
  std::optional<Shortfall> shortfall;  // why a single-thread row below the band falls short of its bound
  double machine_bound = 0.0;       // core cycles per element: the same task at this processor's peak
  double machine_efficiency = 0.0;  // the machine bound over the measured core cycles
  // From the machine bound to the measured time, step by step (Account), and what the residual is.
  double account_shape = 0.0, account_dependencies = 0.0, account_contention = 0.0, account_residual = 0.0;
  std::string_view residual_cause;
};

// What the rows that ran add up to: the single-thread rows' repetitions and their bounds' reach,
// and the threaded rows' repetitions.
struct RunTotals {
  double repetitions = 0.0, unstable = 0.0, retries = 0.0, shared = 0.0, above_bound = 0.0;
  int bounded_rows = 0, above_rows = 0, in_band = 0, above_band = 0;
  std::map<Cause, int> below_band;  // by cause
  // The threaded rows': each thread's repetitions, and those of them that stayed unstable.
  double thread_repetitions = 0.0, thread_unstable = 0.0;
  PredictionScore score;            // vorn's bound and llvm-mca's model against the measured times
};

// What a kernel's access shape costs at one working set: its best variant's bound over the task's
// machine bound.
struct ShapeCost {
  std::string kernel;
  std::string size;
  double ratio = 0.0;
};

struct Results {
  std::vector<RowResult> rows;  // by the plan's rows; a row that did not run has no repetitions
  Host host;                     // what the rows ran on
  std::vector<int> thread_cpus;  // thread i's, with --threads
  std::string model_source;      // the model table's processor and llvm-mca, or why there is none
  RunTotals totals;
  // The rows whose ratio is missing because the filter left out the row it is over, each as
  // "read_gather/avx2 over read_vector/avx2", once.
  std::vector<std::string> unrun_partners;
  Conclusions conclusions;
  SummaryNotes notes;
  std::vector<ShapeCost> shape_costs;  // kernels in summary order, each over the working sets

  // The result of the plan's row at `row`, null where it did not run.
  const RowResult* of(std::size_t row) const {
    return row < rows.size() && rows[row].repetitions > 0 ? &rows[row] : nullptr;
  }
};

// A text that the JSON carries beside a run's counters, after the run: a row's shortfall.
struct RowText {
  std::string_view name;
  std::string text;
};

// A bounded run's bound as the parts that make it, and the limit that the largest sets.
struct RunTerms {
  std::vector<TermPart> parts;
  std::string_view limit;
};

// A run that Google Benchmark reported, the plan's row it belongs to and, once the run is
// annotated, the texts and the bound's terms that go beside its counters.
struct RowRun {
  std::size_t row;
  benchmark::BenchmarkReporter::Run run;
  std::optional<std::size_t> pass;  // a repetition's: the runner's pass of its row that it was
  std::vector<RowText> texts;
  std::optional<RunTerms> terms;
};

double median(std::vector<double> values);
// 0 unless both are positive.
double ratio(double numerator, double denominator);

}  // namespace vorn::bench

/*
 * Turns the repetitions of each planned row into one result, then adds what depends on other rows.
 * conclude works in passes over the same rows: medians and totals come first because speed-ups and
 * shortfalls look up other rows, shortfalls come before the accounts that name their cause, and
 * totals, conclusions and shape costs read the finished rows. Single-thread and threaded rows
 * share one list but take separate paths through it.
 */
#include "bench/results/aggregation.h"

#include <algorithm>
#include <cstdint>
#include <map>

#include "bench/model/kernel_table.h"
#include "bench/results/conclusions.h"
#include "bench/results/counters.h"
#include "bench/results/order.h"

namespace vorn::bench {
namespace {

constexpr std::size_t kL1WorkingSet = kSmallestWorkingSet;
constexpr std::size_t kWideAccessBytes = 32;

// Google Benchmark gives an aggregate a label only where all its repetitions agree; the limit most
// repetitions name is the row's usual one.
std::string usual_limit(std::span<const RowRepetition> repetitions) {
  std::map<std::string, int> votes;
  const std::string* most = nullptr;
  for (const RowRepetition& r : repetitions) {
    const int count = ++votes[r.limit];
    // The strict comparison leaves a tie with the limit that reached the count first: A, B, B, A
    // gives B.
    if (!most || count > votes[*most]) most = &r.limit;
  }
  return most ? *most : "";
}

// A job without an entry form gets an empty cell. Where the table has no row for the form,
// bound_over_model keeps its default and the bandwidth flag stays false.
ModelCell model_cell_of(const RowResult& row, const Host& host, const ModelTable& models) {
  const Job& job = *row.job;
  if (job.entry_form.empty()) return {};
  const ModelRow* predicted = models.find(job.entry_form);
  RowContext context;
  // The model assumes every access hits L1: a bandwidth bound above it explains a slower row.
  context.bandwidth_bound = row.limit.starts_with(kBandwidthLimit) && predicted &&
                            row.core_bound > predicted->cycles_per_element;
  // The buffers start on a line, the offset past it.
  context.lines_split = host.offset_bytes % kWideAccessBytes != 0;
  if (predicted) context.bound_over_model = ratio(row.core_bound, predicted->cycles_per_element);
  // An L1 size of 0 means the host gave none, and the smallest working set stands in for it.
  context.beyond_l1 = job.working_set_bytes > (host.caches.l1d_bytes ? host.caches.l1d_bytes : kL1WorkingSet);
  return model_cell(models, job.entry_form, code_of(loop_code_of(job)), row.core_cycles_per_element, context);
}

// A threaded row's speed-up is over the same job on one thread: its threads:1 row, or the
// single-thread row where --threads has no 1.
double one_thread_bytes_per_cycle(const Row& row, const Results& results) {
  if (row.one_thread) {
    const RowResult* one = results.of(*row.one_thread);
    return one ? one->bytes_per_cycle : 0.0;
  }
  const RowResult* single = results.of(row.job->index);
  // Bytes per element over cycles per element gives the threaded row's unit, bytes per cycle: 8
  // bytes in 2 cycles are 4.
  return single ? ratio(row.job->bound.bytes_per_element, single->cycles_per_element) : 0.0;
}

// The probes of a row's last repetition, which kept the fastest of all its repetitions'.
Probe fastest_probe(const Figures& last) {
  Probe p;
  p.cycles = last.probed;
  p.side = last.probed_side;
  return p;
}

// The same variant's single-thread row at the smallest working set, where it ran and is not `row`.
const RowResult* at_smallest_set(const RowResult& row, const Results& results) {
  const std::vector<WorkingSet>& sets = results.host.sets;
  const auto smallest = std::min_element(sets.begin(), sets.end(), [](const WorkingSet& a, const WorkingSet& b) {
    return a.bytes < b.bytes;
  });
  // A row already at the smallest set has nothing smaller to be compared with, so it gets null, as
  // does a host without sets.
  if (smallest == sets.end() || smallest->label == row.job->size) return nullptr;
  for (const RowResult& other : results.rows) {
    const Job& job = *other.job;
    if (other.repetitions > 0 && !other.row->threaded && job.kernel == row.job->kernel &&
        job.target == row.job->target && job.size == smallest->label) {
      return &other;
    }
  }
  return nullptr;
}

// Shortfalls and accounts both take their terms from here, so the two explanations of a row rest
// on the same probe figures.
std::vector<TermValue> terms_of(const RowResult& row, const RowRepetition& last) {
  const RowBound& bound = row.job->bound;
  return term_values(bound.counts, bound.bytes_per_element, bound_inputs(bound, fastest_probe(last.figures)));
}

ShortfallFacts shortfall_facts(const RowResult& row, const RowRepetition& last, const Results& results) {
  const Job& job = *row.job;
  ShortfallFacts f;
  f.efficiency = row.efficiency;
  f.core_cycles_per_element = row.core_cycles_per_element;
  f.repetitions = row.repetitions;
  f.unstable = row.unstable;
  f.shared = row.shared;
  f.terms = terms_of(row, last);
  const CacheSizes& caches = results.host.caches;
  f.beyond_l1 = job.working_set_bytes > (caches.l1d_bytes ? caches.l1d_bytes : kL1WorkingSet);
  // Without such a row the three L1 fields keep their defaults.
  if (const RowResult* smallest = at_smallest_set(row, results)) {
    f.l1_size = smallest->job->size;
    f.l1_core_cycles_per_element = smallest->core_cycles_per_element;
    f.l1_efficiency = smallest->efficiency;
  }
  return f;
}

// Gives 0 both where no job is named and where the named job has no result.
double core_cycles(const Results& results, std::optional<std::size_t> job) {
  const RowResult* result = job ? results.of(*job) : nullptr;  // a job's single-thread row is at its index
  return result ? result->core_cycles_per_element : 0.0;
}

constexpr std::string_view kInBand = "within the band";
constexpr std::string_view kAboveBand = "above the band";

// Both passes of add_accounts use this same test, so the second finds terms for each row it
// accounts for. The repetition count also guards the calls of back() on the row's repetitions.
bool has_account(const RowResult& r) { return r.repetitions > 0 && !r.row->threaded && r.job->bound.has_bound; }

// Each bounded single-thread row's machine bound: the least task cycles of any row of the same
// task at the same working set; then its account from there to what it measured.
void add_accounts(Results& results, std::span<const std::vector<RowRepetition>> repetitions) {
  // A 0 left here marks a row without an account or without a task term, and the search for the
  // machine bound passes over it.
  std::vector<double> task(results.rows.size(), 0.0);
  std::vector<std::vector<TermValue>> terms(results.rows.size());
  for (std::size_t i = 0; i < results.rows.size(); ++i) {
    const RowResult& r = results.rows[i];
    if (!has_account(r)) continue;
    terms[i] = terms_of(r, repetitions[r.row->index].back());
    // Capped at the row's own bound, so that a task term above it cannot raise the machine bound:
    // a term of 2 under a bound of 1.5 counts as 1.5.
    task[i] = std::min(task_cycles(terms[i]), r.core_bound);
  }
  for (std::size_t i = 0; i < results.rows.size(); ++i) {
    RowResult& r = results.rows[i];
    if (!has_account(r)) continue;
    // Starting from the row's own bound keeps the result at or below it. Two variants of one task
    // at one size, with bounds 3 and 2 and task cycles 1.5 and 1, both end at 1.
    double machine = r.core_bound;
    for (std::size_t j = 0; j < results.rows.size(); ++j) {
      const Job& other = *results.rows[j].job;
      if (task[j] > 0.0 && other.size == r.job->size && task_of(other.kernel) == task_of(r.job->kernel)) {
        machine = std::min(machine, task[j]);
      }
    }
    r.machine_bound = machine;
    r.machine_efficiency = ratio(machine, r.core_cycles_per_element);
    const Account a = account_of({r.core_cycles_per_element, r.core_bound, machine, terms[i]});
    r.account_shape = a.shape;
    r.account_dependencies = a.dependencies;
    r.account_contention = a.contention;
    r.account_residual = a.residual;
    // Reads the shortfall, which must be set by now. A row without one is either above the band or
    // counted as within it.
    r.residual_cause = r.shortfall ? cause_name(r.shortfall->cause) : r.efficiency > kBandHigh ? kAboveBand : kInBand;
  }
}

// Booleans and comparisons add 0 or 1 here, each on its own, so a row above both thresholds counts
// in above_rows and in above_band.
RunTotals totals_of(const Results& results) {
  RunTotals totals;
  std::vector<Prediction> predictions;
  for (const RowResult* row : summary_order(results)) {
    predictions.push_back({row->core_cycles_per_element, row->core_bound, row->model.cycles_per_element});
    totals.repetitions += row->repetitions;
    totals.unstable += row->unstable;
    totals.retries += row->retries;
    totals.shared += row->shared;
    totals.above_bound += row->above_bound;
    totals.bounded_rows += row->core_bound > 0.0;
    totals.above_rows += row->efficiency > kBeatenEfficiency;
    totals.in_band += row->efficiency >= kBandLow && row->efficiency <= kBandHigh;
    totals.above_band += row->efficiency > kBandHigh;
    if (row->shortfall) ++totals.below_band[row->shortfall->cause];
  }
  for (const RowResult& row : results.rows) {
    if (row.repetitions <= 0 || !row.row->threaded) continue;
    // Counted per thread: 5 repetitions on 4 threads add 20.
    totals.thread_repetitions += row.repetitions * row.row->threads;
    totals.thread_unstable += row.unstable;
  }
  totals.score = score_of(predictions);
  return totals;
}

std::vector<std::string> unrun_partners(const Results& results) {
  std::vector<std::string> pairs;
  for (const RowResult& row : results.rows) {
    if (row.repetitions <= 0 || row.row->threaded) continue;
    for (auto [unrun, other] : {std::pair{row.partner_unrun, row.job->partner}, std::pair{row.reference_unrun, row.job->reference}}) {
      // conclude sets either flag only where the optional job index has a value, so the
      // dereference below is valid.
      if (!unrun) continue;
      const Job& missing = *results.rows[*other].job;  // a job's single-thread row is at its index
      const std::string pair = row.job->kernel + "/" + row.job->target + " over " + missing.kernel + "/" + missing.target;
      // The pair leaves out the working set, so a partner missing at several sizes is named once.
      if (std::find(pairs.begin(), pairs.end(), pair) == pairs.end()) pairs.push_back(pair);
    }
  }
  return pairs;
}

}  // namespace

RowAggregate aggregate_of(std::span<const RowRepetition> repetitions) {
  RowAggregate a;
  // Assigns only the Figures part of the aggregate. It has to come first, because the retries
  // below need its attempts: 7 attempts for 5 repetitions are 2 retries.
  static_cast<Figures&>(a) = figures_over(repetitions);
  a.limit = usual_limit(repetitions);
  a.repetitions = static_cast<double>(repetitions.size());
  a.retries = a.attempts - a.repetitions;
  return a;
}

std::vector<ShapeCost> shape_costs_of(const Results& results) {
  const std::vector<const RowResult*> rows = summary_order(results);
  std::vector<std::string_view> kernels;
  for (const RowResult* row : rows) {
    // A linear search instead of a set keeps the kernels in summary order.
    if (std::find(kernels.begin(), kernels.end(), row->job->kernel) == kernels.end()) kernels.push_back(row->job->kernel);
  }
  std::vector<ShapeCost> costs;
  for (std::string_view kernel : kernels) {
    for (const WorkingSet& set : results.host.sets) {
      double shape = 0.0, machine = 0.0;
      for (const RowResult* row : rows) {
        if (row->job->kernel != kernel || row->job->size != set.label || row->machine_bound <= 0.0) continue;
        // A shape of 0 means no row has been taken yet, so the first bound is stored as it is and
        // later ones can only lower it.
        shape = shape > 0.0 ? std::min(shape, row->core_bound) : row->core_bound;
        machine = row->machine_bound;
      }
      // A best bound of 3 over a machine bound of 2 gives a cost of 1.5. A machine still at 0
      // means no row qualified, which also avoids dividing by it.
      if (machine > 0.0) costs.push_back({std::string(kernel), set.label, shape / machine});
    }
  }
  return costs;
}

Results conclude(const Plan& plan, std::span<const std::vector<RowRepetition>> repetitions, const Host& host,
                 const Models& models, std::vector<int> thread_cpus) {
  Results results;
  results.host = host;
  results.thread_cpus = std::move(thread_cpus);
  results.model_source = models.source;
  for (const Row& row : plan.rows()) {
    RowResult& r = results.rows.emplace_back();
    // A row past the end of the repetitions keeps its default figures, and the passes below skip
    // it as not run.
    if (row.index < repetitions.size()) static_cast<RowAggregate&>(r) = aggregate_of(repetitions[row.index]);
    // The results point into the plan, so the plan must outlive them.
    r.row = &row;
    r.job = row.job;
  }
  // Runs after the loop above has ended, because a partner or reference may stand later in the
  // plan than the row that names it.
  for (RowResult& r : results.rows) {
    if (r.repetitions <= 0) continue;
    if (r.row->threaded) {
      r.thread_speedup = ratio(r.bytes_per_cycle, one_thread_bytes_per_cycle(*r.row, results));
      continue;
    }
    if (models.table) r.model = model_cell_of(r, host, *models.table);
    // The two ratios run in opposite directions. A partner at 4 cycles against this row's 2 gives
    // a speedup of 2; this row at 3 cycles against a reference's 2 gives a vorn_speedup of 1.5.
    r.speedup = ratio(core_cycles(results, r.job->partner), r.core_cycles_per_element);
    r.vorn_speedup = ratio(r.core_cycles_per_element, core_cycles(results, r.job->reference));
    r.partner_unrun = r.job->partner && !results.of(*r.job->partner);
    r.reference_unrun = r.job->reference && !results.of(*r.job->reference);
  }
  for (RowResult& r : results.rows) {
    if (r.repetitions <= 0 || r.row->threaded || !r.job->bound.has_bound) continue;
    r.shortfall = shortfall_of(shortfall_facts(r, repetitions[r.row->index].back(), results));
  }
  // Must follow the shortfall loop, whose causes it copies, and precede shape_costs_of, which
  // reads the machine bounds set here.
  add_accounts(results, repetitions);
  results.totals = totals_of(results);
  results.unrun_partners = unrun_partners(results);
  results.conclusions = conclusions_of(results);
  results.notes = summary_notes(results);
  results.shape_costs = shape_costs_of(results);
  return results;
}

}  // namespace vorn::bench

/*
 * Reduces a run to its notable comparisons and its rows furthest below their bound. The overload
 * for Results flattens each summary row into plain figures and hands them to the other overload,
 * which takes the fastest row per kernel and kind and compares medians at the runner's size. The
 * rows below their bound are drawn from all sizes instead.
 */
#include "bench/results/conclusions.h"

#include <algorithm>

#include "bench/model/bound_model.h"
#include "bench/model/kernel_table.h"
#include "bench/results/order.h"
#include "bench/results/results.h"
#include "bench/text.h"
#include "core/targets.h"

namespace vorn::bench {
namespace {

// The fastest row of `kind` at the runner's size for each kernel, in the order kernels first appear.
std::vector<const RowFigures*> fastest_per_kernel(const std::vector<RowFigures>& rows, RowKind kind) {
  // Holds pointers into `rows`, which must stay unchanged while the result is in use.
  std::vector<const RowFigures*> fastest;
  for (const RowFigures& row : rows) {
    // Dropping rows without a positive median also keeps zero out of the divisors of the ratios
    // taken later.
    if (row.kind != kind || !row.runner_size || row.core_cycles <= 0.0) continue;
    const auto same = std::find_if(fastest.begin(), fastest.end(),
                                   [&](const RowFigures* f) { return f->kernel == row.kernel; });
    // Only a strictly faster row replaces the one held, in place, so a tie keeps the earlier row
    // and the kernel keeps its position.
    if (same == fastest.end()) {
      fastest.push_back(&row);
    } else if (row.core_cycles < (*same)->core_cycles) {
      *same = &row;
    }
  }
  return fastest;
}

// Null where the dispatched target has no timed row of this kernel at the runner's size; the
// caller then makes no comparison for that kernel.
const RowFigures* dispatched_row(const std::vector<RowFigures>& rows, const RunFigures& run, std::string_view kernel) {
  for (const RowFigures& row : rows) {
    if (row.kernel == kernel && row.target == run.dispatched && row.runner_size && row.core_cycles > 0.0) return &row;
  }
  return nullptr;
}

std::string_view family_of(std::string_view kernel) {
  for (const KernelFacts& facts : kKernelFacts) {
    if (facts.name == kernel) return facts.family;
  }
  return "";
}

bool dispatched_target(std::string_view target) {
  return std::any_of(kTargets.begin(), kTargets.end(), [&](const TargetInfo& t) { return t.name == target; });
}

// The order of the tests matters: a Highway job counts as Highway even if it also has a reference,
// and only a job without a reference can be a variant or scalar.
RowKind kind_of(const Job& job) {
  if (job.target.starts_with(kHighwayTargetPrefix)) return RowKind::highway;
  if (job.reference) return RowKind::peer;
  return job.entry_form.empty() ? RowKind::scalar : RowKind::variant;
}

// Each kernel's fastest Highway row against vorn's fastest variant, both medians kept.
void compare_highway(Conclusions& c, const std::vector<RowFigures>& rows,
                     const std::vector<const RowFigures*>& variants) {
  for (const RowFigures* hwy : fastest_per_kernel(rows, RowKind::highway)) {
    const auto vorn = std::find_if(variants.begin(), variants.end(),
                                   [&](const RowFigures* v) { return v->kernel == hwy->kernel; });
    if (vorn == variants.end()) continue;
    c.highway_ran = true;
    // Above 1 Highway is faster. With the margin at 1.10, 2.4 cycles over 2.0 is 1.2, a Highway
    // win; 1.6 over 2.0 is 0.8, whose inverse 1.25 is a vorn win; 2.1 over 2.0 is even.
    const double vorn_over_highway = (*vorn)->core_cycles / hwy->core_cycles;
    if (vorn_over_highway > kClearMargin) {
      c.highway.highway_faster.push_back(
          {hwy->kernel, hwy->target, vorn_over_highway, (*vorn)->target, false, hwy->core_cycles, (*vorn)->core_cycles});
    } else if (1.0 / vorn_over_highway > kClearMargin) {
      c.highway.vorn_faster.push_back({hwy->kernel, (*vorn)->target, 1.0 / vorn_over_highway, hwy->target,
                                       (*vorn)->by_name, (*vorn)->core_cycles, hwy->core_cycles});
    } else {
      c.highway.even.push_back(
          {hwy->kernel, hwy->target, vorn_over_highway, (*vorn)->target, false, hwy->core_cycles, (*vorn)->core_cycles});
    }
  }
}

}  // namespace

// The first rule that matches wins, so a limit with the loose mark is explained by that mark even
// when the row lies beyond L1 or L2.
std::string below_bound_cause(const CauseFacts& facts) {
  if (facts.limit.ends_with(kLooseMark)) return "adds wait behind lane rearranging on the same pipes: a loose bound";
  if (costs_more_beyond_l1(facts.limit) && facts.beyond_l1) return "beyond L1 its gathers cost more than the probe's in L1";
  if (facts.limit == kBandwidthLimit && facts.beyond_l2) return "fewer loads in flight than the probe's stream";
  return "no cause that the run shows";
}

Conclusions conclusions_of(const std::vector<RowFigures>& rows, const RunFigures& run) {
  Conclusions c;
  c.run = run;
  const std::vector<const RowFigures*> variants = fastest_per_kernel(rows, RowKind::variant);
  for (const RowFigures* fastest : variants) {
    const RowFigures* dispatched = dispatched_row(rows, run, fastest->kernel);
    if (!dispatched) continue;
    c.dispatched_ran = true;
    // Where the dispatched row is itself the fastest the ratio is 1, which stays under the margin
    // and adds nothing.
    const double ratio = dispatched->core_cycles / fastest->core_cycles;
    if (ratio > kClearMargin) c.variants.push_back({fastest->kernel, fastest->target, ratio, "", fastest->by_name});
  }
  for (const RowFigures* peer : fastest_per_kernel(rows, RowKind::peer)) {
    const auto vorn = std::find_if(variants.begin(), variants.end(),
                                   [&](const RowFigures* v) { return v->kernel == peer->kernel; });
    if (vorn == variants.end()) continue;
    c.peers_ran = true;
    // Only a peer's lead is recorded: vorn at 2.4 cycles against a peer's 2.0 gives 1.2 and is
    // listed, while a ratio below 1 is dropped.
    const double ratio = (*vorn)->core_cycles / peer->core_cycles;
    if (ratio > kClearMargin) c.peers.push_back({peer->kernel, peer->target, ratio, (*vorn)->target});
  }
  compare_highway(c, rows, variants);
  std::vector<const RowFigures*> bounded;
  for (const RowFigures& row : rows) {
    // An efficiency of 0 stands for no bound; such a row would otherwise sort first as the worst.
    if (row.efficiency > 0.0) bounded.push_back(&row);
  }
  // The stable sort leaves rows of equal efficiency in the summary's order.
  std::stable_sort(bounded.begin(), bounded.end(),
                   [](const RowFigures* a, const RowFigures* b) { return a->efficiency < b->efficiency; });
  // A kernel's lowest row only, so that one kernel's sizes do not crowd the others out.
  std::vector<std::string_view> kernels;
  for (const RowFigures* row : bounded) {
    if (c.below.size() == kBelowBoundRows) break;
    // With the rows in ascending order, the first one met for a kernel is its lowest.
    if (std::find(kernels.begin(), kernels.end(), row->kernel) != kernels.end()) continue;
    kernels.push_back(row->kernel);
    c.below.push_back({row->kernel + "/" + row->target + "/" + row->size, row->efficiency, row->cause});
  }
  return c;
}

Conclusions conclusions_of(const Results& results) {
  const Host& host = results.host;
  const auto runner = std::find_if(host.sets.begin(), host.sets.end(), [](const WorkingSet& set) { return set.is_runner; });
  // Without a set marked as the runner's, the label is made from the buffer's size in bytes. It
  // has to match the jobs' size labels exactly, since runner_size below is a comparison of
  // strings.
  const std::string runner_size = runner != host.sets.end() ? runner->label : size_label(kBufferFloats * sizeof(float));
  const std::size_t l1 = host.caches.l1d_bytes ? host.caches.l1d_bytes : kSmallestWorkingSet;
  RunFigures run{host.cpu, target_name(target_of_level(host.level)), runner_size};
  run.highway_built = host.highway.built;
  std::vector<RowFigures> rows;
  for (const RowResult* row : summary_order(results)) {
    const Job& job = *row->job;
    // A size that is not among the host's sets counts as not beyond L2.
    const auto set = std::find_if(host.sets.begin(), host.sets.end(), [&](const WorkingSet& s) { return s.label == job.size; });
    const CauseFacts facts{family_of(job.kernel), row->limit, job.working_set_bytes > l1,
                           set != host.sets.end() && set->beyond_l2};
    // The row's measured shortfall where it has one; the rules of what the run shows otherwise.
    rows.push_back({job.kernel, job.target, job.size, kind_of(job), kind_of(job) == RowKind::variant && !dispatched_target(job.target),
                    job.size == runner_size, row->core_cycles_per_element, row->core_bound > 0.0 ? row->efficiency : 0.0,
                    row->shortfall ? row->shortfall->text : below_bound_cause(facts)});
    // These sums must be complete before the call below, which copies `run` into the conclusions.
    run.repetitions += row->repetitions;
    run.unstable += row->unstable;
    run.shared += row->shared;
  }
  run.steal_known = host.steal_missing.empty();
  return conclusions_of(rows, run);
}

}  // namespace vorn::bench

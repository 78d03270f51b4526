/*
 * Splits a row's measured cycles into steps that add up to it again. Each step is clamped between
 * its neighbours, so shape, dependencies and contention cannot go negative.
 */
#include "bench/results/account.h"

#include <algorithm>

#include "bench/results/shortfall.h"

namespace vorn::bench {

bool is_task_term(std::string_view limit) {
  return limit == kChainLimit || limit == kBandwidthLimit || limit == "divisions" || limit == "zmm divisions";
}

double task_cycles(const std::vector<TermValue>& terms) {
  double cycles = 0.0;
  for (const TermValue& t : terms) {
    if (is_task_term(t.limit)) cycles = std::max(cycles, t.cycles_per_element);
  }
  return cycles;
}

Account account_of(const AccountFacts& f) {
  Account a;
  // Capping the machine bound at the row's own keeps the clamp's limits in order below.
  a.machine = std::min(f.machine, f.bound);
  double throughput = 0.0;
  for (const TermValue& t : f.terms) {
    if (t.limit != kChainLimit) throughput = std::max(throughput, t.cycles_per_element);
  }
  const double shaped = std::clamp(throughput, a.machine, f.bound);
  a.shape = shaped - a.machine;
  a.dependencies = f.bound - shaped;
  Resource unit = Resource::none;
  double taking_turns = 0.0;
  for (const TermValue& t : largest_shared_unit(f.terms, unit)) taking_turns += t.cycles_per_element;
  a.contention = std::clamp(taking_turns, f.bound, std::max(f.bound, f.measured)) - f.bound;
  // Machine 1, throughput 2, bound 3, taking turns 3.5 and measured 4 leave 0.5; measuring below
  // the bound makes this negative.
  a.residual = f.measured - (a.machine + a.shape + a.dependencies + a.contention);
  return a;
}

}  // namespace vorn::bench

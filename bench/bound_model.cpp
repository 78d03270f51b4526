/*
 * Turns a variant's operation counts and measured costs into the largest per-element cost of its
 * separate limits. term_values prices each limit and bound_of keeps the slowest; the per-term
 * arrays share the index order of kThroughputTerms.
 */
#include "bench/bound_model.h"

#include <algorithm>

namespace vorn::bench {

TermFlags terms_used(const Counts& counts) {
  TermFlags used{};
  for (std::size_t t = 0; t < kTermCount; ++t) used[t] = counts.*kThroughputTerms[t].count > 0.0;
  return used;
}

std::vector<TermValue> term_values(const Counts& counts, double bytes_per_element, const BoundInputs& in) {
  const double chain = counts.chain_adds * in.add_latency;
  std::vector<TermValue> values{{kChainLimit, chain > 0.0 ? chain + in.tail_per_element : 0.0, Resource::none}};
  // Without a measured bandwidth the term is left out, which also avoids dividing by zero.
  if (in.bytes_per_cycle > 0.0) {
    const double tail = in.read_stream ? in.tail_per_element : 0.0;
    values.push_back({kBandwidthLimit, bytes_per_element / in.bytes_per_cycle + tail, Resource::none});
  }
  for (std::size_t t = 0; t < kTermCount; ++t) {
    const ThroughputTerm& term = kThroughputTerms[t];
    const double count = counts.*term.count;
    if (count <= 0.0) continue;
    // Terms with the same limit add up instead of competing: counts 0.25 at 4 cycles and 0.125 at
    // 8 make one entry of 2.0.
    const auto part_of = std::find_if(values.begin(), values.end(), [&](const TermValue& v) { return v.limit == term.limit; });
    if (part_of != values.end()) {
      part_of->cycles_per_element += count * in.cycles[t];
    } else {
      values.push_back({term.limit, count * in.cycles[t], term.unit});
    }
  }
  return values;
}

void gather_at_working_set(TermCycles& cycles, const Counts& counts, double gather_cycles) {
  for (std::size_t t = 0; t < kTermCount; ++t) {
    const ThroughputTerm& term = kThroughputTerms[t];
    const bool gathers = term.count == &Counts::gathers || term.count == &Counts::zmm_gathers;
    // The maximum means this can raise a gather's cost but not lower it.
    if (gathers && counts.*term.count > 0.0) cycles[t] = std::max(cycles[t], gather_cycles);
  }
}

Bound bound_of(const Counts& counts, double bytes_per_element, const BoundInputs& in) {
  Bound bound{0.0, kChainLimit, false};
  int fp_users = counts.chain_adds > 0.0;
  for (const TermValue& term : term_values(counts, bytes_per_element, in)) {
    const bool rearranges = term.unit == Resource::fp_pipes;
    // On a tie the earlier term stays; loose is provisional until the loop ends.
    if (term.cycles_per_element > bound.cycles_per_element) bound = {term.cycles_per_element, term.limit, rearranges};
    fp_users += rearranges;
  }
  // Shuffles alone give one user, so not loose; with chain adds there are two.
  bound.loose = bound.loose && fp_users > 1;
  return bound;
}

}  // namespace vorn::bench

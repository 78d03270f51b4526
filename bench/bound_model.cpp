#include "bench/bound_model.h"

namespace vorn::bench {

TermFlags terms_used(const Counts& counts) {
  TermFlags used{};
  for (std::size_t t = 0; t < kTermCount; ++t) used[t] = counts.*kThroughputTerms[t].count > 0.0;
  return used;
}

std::vector<TermValue> term_values(const Counts& counts, double bytes_per_element, const BoundInputs& in) {
  std::vector<TermValue> values{{kChainLimit, counts.chain_adds * in.add_latency, Resource::none}};
  if (in.bytes_per_cycle > 0.0) values.push_back({kBandwidthLimit, bytes_per_element / in.bytes_per_cycle, Resource::none});
  for (std::size_t t = 0; t < kTermCount; ++t) {
    const ThroughputTerm& term = kThroughputTerms[t];
    if (const double count = counts.*term.count; count > 0.0) {
      values.push_back({term.limit, count * in.cycles[t], term.unit});
    }
  }
  return values;
}

Bound bound_of(const Counts& counts, double bytes_per_element, const BoundInputs& in) {
  Bound bound{0.0, kChainLimit, false};
  int fp_users = counts.chain_adds > 0.0;
  for (const TermValue& term : term_values(counts, bytes_per_element, in)) {
    const bool rearranges = term.unit == Resource::fp_pipes;
    if (term.cycles_per_element > bound.cycles_per_element) bound = {term.cycles_per_element, term.limit, rearranges};
    fp_users += rearranges;
  }
  bound.loose = bound.loose && fp_users > 1;
  return bound;
}

}  // namespace vorn::bench

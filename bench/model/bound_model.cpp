#include "bench/model/bound_model.h"

namespace vorn::bench {

TermFlags terms_used(const Counts& counts) {
  TermFlags used{};
  for (std::size_t t = 0; t < kTermCount; ++t) used[t] = counts.*kThroughputTerms[t].count > 0.0;
  return used;
}

Bound bound_of(const Counts& counts, double bytes_per_element, const BoundInputs& in) {
  Bound bound{counts.chain_adds * in.add_latency, kChainLimit, false};
  auto consider = [&bound](double cycles, std::string_view limit, bool rearranges) {
    if (cycles > bound.cycles_per_element) bound = {cycles, limit, rearranges};
  };
  if (in.bytes_per_cycle > 0.0) consider(bytes_per_element / in.bytes_per_cycle, kBandwidthLimit, false);
  int fp_users = counts.chain_adds > 0.0;
  for (std::size_t t = 0; t < kTermCount; ++t) {
    const ThroughputTerm& term = kThroughputTerms[t];
    const double count = counts.*term.count;
    consider(count * in.cycles[t], term.limit, term.rearranges);
    fp_users += term.rearranges && count > 0.0;
  }
  bound.loose = bound.loose && fp_users > 1;
  return bound;
}

}  // namespace vorn::bench

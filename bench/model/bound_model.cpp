#include "bench/model/bound_model.h"

namespace vorn::bench {
namespace {

double count_of(const BoundTerm& term, const Counts& counts, double bytes_per_element) {
  return term.count ? counts.*term.count : bytes_per_element;
}

// Core cycles per element of `count` operations of kBoundTerms[t].
double cycles_of(std::size_t t, double count, const BoundInputs& in) {
  switch (kBoundTerms[t].cost) {
    case Cost::add_latency: return count * in.add_latency;
    case Cost::bandwidth: return in.bytes_per_cycle > 0.0 ? count / in.bytes_per_cycle : 0.0;
    case Cost::throughput: break;
  }
  return count * in.cycles[t];
}

// The adds of the accumulators and the lane-rearranging classes share the floating-point pipes.
bool uses_fp_pipes(const BoundTerm& term) { return term.rearranges || term.cost == Cost::add_latency; }

}  // namespace

TermFlags terms_used(const Counts& counts) {
  TermFlags used{};
  for (std::size_t t = 0; t < kTermCount; ++t) {
    used[t] = kBoundTerms[t].cost == Cost::throughput && counts.*kBoundTerms[t].count > 0.0;
  }
  return used;
}

Bound bound_of(const Counts& counts, double bytes_per_element, const BoundInputs& in) {
  Bound bound{0.0, kBoundTerms[0].limit, false};
  int fp_users = 0;
  for (std::size_t t = 0; t < kTermCount; ++t) {
    const BoundTerm& term = kBoundTerms[t];
    const double count = count_of(term, counts, bytes_per_element);
    const double cycles = cycles_of(t, count, in);
    if (t == 0 || cycles > bound.cycles_per_element) bound = {cycles, term.limit, term.rearranges};
    fp_users += uses_fp_pipes(term) && count > 0.0;
  }
  bound.loose = bound.loose && fp_users > 1;
  return bound;
}

}  // namespace vorn::bench

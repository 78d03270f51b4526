#include "bench/model/bound_model.h"

#include <algorithm>

namespace vorn::bench {
namespace {

double count_of(const BoundTerm& term, const Counts& counts, double bytes_per_element) {
  return term.count ? counts.*term.count : bytes_per_element;
}

// Core cycles per element of `count` operations of kBoundTerms[t]. A drained call's tail follows
// the last add of the chain and the last load of a read stream, so it adds to those two terms.
double cycles_of(std::size_t t, double count, const BoundInputs& in) {
  switch (kBoundTerms[t].cost) {
    case Cost::add_latency: return count > 0.0 ? count * in.add_latency + in.tail_per_element : 0.0;
    case Cost::bandwidth:
      if (in.bytes_per_cycle <= 0.0) return 0.0;
      return count / in.bytes_per_cycle + (in.read_stream ? in.tail_per_element : 0.0);
    case Cost::throughput: break;
  }
  return count * in.cycles[t];
}

// The adds of the accumulators and the lane-rearranging classes share the floating-point pipes.
bool uses_fp_pipes(const BoundTerm& term) { return term.unit == Resource::fp_pipes || term.cost == Cost::add_latency; }

}  // namespace

TermFlags terms_used(const Counts& counts) {
  TermFlags used{};
  for (std::size_t t = 0; t < kTermCount; ++t) {
    used[t] = kBoundTerms[t].cost == Cost::throughput && counts.*kBoundTerms[t].count > 0.0;
  }
  return used;
}

std::vector<TermValue> term_values(const Counts& counts, double bytes_per_element, const BoundInputs& in) {
  std::vector<TermValue> values;
  for (std::size_t t = 0; t < kTermCount; ++t) {
    const BoundTerm& term = kBoundTerms[t];
    const double count = count_of(term, counts, bytes_per_element);
    if (t > 0 && count <= 0.0) continue;  // the chain stays, to name the limit where nothing costs
    const double cycles = cycles_of(t, count, in);
    // Terms that name the same limit are the parts of one chain: their cycles add up.
    const auto part_of = std::find_if(values.begin(), values.end(), [&](const TermValue& v) { return v.limit == term.limit; });
    if (part_of != values.end()) {
      part_of->cycles_per_element += cycles;
    } else {
      values.push_back({term.limit, cycles, term.unit});
    }
  }
  return values;
}

Bound bound_of(const Counts& counts, double bytes_per_element, const BoundInputs& in) {
  Bound bound{0.0, kBoundTerms[0].limit, false};
  for (const TermValue& term : term_values(counts, bytes_per_element, in)) {
    if (term.cycles_per_element > bound.cycles_per_element) {
      bound = {term.cycles_per_element, term.limit, term.unit == Resource::fp_pipes};
    }
  }
  int fp_users = 0;
  for (std::size_t t = 0; t < kTermCount; ++t) {
    fp_users += uses_fp_pipes(kBoundTerms[t]) && count_of(kBoundTerms[t], counts, bytes_per_element) > 0.0;
  }
  bound.loose = bound.loose && fp_users > 1;
  return bound;
}

void gather_at_working_set(TermCycles& cycles, const Counts& counts, double gather_cycles) {
  for (std::size_t t = 0; t < kTermCount; ++t) {
    const BoundTerm& term = kBoundTerms[t];
    if (term.beyond_l1 == BeyondL1::gather_stream && counts.*term.count > 0.0) cycles[t] = std::max(cycles[t], gather_cycles);
  }
}

bool costs_more_beyond_l1(std::string_view limit) {
  return std::any_of(std::begin(kBoundTerms), std::end(kBoundTerms),
                     [&](const BoundTerm& term) { return term.limit == limit && term.beyond_l1 != BeyondL1::same; });
}

}  // namespace vorn::bench

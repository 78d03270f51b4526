#include "bench/model/bound_model.h"

#include <algorithm>

namespace vorn::bench {
namespace {

double count_of(const BoundTerm& term, const Counts& counts, double bytes_per_element) {
  return term.count ? counts.*term.count : bytes_per_element;
}

// A term's count per element: the dependency term's links come with the inputs.
double links_of(std::size_t t, const Counts& counts, double bytes_per_element, const BoundInputs& in) {
  return kBoundTerms[t].cost == Cost::dependencies ? in.dependency_links : count_of(kBoundTerms[t], counts, bytes_per_element);
}

// The cost of one operation of kBoundTerms[t]: a dependency link's latency, a byte's share of the
// bandwidth, or the term's probed cycles.
double cost_of(std::size_t t, const BoundInputs& in) {
  switch (kBoundTerms[t].cost) {
    case Cost::dependencies: return in.dependency_latency;
    case Cost::bandwidth: return in.bytes_per_cycle > 0.0 ? 1.0 / in.bytes_per_cycle : 0.0;
    case Cost::throughput: break;
  }
  return in.cycles[t];
}

// Whether a drained call's tail follows kBoundTerms[t]: the last link of the dependency chain and
// the last load of a read stream, where the term costs anything.
bool tail_follows(std::size_t t, double count, const BoundInputs& in) {
  switch (kBoundTerms[t].cost) {
    case Cost::dependencies: return count > 0.0 && in.dependency_latency > 0.0;
    case Cost::bandwidth: return in.read_stream && in.bytes_per_cycle > 0.0;
    case Cost::throughput: break;
  }
  return false;
}

// The adds of the accumulators and the lane-rearranging classes share the floating-point pipes.
bool uses_fp_pipes(const BoundTerm& term) { return term.unit == Resource::fp_pipes || term.cost == Cost::dependencies; }

}  // namespace

TermFlags terms_used(const Counts& counts) {
  TermFlags used{};
  for (std::size_t t = 0; t < kTermCount; ++t) {
    used[t] = kBoundTerms[t].cost == Cost::throughput && counts.*kBoundTerms[t].count > 0.0;
  }
  return used;
}

std::vector<TermPart> term_parts(const Counts& counts, double bytes_per_element, const BoundInputs& in) {
  std::vector<TermPart> parts;
  for (std::size_t t = 0; t < kTermCount; ++t) {
    const BoundTerm& term = kBoundTerms[t];
    const double count = links_of(t, counts, bytes_per_element, in);
    if (t > 0 && count <= 0.0) continue;  // the chain stays, to name the limit where nothing costs
    const double cost = cost_of(t, in);
    parts.push_back({term.quantity, term.limit, count, cost, count * cost, term.unit});
    if (tail_follows(t, count, in) && in.tail_per_element() > 0.0) {
      parts.push_back({kCallTail, term.limit, in.calls_per_element, in.call_cycles, in.tail_per_element(), term.unit});
    }
  }
  return parts;
}

std::vector<TermValue> term_values(const Counts& counts, double bytes_per_element, const BoundInputs& in) {
  std::vector<TermValue> values;
  for (const TermPart& part : term_parts(counts, bytes_per_element, in)) {
    // Terms that name the same limit are the parts of one chain: their cycles add up.
    const auto part_of = std::find_if(values.begin(), values.end(), [&](const TermValue& v) { return v.limit == part.limit; });
    if (part_of != values.end()) {
      part_of->cycles_per_element += part.cycles_per_element;
    } else {
      values.push_back({part.limit, part.cycles_per_element, part.unit});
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

#pragma once
// A variant's bound: the fewest core cycles per element that its slowest resource allows.

#include <algorithm>
#include <array>
#include <string>
#include <string_view>

#include "bench/calibrate.h"
#include "bench/kernel_table.h"

namespace vorn::bench {

struct Bound {
  double cycles_per_element = 0.0;  // core cycles
  std::string_view limit;
  // The limit is a lane-rearranging class while other floating-point work shares its pipes: the
  // maximum over separate terms does not see that they compete, so the bound is loose.
  bool loose = false;

  std::string label() const { return loose ? std::string(limit) + " (loose)" : std::string(limit); }
};

// One throughput term: a count of the variant's hot loop times a calibrated cost per operation.
struct ThroughputTerm {
  double Counts::*count;
  Quantity quantity;
  std::string_view limit;
  bool rearranges;  // shuffles, lane moves and blends share the floating-point pipes with the adds
};

inline constexpr ThroughputTerm kThroughputTerms[] = {
    {&Counts::gathers, Quantity::gather, "gathers", false},
    {&Counts::lane_loads, Quantity::scalar_load, "lane loads", false},
    {&Counts::lane_stores, Quantity::scalar_store, "lane stores", false},
    {&Counts::shuffles, Quantity::shuffle, "shuffles", true},
    {&Counts::lane_moves, Quantity::lane_move, "lane moves", true},
    {&Counts::blends, Quantity::blend, "blends", true},
    {&Counts::loop_passes, Quantity::loop_pass, "loop passes", false},
    {&Counts::instructions, Quantity::dispatch, "dispatch", false},
};

// Which per-operation costs a variant's bound uses.
inline std::array<bool, kQuantityCount> quantities_used(const Counts& counts) {
  std::array<bool, kQuantityCount> used{};
  for (const ThroughputTerm& t : kThroughputTerms) used[static_cast<std::size_t>(t.quantity)] = counts.*t.count > 0.0;
  return used;
}

// The costs of one repetition's bound, in core cycles.
struct BoundInputs {
  double add_latency;                         // of the accumulator's add: scalar, 128-bit or 256-bit
  double bytes_per_cycle;                     // streaming bandwidth of the working set in the row's direction
  std::array<double, kQuantityCount> cycles;  // per operation
};

inline Bound bound_of(const Counts& counts, double bytes_per_element, const BoundInputs& in) {
  Bound bound{counts.chain_adds * in.add_latency, "add chain", false};
  auto consider = [&bound](double cycles, std::string_view limit, bool rearranges) {
    if (cycles > bound.cycles_per_element) bound = {cycles, limit, rearranges};
  };
  consider(bytes_per_element / in.bytes_per_cycle, "bandwidth", false);
  int fp_users = counts.chain_adds > 0.0;
  for (const ThroughputTerm& t : kThroughputTerms) {
    consider(counts.*t.count * in.cycles[static_cast<std::size_t>(t.quantity)], t.limit, t.rearranges);
    fp_users += t.rearranges && counts.*t.count > 0.0;
  }
  bound.loose = bound.loose && fp_users > 1;
  return bound;
}

}  // namespace vorn::bench

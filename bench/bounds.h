#pragma once
// A variant's bound: the fewest core cycles per element that its slowest resource allows.

#include <algorithm>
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

// The terms that depend on the clock or on the host's state, in core cycles.
struct BoundInputs {
  double add_latency;      // of the accumulator's add: scalar, 128-bit or 256-bit
  double bytes_per_cycle;  // streaming bandwidth of the working set in the row's direction
  double gather_cycles;    // per vgatherdps
};

inline Bound bound_of(const Counts& counts, double bytes_per_element, const BoundInputs& in, const Calibration& c) {
  struct Term {
    double cycles;
    std::string_view limit;
    bool rearranges;
  };
  const Term terms[] = {
      {counts.chain_adds * in.add_latency, "add chain", false},
      {bytes_per_element / in.bytes_per_cycle, "bandwidth", false},
      {counts.gathers * in.gather_cycles, "gathers", false},
      {counts.lane_loads * c[Quantity::scalar_load], "lane loads", false},
      {counts.lane_stores * c[Quantity::scalar_store], "lane stores", false},
      {counts.shuffles * c[Quantity::shuffle], "shuffles", true},
      {counts.lane_moves * c[Quantity::lane_move], "lane moves", true},
      {counts.blends * c[Quantity::blend], "blends", true},
  };
  const Term& slowest =
      *std::max_element(std::begin(terms), std::end(terms), [](const Term& a, const Term& b) { return a.cycles < b.cycles; });
  const int fp_users = (counts.chain_adds > 0) + (counts.shuffles > 0) + (counts.lane_moves > 0) + (counts.blends > 0);
  return {slowest.cycles, slowest.limit, slowest.rearranges && fp_users > 1};
}

}  // namespace vorn::bench

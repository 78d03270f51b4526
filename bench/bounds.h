#pragma once
// A variant's bound: the fewest cycles per element that its slowest resource allows.

#include <algorithm>
#include <string_view>

#include "bench/calibrate.h"
#include "bench/kernel_table.h"

namespace vorn::bench {

struct Bound {
  double cycles_per_element = 0.0;
  std::string_view limit;
};

struct BoundInputs {
  double add_latency;       // of the accumulator's add: scalar, 128-bit or 256-bit
  double bytes_per_cycle;   // streaming bandwidth of the working set in the row's direction
};

inline Bound bound_of(const Counts& counts, double bytes_per_element, const BoundInputs& in,
                      const Calibration& c) {
  const std::pair<double, std::string_view> terms[] = {
      {counts.chain_adds * in.add_latency, "add chain"},
      {bytes_per_element / in.bytes_per_cycle, "bandwidth"},
      {counts.gathers * c.gather_cycles, "gathers"},
      {counts.lane_loads * c.scalar_load_cycles, "lane loads"},
      {counts.lane_stores * c.scalar_store_cycles, "lane stores"},
      {counts.shuffles * c.shuffle_cycles, "shuffles"},
      {counts.lane_moves * c.lane_move_cycles, "lane moves"},
      {counts.blends * c.blend_cycles, "blends"},
  };
  const auto& slowest = *std::max_element(std::begin(terms), std::end(terms),
                                          [](const auto& a, const auto& b) { return a.first < b.first; });
  return {slowest.first, slowest.second};
}

}  // namespace vorn::bench

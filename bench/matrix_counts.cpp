// Prints the hot-loop counts of bench/kernel_table.h, one variant a line, for the test that
// compares them with the built library's hot loops:
//   vorn::<target>::<kernel> <element> chain_adds=… gathers=… lane_loads=… …
#include <cstdio>

#include "bench/kernel_table.h"

int main() {
  using namespace vorn::bench;
  for (const KernelRow& row : kKernelRows) {
    for (const vorn::TargetInfo& target : vorn::kTargets) {
      const Counts& c = row.counts_on(target.target);
      std::printf("vorn::%s::%s %s chain_adds=%.17g gathers=%.17g lane_loads=%.17g lane_stores=%.17g "
                  "shuffles=%.17g lane_moves=%.17g blends=%.17g loop_passes=%.17g "
                  "instructions=%.17g\n",
                  target.name, row.name().data(), row.element.data(), c.chain_adds, c.gathers,
                  c.lane_loads, c.lane_stores, c.shuffles, c.lane_moves, c.blends, c.loop_passes, c.instructions);
    }
  }
  return 0;
}

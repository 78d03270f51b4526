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
      std::printf("vorn::%s::%s %s chain_adds=%.17g", target.name, row.name().data(), row.element.data(), c.chain_adds);
      for (const ThroughputTerm& term : kThroughputTerms) {
        std::printf(" %.*s=%.17g", static_cast<int>(term.count_name.size()), term.count_name.data(), c.*term.count);
      }
      std::printf("\n");
    }
  }
  return 0;
}

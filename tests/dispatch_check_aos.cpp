// Dispatcher check for the interleaved-layout sums: the three dispatchers, called on a few
// small cases, must give the totals of the detected target's model bit for bit.
#include <cstdint>
#include <string>
#include <vector>

#include "dispatch/dispatch.h"
#include "tests/dispatch_check.h"
#include "tests/models/aos_sum.h"
#include "tests/support.h"

namespace {

using vorn::Float3;
using vorn::KernelFn;
using vorn::testing::kRunnerCount;
using vorn::Target;

// Tails on both widths, odd and even numbers of full 8-lane gangs, nothing at all.
constexpr std::int32_t kCounts[] = {5, 39, 40, 87, 120, 0, -7, kRunnerCount};

bool report(const char* kernel, std::int32_t count, const Float3& got, const Float3& want) {
  return passed(std::string(kernel) + ", count " + std::to_string(count), vorn::testing::record_mismatch(got, want));
}

Float3 run(KernelFn kernel, float* values, std::int32_t count, const float* lane_offsets) {
  Float3 result = vorn::testing::kUnwritten;
  kernel(values, count, lane_offsets, &result);
  return result;
}

}  // namespace

bool check_aos_sums(Target target) {
  std::vector<float> values = vorn::testing::runner_fill(kRunnerCount);
  std::vector<float> lane_offsets(vorn::testing::kOffsetBlockFloats, 0.0f);
  bool ok = true;
  for (const std::int32_t count : kCounts) {
    ok &= report("aos_sum_coalesced", count, run(vorn::aos_sum_coalesced, values.data(), count, lane_offsets.data()),
                 vorn::testing::model_aos_sum_coalesced(target, values.data(), count));
    ok &= report("aos_sum_offset", count, run(vorn::aos_sum_offset, values.data(), count, lane_offsets.data()),
                 vorn::testing::model_aos_sum_offset(target, values.data(), count, lane_offsets.data()));
  }
  ok &= report("aos_sum_swizzle", 0, run(vorn::aos_sum_swizzle, values.data(), 0, lane_offsets.data()),
               vorn::testing::model_aos_sum_swizzle(target, values.data()));

  // Lane 0 shifted by one float, lane 1 by two (2.7 truncated): only the offset kernel moves.
  lane_offsets[0] = 1.0f;
  lane_offsets[1] = 2.7f;
  ok &= report("aos_sum_offset (shifted lanes)", 87, run(vorn::aos_sum_offset, values.data(), 87, lane_offsets.data()),
               vorn::testing::model_aos_sum_offset(target, values.data(), 87, lane_offsets.data()));
  return ok;
}

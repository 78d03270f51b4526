#pragma once
// Scalar model of the three interleaved-layout sums: what each target must write, bit for bit.
// Element e belongs to lane e mod W, each lane adds its elements in increasing order, and the
// lanes are reduced in the target's order.

#include <array>
#include <cstdint>

#include "core/layout.h"
#include "dispatch/dispatch.h"
#include "tests/model.h"
#include "tests/targets.h"

namespace vorn::testing {

using LaneOffsets = std::array<std::int32_t, kMaxLanes>;  // in floats; lanes from W on unused

// Lane j reads element e's x, y and z from floats 3e + offsets[j] + 0, 1, 2.
inline Float3 model_lane_sums(Target t, const float* values, std::int32_t elements, const LaneOffsets& offsets) {
  const int lanes = lane_count(t);
  float x[kMaxLanes] = {}, y[kMaxLanes] = {}, z[kMaxLanes] = {};
  for (std::int32_t e = 0; e < elements; ++e) {
    const int j = e % lanes;
    const float* element = values + (3 * e + offsets[j]);
    x[j] += element[0];
    y[j] += element[1];
    z[j] += element[2];
  }
  return {reduce_lanes(t, x), reduce_lanes(t, y), reduce_lanes(t, z)};
}

inline Float3 model_aos_sum_coalesced(Target t, const float* values, std::int32_t count) {
  return model_lane_sums(t, values, count / 3, LaneOffsets{});
}

inline Float3 model_aos_sum_swizzle(Target t, const float* values) {
  return model_lane_sums(t, values, kSwizzleElements, LaneOffsets{});
}

// The block's first W floats, truncated toward zero, are the lanes' offsets.
inline Float3 model_aos_sum_offset(Target t, const float* values, std::int32_t count, const float* lane_offsets) {
  LaneOffsets offsets{};
  for (int j = 0; j < lane_count(t); ++j) offsets[j] = truncate_like_cvtt(lane_offsets[j]);
  return model_lane_sums(t, values, count / 3, offsets);
}

// The models in the kernels' own form (tests/kernels.h).
inline void model_aos_sum_coalesced(Target t, float* values, std::int32_t count, const float* /*lane_offsets*/,
                                    Float3* result) {
  *result = model_aos_sum_coalesced(t, values, count);
}

inline void model_aos_sum_swizzle(Target t, float* values, std::int32_t /*count*/, const float* /*lane_offsets*/,
                                  Float3* result) {
  *result = model_aos_sum_swizzle(t, values);
}

inline void model_aos_sum_offset(Target t, float* values, std::int32_t count, const float* lane_offsets,
                                 Float3* result) {
  *result = model_aos_sum_offset(t, values, count, lane_offsets);
}

}  // namespace vorn::testing

#pragma once
// Scalar model of what each target's memory kernels must produce: lane j of the gang at base i
// handles index i + j, lanes whose index reaches `count` do nothing, every lane keeps its own
// accumulator, and the lanes are reduced in the target's order. Plain scalar code.

#include <array>
#include <cstddef>
#include <cstdint>

#include "dispatch/dispatch.h"
#include "tests/model.h"
#include "tests/support.h"
#include "tests/targets.h"

namespace vorn::testing {

using LaneInts = std::array<std::int32_t, kMaxLanes>;

// Lane j's offset: lane_offsets[j] truncated toward zero; only the first W floats count.
inline LaneInts model_lane_offsets(Target t, const float* lane_offsets) {
  LaneInts offsets{};
  for (int j = 0; j < lane_count(t); ++j) offsets[j] = truncate_like_cvtt(lane_offsets[j]);
  return offsets;
}

// Lane j of the gang at base i fetches values[i + j + offsets[j]].
inline float model_read(Target t, const float* values, std::int32_t count, const LaneInts& offsets) {
  const int lanes = lane_count(t);
  std::array<float, kMaxLanes> acc{};
  for (std::int32_t base = 0; base < count; base += lanes) {
    for (int j = 0; j < lanes && base + j < count; ++j) acc[j] += values[base + j + offsets[j]];
  }
  return reduce_lanes(t, acc.data());
}

// A kernel's model is model_<name>, called like the kernel with the target first (tests/kernels.h).
inline void model_read_gather(Target t, float* values, std::int32_t count, const float* lane_offsets, Float3* result) {
  result->x = model_read(t, values, count, model_lane_offsets(t, lane_offsets));
}

inline void model_read_vector(Target t, float* values, std::int32_t count, const float* /*lane_offsets*/,
                              Float3* result) {
  result->x = model_read(t, values, count, LaneInts{});
}

// Stores in ascending lane order, gang after gang: where two stores meet, the later one stays.
inline void model_write_scatter(Target t, float* values, std::int32_t count, const float* lane_offsets,
                                Float3* /*result*/) {
  const int lanes = lane_count(t);
  const LaneInts offsets = model_lane_offsets(t, lane_offsets);
  for (std::int32_t base = 0; base < count; base += lanes) {
    for (int j = 0; j < lanes && base + j < count; ++j) {
      values[base + j + offsets[j]] = static_cast<float>(offsets[j]);
    }
  }
}

inline void model_write_vector(Target t, float* values, std::int32_t count, const float* lane_offsets,
                               Float3* /*result*/) {
  const int lanes = lane_count(t);
  const LaneInts offsets = model_lane_offsets(t, lane_offsets);
  for (std::int32_t k = 0; k < count; ++k) values[k] = static_cast<float>(offsets[k % lanes]);
}

}  // namespace vorn::testing

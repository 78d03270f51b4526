#pragma once
// What soa_sum and varying_sum must write on each target, in plain scalar code: per-lane
// accumulators over whole 24-float blocks, reduced in the target's order.

#include <array>
#include <cstdint>

#include "core/layout.h"
#include "dispatch/dispatch.h"
#include "tests/model.h"
#include "tests/targets.h"

namespace vorn::testing {

// Blocks read for a float count: ceil(m / 8) with m = count / 3, none when m <= 0.
inline std::int32_t soa_blocks_read(std::int32_t count) {
  const std::int32_t m = count / 3;
  return m > 0 ? (m + kBlockVectors - 1) / kBlockVectors : 0;
}

// Vector v is component c's float 24(v / 8) + 8c + v mod 8. Lane v mod W of component c's
// accumulator takes it, vector after vector; the last block counts in full.
inline Float3 model_soa_sum(Target t, const float* values, std::int32_t count) {
  const int lanes = lane_count(t);
  std::array<std::array<float, kMaxLanes>, 3> acc{};
  for (std::int32_t v = 0; v < soa_blocks_read(count) * kBlockVectors; ++v) {
    const float* vector = values + (v / kBlockVectors * kBlockFloats + v % kBlockVectors);
    for (int c = 0; c < 3; ++c) acc[c][v % lanes] += vector[std::ptrdiff_t{kBlockVectors} * c];
  }
  return {reduce_lanes(t, acc[0].data()), reduce_lanes(t, acc[1].data()), reduce_lanes(t, acc[2].data())};
}

// The models in the kernels' own form (tests/kernels.h): varying_sum reads and writes what soa_sum does.
inline void model_soa_sum(Target t, float* values, std::int32_t count, const float* /*lane_offsets*/,
                          Float3* result) {
  *result = model_soa_sum(t, values, count);
}

inline void model_varying_sum(Target t, float* values, std::int32_t count, const float* lane_offsets,
                              Float3* result) {
  model_soa_sum(t, values, count, lane_offsets, result);
}

}  // namespace vorn::testing

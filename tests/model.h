#pragma once
// Pieces of the independent scalar model that every kernel test shares: how each target
// reduces its lanes, and how it turns an offset float into an integer. Plain scalar code.

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "tests/targets.h"

namespace vorn::testing {

// The target's fixed order of additions over its W accumulator lanes.
inline float reduce_lanes(Target t, const float* l) {
  switch (t) {
    case Target::sse2: return (l[0] + l[2]) + (l[1] + l[3]);
    case Target::sse4: return (l[0] + l[1]) + (l[2] + l[3]);
    case Target::avx:
    case Target::avx2: return ((l[0] + l[1]) + (l[2] + l[3])) + ((l[4] + l[5]) + (l[6] + l[7]));
  }
  return 0.0f;
}

// cvttps2dq: truncation toward zero; NaN and out-of-range values give INT32_MIN.
inline std::int32_t truncate_like_cvtt(float v) {
  if (std::isnan(v) || v >= 2147483648.0f || v < -2147483648.0f) return INT32_MIN;
  return static_cast<std::int32_t>(v);
}

inline std::uint32_t bits_of(float v) { return std::bit_cast<std::uint32_t>(v); }

// The runner's fill: values[i] = i * 2^-20.
inline std::vector<float> runner_fill(std::size_t n) {
  std::vector<float> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<float>(i) * 0x1p-20f;
  return v;
}

}  // namespace vorn::testing

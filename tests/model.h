#pragma once
// Pieces of the independent scalar model that every kernel test shares: how each target
// reduces its lanes, and how it turns an offset float into an integer. Plain scalar code.

#include <cmath>
#include <cstdint>

#include "tests/support.h"
#include "tests/targets.h"

namespace vorn::testing {

// Lane j takes lane j + n/2, then j + n/4, ... down to one lane.
inline float fold_halves(const float* l, int n) {
  float folded[kMaxLanes];
  for (int j = 0; j < n; ++j) folded[j] = l[j];
  for (int half = n / 2; half > 0; half /= 2) {
    for (int j = 0; j < half; ++j) folded[j] = folded[j] + folded[j + half];
  }
  return folded[0];
}

// The target's fixed order of additions over its W accumulator lanes.
inline float reduce_lanes(Target t, const float* l) {
  switch (t) {
    case Target::sse2: return (l[0] + l[2]) + (l[1] + l[3]);
    case Target::sse4: return (l[0] + l[1]) + (l[2] + l[3]);
    case Target::avx:
    case Target::avx2: return ((l[0] + l[1]) + (l[2] + l[3])) + ((l[4] + l[5]) + (l[6] + l[7]));
    case Target::avx512: return fold_halves(l, lane_count(Target::avx512));
  }
  return 0.0f;
}

// cvttps2dq: truncation toward zero; NaN and out-of-range values give INT32_MIN.
inline std::int32_t truncate_like_cvtt(float v) {
  if (std::isnan(v) || v >= 2147483648.0f || v < -2147483648.0f) return INT32_MIN;
  return static_cast<std::int32_t>(v);
}

}  // namespace vorn::testing

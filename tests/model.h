#pragma once
// Pieces of the independent scalar model that every kernel test shares: how each target
// reduces its lanes, and how it turns an offset float into an integer. Plain scalar code.

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "harness/runner.h"
#include "tests/targets.h"

namespace vorn::testing {

// The runner's buffer: 196,608 floats.
inline constexpr std::int32_t kRunnerCount = kBufferFloats;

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

inline bool same_bits(const Float3& a, const Float3& b) {
  return bits_of(a.x) == bits_of(b.x) && bits_of(a.y) == bits_of(b.y) && bits_of(a.z) == bits_of(b.z);
}

// Finite floats of mixed sign and magnitude (2^-12 to 2^12), so that the order of additions
// shows in the bits of a sum.
inline std::vector<float> random_floats(std::size_t n, std::uint32_t generator_state) {
  std::mt19937 generator(generator_state);
  std::uniform_real_distribution<float> mantissa(-1.0f, 1.0f);
  std::uniform_int_distribution<int> exponent(-12, 12);
  std::vector<float> v(n);
  for (float& f : v) f = std::ldexp(mantissa(generator), exponent(generator));
  return v;
}

// The runner's fill: values[i] = i * 2^-20.
inline std::vector<float> runner_fill(std::size_t n) {
  std::vector<float> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<float>(i) * 0x1p-20f;
  return v;
}

}  // namespace vorn::testing

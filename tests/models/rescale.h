#pragma once
// Independent scalar model of what each target's rescale kernels write. Plain scalar code; the
// fused steps of AVX2 and AVX-512 use std::fmaf, since the build never contracts a multiply and
// an add by itself.

#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

#include "core/layout.h"
#include "tests/model.h"
#include "tests/support.h"
#include "tests/targets.h"

namespace vorn::testing {

inline bool fuses(Target t) { return t == Target::avx2 || t == Target::avx512; }

// The target's squared length: two fused steps on AVX2 and AVX-512, separately rounded steps
// elsewhere.
inline float model_squared_length(Target t, float x, float y, float z) {
  if (fuses(t)) return std::fmaf(z, z, std::fmaf(x, x, y * y));
  return (x * x + y * y) + z * z;
}

// An element whose x quotient differs between the fused and the separately rounded squared length:
// the first such among fixed random elements.
inline std::array<float, 3> element_where_fusing_matters() {
  constexpr std::uint32_t kGeneratorState = 20261222;
  constexpr std::size_t kCandidates = 1000;
  const std::vector<float> f = uniform_floats(kElementFloats * kCandidates, 0.5f, 2.0f, kGeneratorState);
  for (std::size_t k = 0; k < f.size(); k += kElementFloats) {
    const float fused = model_squared_length(Target::avx2, f[k], f[k + 1], f[k + 2]);
    const float separate = model_squared_length(Target::sse2, f[k], f[k + 1], f[k + 2]);
    if (bits_of(f[k] / fused) != bits_of(f[k] / separate)) return {f[k], f[k + 1], f[k + 2]};
  }
  return {};
}

inline void divide_element(float* element, float s) {
  for (int k = 0; k < kElementFloats; ++k) element[k] = element[k] / s;
}

inline void model_aos_rescale(Target t, float* values, std::int32_t count, const void* /*unused*/ = nullptr) {
  for (std::int32_t i = 0; i < count / kElementFloats; ++i) {
    float* e = values + std::ptrdiff_t{kElementFloats} * i;
    divide_element(e, model_squared_length(t, e[0], e[1], e[2]));
  }
}

// Float index that the kernel reads for position q shifted by offset o: the position in single
// precision plus o, truncated like cvttps2dq, then scaled to bytes by a 32-bit shift.
inline std::int32_t shifted_index(std::int32_t q, float o) {
  const std::int32_t p = truncate_like_cvtt(static_cast<float>(q) + o);
  const auto byte_offset = static_cast<std::int32_t>(static_cast<std::uint32_t>(p) << 2);
  return byte_offset / kFloatBytes;
}

// Gang by gang in increasing order; within a gang every sum input is read before any write.
inline void model_aos_rescale_offset(Target t, float* values, std::int32_t count, const float* lane_offsets) {
  const std::int32_t n = count / kElementFloats;
  const int w = lane_count(t);
  for (std::int32_t g0 = 0; g0 < n; g0 += w) {
    float s[kMaxLanes];
    for (int j = 0; j < w && g0 + j < n; ++j) {
      const std::int32_t q = kElementFloats * (g0 + j);
      const float o = lane_offsets[j];
      s[j] = model_squared_length(t, values[shifted_index(q, o)], values[shifted_index(q + 1, o)],
                                  values[shifted_index(q + 2, o)]);
    }
    for (int j = 0; j < w && g0 + j < n; ++j) divide_element(values + std::ptrdiff_t{kElementFloats} * (g0 + j), s[j]);
  }
}

}  // namespace vorn::testing

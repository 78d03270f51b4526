#pragma once
// Lane primitives of the SSE4 target: 4 lanes in 128-bit vectors, up to SSE4.1
// (SSE3 horizontal add, blends, element insert and extract, 32-bit lane multiply).

#include <smmintrin.h>

#include <cstdint>
#include <cstring>

namespace vorn::sse4 {

inline constexpr std::int32_t kLanes = 4;
// Full gangs per step of the gathering loops: the emulated gathers gain nothing from a second.
inline constexpr int kGatherGangsPerStep = 1;

using Floats = __m128;
using Ints = __m128i;
using Mask = __m128;  // all ones in an active lane, all zeros in an inactive one

#include "gang/byte_offset-inl.h"
#include "gang/lanes4_sse4-inl.h"
#include "gang/ops4_sse2-inl.h"

inline Ints mul_lo(Ints a, Ints b) { return _mm_mullo_epi32(a, b); }

inline Floats select(Mask m, Floats a, Floats b) { return _mm_blendv_ps(b, a, m); }

inline void store_masked(float* p, Floats v, Mask m) { store_masked4(p, v, mask_bits(m)); }

inline Floats gather(const float* base, Ints offsets) { return gather4(base, offsets); }
// Inactive lanes read the float at base; the caller's select discards it.
inline Floats gather_masked(const float* base, Ints offsets, Mask m) {
  return gather4(base, clear_inactive4(offsets, m));
}
// Lane by lane in ascending order, so the higher lane wins where two lanes meet.
inline void scatter(float* base, Ints offsets, Floats v) { scatter4(base, offsets, v); }
inline void scatter_masked(float* base, Ints offsets, Floats v, Mask m) {
  scatter_masked4(base, offsets, v, mask_bits(m));
}

// (l0 + l1) + (l2 + l3), by two horizontal adds.
inline float reduce_add(Floats v) {
  const Floats pairs = _mm_hadd_ps(v, v);
  return _mm_cvtss_f32(_mm_hadd_ps(pairs, pairs));
}

#include "gang/walk-inl.h"

}  // namespace vorn::sse4

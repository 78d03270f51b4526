#pragma once
// Lane primitives of the SSE4 target: 4 lanes in 128-bit vectors, up to SSE4.1
// (SSE3 horizontal add, blends, element insert and extract, 32-bit lane multiply).

#include <smmintrin.h>

#include <cstdint>
#include <cstring>

namespace vorn::sse4 {

#include "gang/lanes4-inl.h"

inline constexpr std::int32_t kLanes = 4;

using Floats = __m128;
using Ints = __m128i;
using Mask = __m128;  // all ones in an active lane, all zeros in an inactive one
using Xyz = Xyz4;

inline Floats zeros() { return _mm_setzero_ps(); }
inline Floats splat(float v) { return _mm_set1_ps(v); }
inline Ints splat_int(std::int32_t v) { return _mm_set1_epi32(v); }
// Lane j holds start + j * step.
inline Ints lane_ramp(std::int32_t start, std::int32_t step) {
  return _mm_setr_epi32(start, start + step, start + 2 * step, start + 3 * step);
}
inline Ints lane_indices() { return lane_ramp(0, 1); }

inline Floats add(Floats a, Floats b) { return _mm_add_ps(a, b); }
inline Floats mul(Floats a, Floats b) { return _mm_mul_ps(a, b); }
inline Floats div(Floats a, Floats b) { return _mm_div_ps(a, b); }

inline Ints add(Ints a, Ints b) { return _mm_add_epi32(a, b); }
inline Ints mul_lo(Ints a, Ints b) { return _mm_mullo_epi32(a, b); }

// (x*x + y*y) + z*z, every product and sum rounded.
inline Floats squared_length(Floats x, Floats y, Floats z) {
  return add(add(mul(x, x), mul(y, y)), mul(z, z));
}

// Float indices to byte offsets; a 32-bit shift, so the conversion's -2^31 becomes 0.
inline Ints byte_offsets(Ints float_indices) { return _mm_slli_epi32(float_indices, 2); }

inline Ints truncate_to_int(Floats v) { return _mm_cvttps_epi32(v); }
inline Floats to_float(Ints v) { return _mm_cvtepi32_ps(v); }

inline Mask tail_mask(std::int32_t base, std::int32_t end) {
  return _mm_castsi128_ps(_mm_cmpgt_epi32(splat_int(end), add(splat_int(base), lane_indices())));
}
inline int mask_bits(Mask m) { return _mm_movemask_ps(m); }

inline Floats select(Mask m, Floats a, Floats b) { return _mm_blendv_ps(b, a, m); }

inline Floats load(const float* p) { return _mm_loadu_ps(p); }
inline void store(float* p, Floats v) { _mm_storeu_ps(p, v); }

// Only the active lanes' floats are read, one at a time; inactive lanes hold 0.
inline Floats load_masked(const float* p, Mask m) {
  alignas(16) float lanes[kLanes] = {};
  const int bits = mask_bits(m);
  for (int j = 0; j < kLanes; ++j) {
    if ((bits >> j) & 1) lanes[j] = p[j];
  }
  return _mm_load_ps(lanes);
}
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

// 128-bit code leaves no upper register state behind.
inline void clear_upper_halves() {}

inline Xyz deinterleave3_by_chains(Floats p, Floats q, Floats r) { return deinterleave3_by_chains4(p, q, r); }
inline Xyz deinterleave3(Floats p, Floats q, Floats r) { return deinterleave3_4(p, q, r); }

// The 4 elements at run by contiguous loads and deinterleave3.
inline Xyz load_xyz_swizzled(const float* run) { return deinterleave3(load(run), load(run + 4), load(run + 8)); }

// Components of the 4 elements at block: three 16-byte loads, split by shuffles and blends.
inline Xyz load_xyz(const float* block) {
  return deinterleave3_by_chains(load(block), load(block + 4), load(block + 8));
}

// Component k (0 x, 1 y, 2 z) of the 4 elements at block, c_j = block[3j + k], read inside the
// block: A = (c0 . . c1) and B = (c1 . . c2) by 16-byte loads, c3 inserted from memory.
inline Floats load_component(const float* block, int k) {
  const float* first = block + k;
  const Floats c0c1c2 = shuffle4<0, 3, 3, 3>(load(first), load(first + 3));
  return _mm_insert_ps(c0c1c2, _mm_load_ss(first + 9), 3 << 4);
}

#include "gang/walk-inl.h"

}  // namespace vorn::sse4

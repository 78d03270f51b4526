#pragma once
// Lane primitives of the SSE2 target: 4 lanes in 128-bit vectors, SSE2 instructions only.

#include <emmintrin.h>

#include <cstdint>

namespace vorn::sse2 {

inline constexpr std::int32_t kLanes = 4;
// Full gangs per step of the gathering loops: the emulated gathers gain nothing from a second.
inline constexpr int kGatherGangsPerStep = 1;

using Floats = __m128;
using Ints = __m128i;
using Mask = __m128;  // all ones in an active lane, all zeros in an inactive one

#include "gang/byte_offset-inl.h"
#include "gang/ops4_sse2-inl.h"

// Low 32 bits of each product. SSE2 has no 32-bit lane multiply: multiply the even and the odd
// lanes to 64 bits and keep the low halves.
inline Ints mul_lo(Ints a, Ints b) {
  const __m128i even = _mm_mul_epu32(a, b);
  const __m128i odd = _mm_mul_epu32(_mm_srli_epi64(a, 32), _mm_srli_epi64(b, 32));
  return _mm_unpacklo_epi32(_mm_shuffle_epi32(even, _MM_SHUFFLE(0, 0, 2, 0)),
                            _mm_shuffle_epi32(odd, _MM_SHUFFLE(0, 0, 2, 0)));
}

inline Floats select(Mask m, Floats a, Floats b) {
  return _mm_or_ps(_mm_and_ps(m, a), _mm_andnot_ps(m, b));
}

// Lane j moved to element 0, by shuffles only.
template <int j>
inline Floats lane_to_front(Floats v) {
  return _mm_shuffle_ps(v, v, _MM_SHUFFLE(3, 2, 1, j));
}
template <int j>
inline std::int32_t int_lane(Ints v) {
  return _mm_cvtsi128_si32(_mm_shuffle_epi32(v, _MM_SHUFFLE(3, 2, 1, j)));
}

inline void store_masked(float* p, Floats v, Mask m) {
  const int bits = mask_bits(m);
  if (is_active(bits, 0)) _mm_store_ss(p, v);
  if (is_active(bits, 1)) _mm_store_ss(p + 1, lane_to_front<1>(v));
  if (is_active(bits, 2)) _mm_store_ss(p + 2, lane_to_front<2>(v));
  if (is_active(bits, 3)) _mm_store_ss(p + 3, lane_to_front<3>(v));
}

// Four scalar loads joined by two unpacks and a half move.
inline Floats gather(const float* base, Ints offsets) {
  const Floats l0 = _mm_load_ss(at_byte_offset(base, int_lane<0>(offsets)));
  const Floats l1 = _mm_load_ss(at_byte_offset(base, int_lane<1>(offsets)));
  const Floats l2 = _mm_load_ss(at_byte_offset(base, int_lane<2>(offsets)));
  const Floats l3 = _mm_load_ss(at_byte_offset(base, int_lane<3>(offsets)));
  return _mm_movelh_ps(_mm_unpacklo_ps(l0, l1), _mm_unpacklo_ps(l2, l3));
}

// Inactive lanes read the float at base; the caller's select discards it.
inline Floats gather_masked(const float* base, Ints offsets, Mask m) {
  return gather(base, _mm_and_si128(offsets, _mm_castps_si128(m)));
}

// Lane by lane in ascending order, so the higher lane wins where two lanes meet.
inline void scatter(float* base, Ints offsets, Floats v) {
  _mm_store_ss(at_byte_offset(base, int_lane<0>(offsets)), v);
  _mm_store_ss(at_byte_offset(base, int_lane<1>(offsets)), lane_to_front<1>(v));
  _mm_store_ss(at_byte_offset(base, int_lane<2>(offsets)), lane_to_front<2>(v));
  _mm_store_ss(at_byte_offset(base, int_lane<3>(offsets)), lane_to_front<3>(v));
}

inline void scatter_masked(float* base, Ints offsets, Floats v, Mask m) {
  const int bits = mask_bits(m);
  if (is_active(bits, 0)) _mm_store_ss(at_byte_offset(base, int_lane<0>(offsets)), v);
  if (is_active(bits, 1)) _mm_store_ss(at_byte_offset(base, int_lane<1>(offsets)), lane_to_front<1>(v));
  if (is_active(bits, 2)) _mm_store_ss(at_byte_offset(base, int_lane<2>(offsets)), lane_to_front<2>(v));
  if (is_active(bits, 3)) _mm_store_ss(at_byte_offset(base, int_lane<3>(offsets)), lane_to_front<3>(v));
}

// (l0 + l2) + (l1 + l3): the high pair folded onto the low pair, then the two partial sums.
inline float reduce_add(Floats v) {
  const Floats pairs = _mm_add_ps(v, _mm_movehl_ps(v, v));
  return _mm_cvtss_f32(_mm_add_ss(pairs, lane_to_front<1>(pairs)));
}

#include "gang/walk-inl.h"

}  // namespace vorn::sse2

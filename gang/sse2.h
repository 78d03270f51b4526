#pragma once
// Lane primitives of the SSE2 target: 4 lanes in 128-bit vectors, SSE2 instructions only.

#include <emmintrin.h>

#include <cstdint>

namespace vorn::sse2 {

inline constexpr std::int32_t kLanes = 4;

using Floats = __m128;
using Ints = __m128i;
using Mask = __m128;  // all ones in an active lane, all zeros in an inactive one

#include "gang/x86_128-inl.h"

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

// Low 32 bits of each product. SSE2 has no 32-bit lane multiply: multiply the even and the odd
// lanes to 64 bits and keep the low halves.
inline Ints mul_lo(Ints a, Ints b) {
  const __m128i even = _mm_mul_epu32(a, b);
  const __m128i odd = _mm_mul_epu32(_mm_srli_epi64(a, 32), _mm_srli_epi64(b, 32));
  return _mm_unpacklo_epi32(_mm_shuffle_epi32(even, _MM_SHUFFLE(0, 0, 2, 0)),
                            _mm_shuffle_epi32(odd, _MM_SHUFFLE(0, 0, 2, 0)));
}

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
inline bool is_active(int bits, int lane) { return (bits >> lane) & 1; }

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

inline Floats load(const float* p) { return _mm_loadu_ps(p); }
inline void store(float* p, Floats v) { _mm_storeu_ps(p, v); }

// Only the active lanes' floats are read, one at a time; inactive lanes hold 0.
inline Floats load_masked(const float* p, Mask m) {
  alignas(16) float lanes[kLanes] = {};
  const int bits = mask_bits(m);
  for (int j = 0; j < kLanes; ++j) {
    if (is_active(bits, j)) lanes[j] = p[j];
  }
  return _mm_load_ps(lanes);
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

// 128-bit code leaves no upper register state behind.
inline void clear_upper_halves() {}

struct Xyz {
  Floats x, y, z;
};

// Interleaved elements: P = (x0 y0 z0 x1), Q = (y1 z1 x2 y2), R = (z2 x3 y3 z3), lowest address first.

// Three independent chains, one per component, so that no intermediate is shared.
inline Xyz deinterleave3_by_chains(Floats p, Floats q, Floats r) {
  const Floats t1 = shuffle4<0, 3, 2, 3>(p, q);   // x0 x1 x2 y2
  const Floats t2 = shuffle4<1, 0, 2, 0>(r, t1);  // x3 z2 x2 x0
  const Floats x = shuffle4<0, 1, 2, 0>(t1, t2);

  const Floats u1 = permute4<1, 1, 2, 3>(p);      // y0 y0 z0 x1
  const Floats u2 = shuffle4<0, 0, 0, 0>(u1, q);  // y0 y0 y1 y1
  const Floats u3 = shuffle4<0, 2, 3, 3>(u2, q);  // y0 y1 y2 y2
  const Floats u4 = shuffle4<2, 0, 2, 0>(r, u3);  // y3 z2 y2 y0
  const Floats y = shuffle4<0, 1, 2, 0>(u3, u4);

  const Floats w1 = permute4<2, 3, 0, 1>(p);      // z0 x1 x0 y0
  const Floats w2 = permute4<1, 1, 2, 3>(q);      // z1 z1 x2 y2
  const Floats w3 = _mm_unpacklo_ps(w1, w2);      // z0 z1 x1 z1
  const Floats z = shuffle4<0, 1, 0, 3>(w3, r);
  return {x, y, z};
}

// Components of the 4 elements at block: three 16-byte loads, split by shuffles and unpacks.
inline Xyz load_xyz(const float* block) {
  return deinterleave3_by_chains(load(block), load(block + 4), load(block + 8));
}

// Component k (0 x, 1 y, 2 z) of the 4 elements at block, c_j = block[3j + k], read inside the
// block: A = (c0 . . c1) and B = (c1 . . c2) by 16-byte loads, c3 by a scalar load.
inline Floats load_component(const float* block, int k) {
  const float* first = block + k;
  const Floats c2c3 = shuffle4<3, 3, 0, 0>(load(first + 3), _mm_load_ss(first + 9));  // c2 c2 c3 c3
  return shuffle4<0, 3, 0, 2>(load(first), c2c3);
}

// X and Y from the shared halves H1 = (x0 x1 y0 y1) and H2 = (x2 x3 y2 y3).
inline Xyz deinterleave3(Floats p, Floats q, Floats r) {
  const Floats t = shuffle4<0, 0, 1, 0>(q, p);    // y1 y1 y0 x0
  const Floats h1 = shuffle4<0, 3, 2, 0>(p, t);   // x0 x1 y0 y1
  const Floats u = shuffle4<2, 3, 1, 2>(q, r);    // x2 y2 x3 y3
  const Floats h2 = permute4<0, 2, 1, 3>(u);      // x2 x3 y2 y3
  const Floats x = _mm_movelh_ps(h1, h2);
  const Floats y = _mm_movehl_ps(h2, h1);
  const Floats v = shuffle4<1, 0, 2, 0>(q, p);    // z1 y1 z0 x0
  const Floats z = shuffle4<2, 0, 0, 3>(v, r);
  return {x, y, z};
}

// The 4 elements at run by contiguous loads and deinterleave3.
inline Xyz load_xyz_swizzled(const float* run) { return deinterleave3(load(run), load(run + 4), load(run + 8)); }

#include "gang/walk-inl.h"

}  // namespace vorn::sse2

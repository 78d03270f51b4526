#pragma once
// Lane primitives of the AVX target: 8 lanes in 256-bit float vectors. AVX has no 256-bit
// integer operations, so integer lane vectors are two 128-bit halves, lanes 0-3 and 4-7.

#include <immintrin.h>

#include <cstdint>
#include <cstring>

namespace vorn::avx {

#include "gang/byte_offset-inl.h"
#include "gang/lanes4_sse4-inl.h"

inline constexpr std::int32_t kLanes = 8;
// Full gangs per step of the gathering loops: the emulated gathers gain nothing from a second.
inline constexpr int kGatherGangsPerStep = 1;

using Floats = __m256;
struct Ints {
  __m128i lo, hi;
};
using Mask = __m256;  // all ones in an active lane, all zeros in an inactive one

#include "gang/ops8_avx-inl.h"

inline Ints splat_int(std::int32_t v) { return {_mm_set1_epi32(v), _mm_set1_epi32(v)}; }
// Lane j holds start + j * step.
inline Ints lane_ramp(std::int32_t start, std::int32_t step) {
  return {_mm_setr_epi32(start, start + step, start + 2 * step, start + 3 * step),
          _mm_setr_epi32(start + 4 * step, start + 5 * step, start + 6 * step, start + 7 * step)};
}
inline Ints lane_indices() { return lane_ramp(0, 1); }

inline Ints add(Ints a, Ints b) { return {_mm_add_epi32(a.lo, b.lo), _mm_add_epi32(a.hi, b.hi)}; }
inline Ints mul_lo(Ints a, Ints b) { return {_mm_mullo_epi32(a.lo, b.lo), _mm_mullo_epi32(a.hi, b.hi)}; }

// (x*x + y*y) + z*z, every product and sum rounded.
inline Floats squared_length(Floats x, Floats y, Floats z) {
  return add(add(mul(x, x), mul(y, y)), mul(z, z));
}

// Float indices to byte offsets; a 32-bit shift, so the conversion's -2^31 becomes 0.
inline Ints byte_offsets(Ints float_indices) {
  return {_mm_slli_epi32(float_indices.lo, 2), _mm_slli_epi32(float_indices.hi, 2)};
}

// The conversions exist at 256 bits; only the integer side is split.
inline Ints truncate_to_int(Floats v) {
  const __m256i all = _mm256_cvttps_epi32(v);
  return {_mm256_castsi256_si128(all), _mm256_extractf128_si256(all, 1)};
}
inline Floats to_float(Ints v) {
  return _mm256_cvtepi32_ps(_mm256_insertf128_si256(_mm256_castsi128_si256(v.lo), v.hi, 1));
}

inline Mask tail_mask(std::int32_t base, std::int32_t end) {
  const Ints lanes = add(splat_int(base), lane_indices());
  const __m128i limit = _mm_set1_epi32(end);
  return join(_mm_castsi128_ps(_mm_cmpgt_epi32(limit, lanes.lo)), _mm_castsi128_ps(_mm_cmpgt_epi32(limit, lanes.hi)));
}
inline int mask_bits(Mask m) { return _mm256_movemask_ps(m); }

// vblendvps written out: GCC 12 turns _mm256_blendv_ps into a 256-bit integer compare, which
// AVX lacks, and then selects lane by lane with a branch per lane.
inline Floats select(Mask m, Floats a, Floats b) {
  Floats chosen;
  __asm__("vblendvps %3, %2, %1, %0" : "=x"(chosen) : "x"(b), "x"(a), "x"(m));
  return chosen;
}

// Unaligned 256-bit accesses as two 128-bit halves (the build also forbids the compiler from
// merging them): split accesses are cheaper than a 256-bit one that crosses a cache line on
// the first AVX processors.
inline Floats load(const float* p) {
  return _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(p)), _mm_loadu_ps(p + 4), 1);
}
inline void store(float* p, Floats v) {
  _mm_storeu_ps(p + 4, high_half(v));
  _mm_storeu_ps(p, low_half(v));
}

inline Floats gather(const float* base, Ints offsets) {
  return join(gather4(base, offsets.lo), gather4(base, offsets.hi));
}
// All eight lanes load; inactive lanes read the float at base and the caller's select discards it.
inline Floats gather_masked(const float* base, Ints offsets, Mask m) {
  return join(gather4(base, clear_inactive4(offsets.lo, low_half(m))),
              gather4(base, clear_inactive4(offsets.hi, high_half(m))));
}
// Lane by lane in ascending order, so the higher lane wins where two lanes meet.
inline void scatter(float* base, Ints offsets, Floats v) {
  scatter4(base, offsets.lo, low_half(v));
  scatter4(base, offsets.hi, high_half(v));
}
inline void scatter_masked(float* base, Ints offsets, Floats v, Mask m) {
  const int bits = mask_bits(m);
  scatter_masked4(base, offsets.lo, low_half(v), bits & 0xF);
  scatter_masked4(base, offsets.hi, high_half(v), bits >> 4);
}

#include "gang/walk-inl.h"

}  // namespace vorn::avx

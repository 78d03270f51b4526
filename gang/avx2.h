#pragma once
// Lane primitives of the AVX2 target: 8 lanes in 256-bit vectors, AVX2 and FMA, with the
// hardware gather. There is no scatter instruction below AVX-512, so scatters stay lane by lane.

#include <immintrin.h>

#include <cstdint>
#include <cstring>

namespace vorn::avx2 {

#include "gang/byte_offset-inl.h"
#include "gang/lanes4_sse4-inl.h"

inline constexpr std::int32_t kLanes = 8;
// Full gangs per step of the gathering loops: two keep more hardware gathers in flight.
inline constexpr int kGatherGangsPerStep = 2;

using Floats = __m256;
using Ints = __m256i;
using Mask = __m256;  // all ones in an active lane, all zeros in an inactive one

#include "gang/ops8_avx-inl.h"

inline __m128i low_half(Ints v) { return _mm256_castsi256_si128(v); }
inline __m128i high_half(Ints v) { return _mm256_extracti128_si256(v, 1); }

inline Ints splat_int(std::int32_t v) { return _mm256_set1_epi32(v); }
// Lane j holds start + j * step.
inline Ints lane_ramp(std::int32_t start, std::int32_t step) {
  return _mm256_setr_epi32(start, start + step, start + 2 * step, start + 3 * step, start + 4 * step,
                           start + 5 * step, start + 6 * step, start + 7 * step);
}
inline Ints lane_indices() { return lane_ramp(0, 1); }

// a * b + c with one rounding (vfmadd231ps).
inline Floats mul_add(Floats a, Floats b, Floats c) { return _mm256_fmadd_ps(a, b, c); }
inline Ints add(Ints a, Ints b) { return _mm256_add_epi32(a, b); }
inline Ints mul_lo(Ints a, Ints b) { return _mm256_mullo_epi32(a, b); }

#include "gang/fused_length_fma-inl.h"

// Float indices to byte offsets; a 32-bit shift, so the conversion's -2^31 becomes 0.
inline Ints byte_offsets(Ints float_indices) { return _mm256_slli_epi32(float_indices, 2); }

inline Ints truncate_to_int(Floats v) { return _mm256_cvttps_epi32(v); }
inline Floats to_float(Ints v) { return _mm256_cvtepi32_ps(v); }

inline Mask tail_mask(std::int32_t base, std::int32_t end) {
  return _mm256_castsi256_ps(_mm256_cmpgt_epi32(splat_int(end), add(splat_int(base), lane_indices())));
}
inline int mask_bits(Mask m) { return _mm256_movemask_ps(m); }

inline Floats select(Mask m, Floats a, Floats b) { return _mm256_blendv_ps(b, a, m); }

inline Floats load(const float* p) { return _mm256_loadu_ps(p); }
inline void store(float* p, Floats v) { _mm256_storeu_ps(p, v); }

// vgatherdps on byte offsets (scale 1), into a fresh zero: the instruction merges into its
// destination, and one left over from the previous pass would make each gather wait on the last.
// Inactive lanes are not read and hold 0.
inline Floats gather_masked(const float* base, Ints offsets, Mask m) {
  return _mm256_mask_i32gather_ps(zeros(), base, offsets, m, 1);
}
// Every lane on, through a mask the compiler cannot see: GCC treats an all-ones gather as one
// that overwrites its whole destination, drops the zero and gathers into whatever register it has.
inline Floats gather(const float* base, Ints offsets) {
  Mask all_lanes = _mm256_castsi256_ps(splat_int(-1));
  __asm__("" : "+x"(all_lanes));
  return gather_masked(base, offsets, all_lanes);
}
// Lane by lane in ascending order, so the higher lane wins where two lanes meet.
inline void scatter(float* base, Ints offsets, Floats v) {
  scatter4(base, low_half(offsets), low_half(v));
  scatter4(base, high_half(offsets), high_half(v));
}
inline void scatter_masked(float* base, Ints offsets, Floats v, Mask m) {
  const int bits = mask_bits(m);
  scatter_masked4(base, low_half(offsets), low_half(v), bits & 0xF);
  scatter_masked4(base, high_half(offsets), high_half(v), bits >> 4);
}

#include "gang/walk-inl.h"

}  // namespace vorn::avx2

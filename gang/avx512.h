#pragma once
// Lane primitives of the AVX-512 target: 16 lanes in 512-bit vectors, AVX-512 F, CD, BW, DQ and
// VL with AVX2 and FMA. Execution masks are k registers, so the tail gang loads, stores, gathers
// and scatters under them, and the scatter is the hardware one.

#include <cstdint>

// GCC 12's AVX-512 intrinsics start their undefined vectors from themselves, which its
// uninitialised-use warnings report wherever one is inlined; the warnings point into the header.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>
#pragma GCC diagnostic pop

namespace vorn::avx512 {

inline constexpr std::int32_t kLanes = 16;
// Full gangs per step of the gathering loops: two, as on AVX2 (one measured no different on an
// AMD EPYC, Zen 5).
inline constexpr int kGatherGangsPerStep = 2;

using Floats = __m512;
using Ints = __m512i;
// Bit j for lane j, in a k register: a type of its own, so that neither a lane vector nor an
// integer passes for one.
struct Mask {
  __mmask16 lanes;
};

inline __m256 low_half(Floats v) { return _mm512_castps512_ps256(v); }
inline __m256 high_half(Floats v) { return _mm512_extractf32x8_ps(v, 1); }
inline Floats join(__m256 lo, __m256 hi) { return _mm512_insertf32x8(_mm512_castps256_ps512(lo), hi, 1); }

inline Floats zeros() { return _mm512_setzero_ps(); }
inline Floats splat(float v) { return _mm512_set1_ps(v); }
inline Ints splat_int(std::int32_t v) { return _mm512_set1_epi32(v); }
// Lane j holds start + j * step.
inline Ints lane_ramp(std::int32_t start, std::int32_t step) {
  return _mm512_setr_epi32(start, start + step, start + 2 * step, start + 3 * step, start + 4 * step,
                           start + 5 * step, start + 6 * step, start + 7 * step, start + 8 * step,
                           start + 9 * step, start + 10 * step, start + 11 * step, start + 12 * step,
                           start + 13 * step, start + 14 * step, start + 15 * step);
}
inline Ints lane_indices() { return lane_ramp(0, 1); }

inline Floats add(Floats a, Floats b) { return _mm512_add_ps(a, b); }
inline Floats mul(Floats a, Floats b) { return _mm512_mul_ps(a, b); }
inline Floats div(Floats a, Floats b) { return _mm512_div_ps(a, b); }
// a * b + c with one rounding (vfmadd231ps).
inline Floats mul_add(Floats a, Floats b, Floats c) { return _mm512_fmadd_ps(a, b, c); }
inline Ints add(Ints a, Ints b) { return _mm512_add_epi32(a, b); }
inline Ints mul_lo(Ints a, Ints b) { return _mm512_mullo_epi32(a, b); }

#include "gang/fused_length_fma-inl.h"

// Float indices to byte offsets; a 32-bit shift, so the conversion's -2^31 becomes 0.
inline Ints byte_offsets(Ints float_indices) { return _mm512_slli_epi32(float_indices, 2); }

inline Ints truncate_to_int(Floats v) { return _mm512_cvttps_epi32(v); }
inline Floats to_float(Ints v) { return _mm512_cvtepi32_ps(v); }

inline Mask tail_mask(std::int32_t base, std::int32_t end) {
  return {_mm512_cmpgt_epi32_mask(splat_int(end), add(splat_int(base), lane_indices()))};
}

inline Floats select(Mask m, Floats a, Floats b) { return _mm512_mask_blend_ps(m.lanes, b, a); }

inline Floats load(const float* p) { return _mm512_loadu_ps(p); }
inline void store(float* p, Floats v) { _mm512_storeu_ps(p, v); }

// Inactive lanes are neither read nor written (and read as 0); they cannot fault.
inline Floats load_masked(const float* p, Mask m) { return _mm512_maskz_loadu_ps(m.lanes, p); }
inline void store_masked(float* p, Floats v, Mask m) { _mm512_mask_storeu_ps(p, m.lanes, v); }

// vgatherdps on byte offsets (scale 1), into a fresh zero: the instruction merges into its
// destination, and one left over from the previous pass would make each gather wait on the last.
// Inactive lanes are not read and hold 0.
inline Floats gather_masked(const float* base, Ints offsets, Mask m) {
  return _mm512_mask_i32gather_ps(zeros(), m.lanes, offsets, base, 1);
}
// Every lane on, through a mask the compiler cannot see, as on AVX2.
inline Floats gather(const float* base, Ints offsets) {
  __mmask16 all_lanes = 0xFFFF;
  __asm__("" : "+k"(all_lanes));
  return gather_masked(base, offsets, {all_lanes});
}
// vscatterdps: where two lanes write one address, the lowest lane writes first and the highest
// lane's value stays, as in the lane-by-lane scatters of the other targets.
inline void scatter(float* base, Ints offsets, Floats v) { _mm512_i32scatter_ps(base, offsets, v, 1); }
inline void scatter_masked(float* base, Ints offsets, Floats v, Mask m) {
  _mm512_mask_i32scatter_ps(base, m.lanes, offsets, v, 1);
}

// Halves folded onto each other: lane j takes lane j + 8, then j + 4, j + 2 and j + 1.
inline float reduce_add(Floats v) {
  const __m256 eights = _mm256_add_ps(low_half(v), high_half(v));
  const __m128 fours = _mm_add_ps(_mm256_castps256_ps128(eights), _mm256_extractf128_ps(eights, 1));
  const __m128 twos = _mm_add_ps(fours, _mm_movehl_ps(fours, fours));
  return _mm_cvtss_f32(_mm_add_ss(twos, _mm_movehdup_ps(twos)));
}

// vzeroupper: no SSE code after a kernel pays the dirty-upper-state penalty.
inline void clear_upper_halves() { _mm256_zeroupper(); }

#include "gang/walk-inl.h"

}  // namespace vorn::avx512

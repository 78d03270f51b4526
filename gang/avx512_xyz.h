#pragma once
// Loaders of interleaved three-float elements (x0 y0 z0 x1 ...) on the AVX-512 target: 16
// elements by hardware gathers, or by three 64-byte loads and two-source permutes.

#include "core/layout.h"
#include "gang/avx512.h"

namespace vorn::avx512 {

struct Xyz {
  Floats x, y, z;
};

// Sixteen interleaved elements as three 64-byte vectors: floats 0-15, 16-31 and 32-47.
struct Pieces3 {
  Floats a, b, c;
};

// Three loads into registers. Left to itself GCC folds each load into every permute that uses it,
// and a permute with a memory operand is slower: 0.147 against 0.065 TSC cycles per float for
// the whole split, measured on an AMD EPYC (Zen 5).
inline Pieces3 load_pieces3(const float* p) {
  // NOLINTNEXTLINE(bugprone-implicit-widening-of-multiplication-result): a constant, 32
  Pieces3 s{load(p), load(p + kLanes), load(p + 2 * kLanes)};
  __asm__("" : "+v"(s.a), "+v"(s.b), "+v"(s.c));
  return s;
}

// Component k (0 x, 1 y, 2 z) of the 16 elements at block by one hardware gather, although the
// positions are contiguous: bytes 4k + 12j.
inline Floats load_component(const float* block, int k) {
  return gather(block, lane_ramp(kFloatBytes * k, kElementBytes));
}
inline Xyz load_xyz(const float* block) {
  return {load_component(block, 0), load_component(block, 1), load_component(block, 2)};
}

// Lane j of component k is float 3j + k of the run: from a and b by one vpermt2ps while it lies
// in the first 32 floats, then from c by a vpermps under the mask of the lanes beyond.
inline Floats component_of(Pieces3 s, int k) {
  constexpr std::int32_t kFloatsInAb = 2 * kLanes;
  const int first_lane_in_c = (kFloatsInAb - k + kElementFloats - 1) / kElementFloats;
  const auto from_c = static_cast<__mmask16>(0xFFFF << first_lane_in_c);
  const Floats from_ab = _mm512_permutex2var_ps(s.a, lane_ramp(k, kElementFloats), s.b);
  return _mm512_mask_permutexvar_ps(from_ab, from_c, lane_ramp(k - kFloatsInAb, kElementFloats), s.c);
}

inline Xyz deinterleave3(Pieces3 s) { return {component_of(s, 0), component_of(s, 1), component_of(s, 2)}; }

// The 16 elements at run by three 64-byte loads and deinterleave3.
inline Xyz load_xyz_swizzled(const float* run) { return deinterleave3(load_pieces3(run)); }

}  // namespace vorn::avx512

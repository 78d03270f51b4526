#pragma once
// Loaders of interleaved three-float elements (x0 y0 z0 x1 ...) on the AVX2 target: 8 elements
// by hardware gathers or by 32-byte loads split per 128-bit half.

#include "core/layout.h"
#include "gang/avx2.h"

namespace vorn::avx2 {

#include "gang/shuffle4_sse2-inl.h"
#include "gang/deinterleave4_sse4-inl.h"
#include "gang/xyz8_avx-inl.h"

// Eight interleaved elements as three 32-byte vectors: (P Q), (R P'), (Q' R').
struct Pieces3 {
  Floats pq, rp2, q2r2;
};

inline Pieces3 load_pieces3(const float* p) { return {load(p), load(p + 8), load(p + 16)}; }

// Component k (0 x, 1 y, 2 z) of the 8 elements at block by one hardware gather, although the
// positions are contiguous: bytes 4k + 12j.
inline Floats load_component(const float* block, int k) {
  return gather(block, lane_ramp(kFloatBytes * k, kElementBytes));
}
inline Xyz load_xyz(const float* block) {
  return {load_component(block, 0), load_component(block, 1), load_component(block, 2)};
}

inline Xyz deinterleave3(Pieces3 s) {
  return join(deinterleave3_4(low_half(s.pq), high_half(s.pq), low_half(s.rp2)),
              deinterleave3_4(high_half(s.rp2), low_half(s.q2r2), high_half(s.q2r2)));
}

// The 8 elements at run by three 32-byte loads and deinterleave3.
inline Xyz load_xyz_swizzled(const float* run) { return deinterleave3(load_pieces3(run)); }

}  // namespace vorn::avx2

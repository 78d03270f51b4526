#pragma once
// Loaders of interleaved three-float elements (x0 y0 z0 x1 ...) on the AVX target: 8 elements
// as two halves of 4, each split by the 4-lane networks.

#include "gang/avx.h"

namespace vorn::avx {

#include "gang/shuffle4_sse2-inl.h"
#include "gang/deinterleave4_sse4-inl.h"
#include "gang/xyz8_avx-inl.h"

// Eight interleaved elements as six 16-byte pieces: P Q R for elements 0-3, P' Q' R' for 4-7.
struct Pieces6 {
  __m128 p, q, r, p2, q2, r2;
};

inline Pieces6 load_pieces6(const float* p) {
  return {_mm_loadu_ps(p), _mm_loadu_ps(p + 4), _mm_loadu_ps(p + 8),
          _mm_loadu_ps(p + 12), _mm_loadu_ps(p + 16), _mm_loadu_ps(p + 20)};
}

inline Xyz deinterleave3_by_chains(Pieces6 s) {
  return join(deinterleave3_by_chains4(s.p, s.q, s.r), deinterleave3_by_chains4(s.p2, s.q2, s.r2));
}
inline Xyz deinterleave3(Pieces6 s) {
  return join(deinterleave3_4(s.p, s.q, s.r), deinterleave3_4(s.p2, s.q2, s.r2));
}

// Components of the 8 elements at block: six 16-byte loads, split per half.
inline Xyz load_xyz(const float* block) { return deinterleave3_by_chains(load_pieces6(block)); }
// The same six loads, split by deinterleave3.
inline Xyz load_xyz_swizzled(const float* run) { return deinterleave3(load_pieces6(run)); }

// Component k (0 x, 1 y, 2 z) of the 8 elements at block, c_j = block[3j + k], by five 16-byte
// loads inside the block: (c0 . . c1), (c1 . . c2), (c3 . . c4) shared by both halves,
// (c5 . . c6) and (c6 . . c7).
inline Floats load_component(const float* block, int k) {
  const float* first = block + k;
  const __m128 c3c4 = _mm_loadu_ps(first + 9);
  const __m128 c2c2c3c3 = shuffle4<3, 3, 0, 0>(_mm_loadu_ps(first + 3), c3c4);
  const __m128 c4c4c5c5 = shuffle4<3, 3, 0, 0>(c3c4, _mm_loadu_ps(first + 15));
  return join(shuffle4<0, 3, 0, 2>(_mm_loadu_ps(first), c2c2c3c3),
              shuffle4<0, 2, 0, 3>(c4c4c5c5, _mm_loadu_ps(first + 18)));
}

}  // namespace vorn::avx

#pragma once
// Loaders of interleaved three-float elements (x0 y0 z0 x1 ...) on the SSE2 target: 4 elements
// split into their components by shuffles and unpacks.

#include "gang/sse2.h"

namespace vorn::sse2 {

#include "gang/shuffle4_sse2-inl.h"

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

// X and Y from the shared halves; Z from two more shuffles.
inline Xyz deinterleave3(Floats p, Floats q, Floats r) {
  const auto [x, y] = deinterleave_xy4(p, q, r);
  const Floats v = shuffle4<1, 0, 2, 0>(q, p);    // z1 y1 z0 x0
  const Floats z = shuffle4<2, 0, 0, 3>(v, r);
  return {x, y, z};
}

// The 4 elements at run by contiguous loads and deinterleave3.
inline Xyz load_xyz_swizzled(const float* run) { return deinterleave3(load(run), load(run + 4), load(run + 8)); }

}  // namespace vorn::sse2

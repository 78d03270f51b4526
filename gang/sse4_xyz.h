#pragma once
// Loaders of interleaved three-float elements (x0 y0 z0 x1 ...) on the SSE4 target: 4 elements
// split into their components by shuffles, blends and inserts.

#include "gang/sse4.h"

namespace vorn::sse4 {

#include "gang/shuffle4_sse2-inl.h"
#include "gang/deinterleave4_sse4-inl.h"

using Xyz = Xyz4;

// Components of the 4 elements at block: three 16-byte loads, split by shuffles and blends.
inline Xyz load_xyz(const float* block) {
  return deinterleave3_by_chains4(load(block), load(block + 4), load(block + 8));
}

// The 4 elements at run by contiguous loads and deinterleave3.
inline Xyz load_xyz_swizzled(const float* run) { return deinterleave3_4(load(run), load(run + 4), load(run + 8)); }

// Component k (0 x, 1 y, 2 z) of the 4 elements at block, c_j = block[3j + k], read inside the
// block: A = (c0 . . c1) and B = (c1 . . c2) by 16-byte loads, c3 inserted from memory.
inline Floats load_component(const float* block, int k) {
  const float* first = block + k;
  const Floats c0c1c2 = shuffle4<0, 3, 3, 3>(load(first), load(first + 3));
  return _mm_insert_ps(c0c1c2, _mm_load_ss(first + 9), 3 << 4);
}

}  // namespace vorn::sse4

// The 4-lane networks that split interleaved three-float elements into their components, with
// SSE4.1 blends and inserts. The SSE4 target loads 4 elements with them, the AVX and AVX2
// targets each half of 8. No include guard: included inside each of those target namespaces.

struct Xyz4 {
  __m128 x, y, z;
};

// Lanes whose bit is set in kLanesFromB come from b.
template <int kLanesFromB>
inline __m128 blend4(__m128 a, __m128 b) {
  return _mm_blend_ps(a, b, kLanesFromB);
}

// Interleaved elements: P = (x0 y0 z0 x1), Q = (y1 z1 x2 y2), R = (z2 x3 y3 z3), lowest address first.

// Three independent chains, one per component, so that no intermediate is shared.
inline Xyz4 deinterleave3_by_chains4(__m128 p, __m128 q, __m128 r) {
  const __m128 t1 = shuffle4<0, 3, 2, 3>(p, q);  // x0 x1 x2 y2
  const __m128 t2 = permute4<0, 1, 0, 1>(r);     // z2 x3 z2 x3
  const __m128 x = blend4<0b1000>(t1, t2);

  const __m128 u1 = permute4<1, 1, 2, 3>(p);     // y0 y0 z0 x1
  const __m128 u2 = permute4<0, 0, 3, 3>(q);     // y1 y1 y2 y2
  const __m128 u3 = blend4<0b0001>(u2, u1);      // y0 y1 y2 y2
  const __m128 u4 = permute4<0, 1, 2, 2>(r);     // z2 x3 y3 y3
  const __m128 y = blend4<0b1000>(u3, u4);

  const __m128 w1 = permute4<2, 3, 0, 1>(p);     // z0 x1 x0 y0
  const __m128 w2 = blend4<0b0010>(w1, q);       // z0 z1 x0 y0
  const __m128 z = shuffle4<0, 1, 0, 3>(w2, r);
  return {x, y, z};
}

// X and Y from the shared halves; Z from one insert.
inline Xyz4 deinterleave3_4(__m128 p, __m128 q, __m128 r) {
  const auto [x, y] = deinterleave_xy4(p, q, r);
  // insertps: P lane 2 into lane 0, lanes 2 and 3 zeroed -> (z0 z1 0 0).
  const __m128 v = _mm_insert_ps(q, p, (2 << 6) | (0 << 4) | 0b1100);
  const __m128 z = shuffle4<0, 1, 0, 3>(v, r);
  return {x, y, z};
}

// 4-lane float shuffles (shufps) that the interleaved-element loaders of every target use. No
// include guard: included inside each target's namespace, compiled with that target's flags.

// (a[m0], a[m1], b[m2], b[m3])
template <int m0, int m1, int m2, int m3>
inline __m128 shuffle4(__m128 a, __m128 b) {
  return _mm_shuffle_ps(a, b, _MM_SHUFFLE(m3, m2, m1, m0));
}
template <int m0, int m1, int m2, int m3>
inline __m128 permute4(__m128 a) {
  return shuffle4<m0, m1, m2, m3>(a, a);
}

struct XyPair4 {
  __m128 x, y;
};

// X and Y of 4 interleaved elements in p q r, from the shared halves H1 = (x0 x1 y0 y1) and
// H2 = (x2 x3 y2 y3).
inline XyPair4 deinterleave_xy4(__m128 p, __m128 q, __m128 r) {
  const __m128 t = shuffle4<0, 0, 1, 0>(q, p);   // y1 y1 y0 x0
  const __m128 h1 = shuffle4<0, 3, 2, 0>(p, t);  // x0 x1 y0 y1
  const __m128 u = shuffle4<2, 3, 1, 2>(q, r);   // x2 y2 x3 y3
  const __m128 h2 = permute4<0, 2, 1, 3>(u);     // x2 x3 y2 y3
  return {_mm_movelh_ps(h1, h2), _mm_movehl_ps(h2, h1)};
}

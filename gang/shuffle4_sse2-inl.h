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

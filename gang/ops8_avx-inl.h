// 8-lane float primitives that the AVX and AVX2 targets realise with the same AVX instructions.
// No include guard: each of the two target headers includes it inside its own namespace, after
// its lane vector types, compiled with its own flags.

inline __m128 low_half(Floats v) { return _mm256_castps256_ps128(v); }
inline __m128 high_half(Floats v) { return _mm256_extractf128_ps(v, 1); }
inline Floats join(__m128 lo, __m128 hi) { return _mm256_insertf128_ps(_mm256_castps128_ps256(lo), hi, 1); }

inline Floats zeros() { return _mm256_setzero_ps(); }
inline Floats splat(float v) { return _mm256_set1_ps(v); }

inline Floats add(Floats a, Floats b) { return _mm256_add_ps(a, b); }
inline Floats mul(Floats a, Floats b) { return _mm256_mul_ps(a, b); }
inline Floats div(Floats a, Floats b) { return _mm256_div_ps(a, b); }

// vmaskmovps: inactive lanes are neither read nor written (and read as 0).
inline Floats load_masked(const float* p, Mask m) { return _mm256_maskload_ps(p, _mm256_castps_si256(m)); }
inline void store_masked(float* p, Floats v, Mask m) { _mm256_maskstore_ps(p, _mm256_castps_si256(m), v); }

// ((l0 + l1) + (l2 + l3)) + ((l4 + l5) + (l6 + l7)): two in-half horizontal adds, then the halves.
inline float reduce_add(Floats v) {
  const Floats pairs = _mm256_hadd_ps(v, v);
  const Floats quads = _mm256_hadd_ps(pairs, pairs);
  return _mm_cvtss_f32(_mm_add_ss(low_half(quads), high_half(quads)));
}

// vzeroupper: no SSE code after a kernel pays the dirty-upper-state penalty.
inline void clear_upper_halves() { _mm256_zeroupper(); }

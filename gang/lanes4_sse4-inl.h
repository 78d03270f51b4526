// Lane-by-lane loads and stores of 4-lane vectors by SSE4.1 element inserts and extracts. The
// SSE4 target uses them as its gathers and scatters, the AVX and AVX2 targets on each 128-bit
// half. No include guard: each of those target headers includes it inside its own namespace,
// compiled with its own flags.

// One scalar load and three element inserts (insertps).
inline __m128 gather4(const float* base, __m128i offsets) {
  __m128 v = _mm_load_ss(at_byte_offset(base, _mm_cvtsi128_si32(offsets)));
  v = _mm_insert_ps(v, _mm_load_ss(at_byte_offset(base, _mm_extract_epi32(offsets, 1))), 1 << 4);
  v = _mm_insert_ps(v, _mm_load_ss(at_byte_offset(base, _mm_extract_epi32(offsets, 2))), 2 << 4);
  v = _mm_insert_ps(v, _mm_load_ss(at_byte_offset(base, _mm_extract_epi32(offsets, 3))), 3 << 4);
  return v;
}

// Offsets of inactive lanes become 0, by a blend with zero.
inline __m128i clear_inactive4(__m128i offsets, __m128 active) {
  return _mm_castps_si128(_mm_blendv_ps(_mm_setzero_ps(), _mm_castsi128_ps(offsets), active));
}

// Lane j of v to *p: lane 0 by a scalar store, the others by an element extract to memory.
template <int j>
inline void store_lane4(float* p, __m128 v) {
  if constexpr (j == 0) {
    _mm_store_ss(p, v);
  } else {
    const int bits = _mm_extract_ps(v, j);
    std::memcpy(p, &bits, sizeof bits);
  }
}

inline void scatter4(float* base, __m128i offsets, __m128 v) {
  store_lane4<0>(at_byte_offset(base, _mm_cvtsi128_si32(offsets)), v);
  store_lane4<1>(at_byte_offset(base, _mm_extract_epi32(offsets, 1)), v);
  store_lane4<2>(at_byte_offset(base, _mm_extract_epi32(offsets, 2)), v);
  store_lane4<3>(at_byte_offset(base, _mm_extract_epi32(offsets, 3)), v);
}

// Bit j of active_bits set: lane j is stored.
inline void scatter_masked4(float* base, __m128i offsets, __m128 v, int active_bits) {
  if (active_bits & 1) store_lane4<0>(at_byte_offset(base, _mm_cvtsi128_si32(offsets)), v);
  if (active_bits & 2) store_lane4<1>(at_byte_offset(base, _mm_extract_epi32(offsets, 1)), v);
  if (active_bits & 4) store_lane4<2>(at_byte_offset(base, _mm_extract_epi32(offsets, 2)), v);
  if (active_bits & 8) store_lane4<3>(at_byte_offset(base, _mm_extract_epi32(offsets, 3)), v);
}

inline void store_masked4(float* p, __m128 v, int active_bits) {
  if (active_bits & 1) store_lane4<0>(p, v);
  if (active_bits & 2) store_lane4<1>(p + 1, v);
  if (active_bits & 4) store_lane4<2>(p + 2, v);
  if (active_bits & 8) store_lane4<3>(p + 3, v);
}

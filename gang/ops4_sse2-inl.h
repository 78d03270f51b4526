// 4-lane primitives that the SSE2 and SSE4 targets realise with the same SSE2 instructions. No
// include guard: each of the two target headers includes it inside its own namespace, after its
// lane vector types, compiled with its own flags.

inline Floats zeros() { return _mm_setzero_ps(); }
inline Floats splat(float v) { return _mm_set1_ps(v); }
inline Ints splat_int(std::int32_t v) { return _mm_set1_epi32(v); }
// Lane j holds start + j * step.
inline Ints lane_ramp(std::int32_t start, std::int32_t step) {
  return _mm_setr_epi32(start, start + step, start + 2 * step, start + 3 * step);
}
inline Ints lane_indices() { return lane_ramp(0, 1); }

inline Floats add(Floats a, Floats b) { return _mm_add_ps(a, b); }
inline Floats mul(Floats a, Floats b) { return _mm_mul_ps(a, b); }
inline Floats div(Floats a, Floats b) { return _mm_div_ps(a, b); }

inline Ints add(Ints a, Ints b) { return _mm_add_epi32(a, b); }

// (x*x + y*y) + z*z, every product and sum rounded.
inline Floats squared_length(Floats x, Floats y, Floats z) {
  return add(add(mul(x, x), mul(y, y)), mul(z, z));
}

// Float indices to byte offsets; a 32-bit shift, so the conversion's -2^31 becomes 0.
inline Ints byte_offsets(Ints float_indices) { return _mm_slli_epi32(float_indices, 2); }

inline Ints truncate_to_int(Floats v) { return _mm_cvttps_epi32(v); }
inline Floats to_float(Ints v) { return _mm_cvtepi32_ps(v); }

inline Mask tail_mask(std::int32_t base, std::int32_t end) {
  return _mm_castsi128_ps(_mm_cmpgt_epi32(splat_int(end), add(splat_int(base), lane_indices())));
}
inline int mask_bits(Mask m) { return _mm_movemask_ps(m); }
inline bool is_active(int bits, int lane) { return (bits >> lane) & 1; }

inline Floats load(const float* p) { return _mm_loadu_ps(p); }
inline void store(float* p, Floats v) { _mm_storeu_ps(p, v); }

// Only the active lanes' floats are read, one at a time; inactive lanes hold 0.
inline Floats load_masked(const float* p, Mask m) {
  alignas(16) float lanes[kLanes] = {};
  const int bits = mask_bits(m);
  for (int j = 0; j < kLanes; ++j) {
    if (is_active(bits, j)) lanes[j] = p[j];
  }
  return _mm_load_ps(lanes);
}

// 128-bit code leaves no upper register state behind.
inline void clear_upper_halves() {}

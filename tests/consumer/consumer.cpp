// Calls one dispatcher through the public interface and prints the sum: 1 + 2 + ... + 8; where
// the processor runs them, the AVX-512 variant of the same kernel too, by its name.
// VORN_CONSUMER_OLD_INCLUDE builds it with the include form of 0.1, which still works in this version.
#include <cstdio>

#ifdef VORN_CONSUMER_OLD_INCLUDE
#include "dispatch/dispatch.h"
#else
#include <vorn/dispatch/dispatch.h>
#endif

int main() {
  float values[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  const float lane_offsets[32] = {};
  vorn::Float3 result{};
  vorn::read_vector(values, 8, lane_offsets, &result);
  std::printf("%g\n", result.x);
  vorn::Float3 avx512_result{36.0f, 0.0f, 0.0f};
  if (vorn::runs_avx512_variants()) vorn::avx512::read_vector(values, 8, lane_offsets, &avx512_result);
  return result.x == 36.0f && avx512_result.x == 36.0f ? 0 : 1;
}

// Compiled with -fno-tree-vectorize: these loops are the scalar baseline of the report.
#include "harness/scalar.h"

#include "core/layout.h"

namespace vorn {

void scalar_aos_sum(float* values, std::int32_t count, const float*, Float3* result) {
  float x = 0.0f, y = 0.0f, z = 0.0f;
  for (std::int32_t i = 0; i < count; i += 3) {
    x += values[i];
    y += values[i + 1];
    z += values[i + 2];
  }
  result->x = x;
  result->y = y;
  result->z = z;
}

namespace {

// Vector k of the blocked layout: eight vectors to a block of 24 floats, x, y and z groups of eight.
std::int32_t soa_x_index(std::int32_t k) { return k / kBlockVectors * kBlockFloats + k % kBlockVectors; }

}  // namespace

void scalar_soa_sum(float* values, std::int32_t count, const float*, Float3* result) {
  float x = 0.0f, y = 0.0f, z = 0.0f;
  const auto add_vector = [&](std::int32_t k) {
    const float* v = values + soa_x_index(k);
    x += v[0];
    y += v[kBlockVectors];
    // NOLINTNEXTLINE(bugprone-implicit-widening-of-multiplication-result): a constant, 16
    z += v[2 * kBlockVectors];
  };
  const std::int32_t n = count / 3;
  std::int32_t k = 0;
  // Unrolled by four for speed only; each accumulator still adds in vector order.
  for (; k + 3 < n; k += 4) {
    add_vector(k);
    add_vector(k + 1);
    add_vector(k + 2);
    add_vector(k + 3);
  }
  for (; k < n; ++k) add_vector(k);
  result->x = x;
  result->y = y;
  result->z = z;
}

}  // namespace vorn

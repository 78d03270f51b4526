#pragma once
// The matrix's tasks written the ways a user would pick instead of vorn: plain loops over lane
// arrays left to GCC's vectoriser, and std::experimental::simd. Each keeps the AVX2 variant's
// lane assignment (8 lanes, lane j takes index base + j) and its order of additions, so that it
// writes the same bits. Compiled with -O3 -mavx2 -mfma: call them only where AVX2 runs.

#include <cstdint>

#include "dispatch/dispatch.h"

namespace vorn::peers::loops {
void read_gather(float* values, std::int32_t count, const float* lane_offsets, Float3* result);
void read_vector(float* values, std::int32_t count, const float* lane_offsets, Float3* result);
void write_scatter(float* values, std::int32_t count, const float* lane_offsets, Float3* result);
void write_vector(float* values, std::int32_t count, const float* lane_offsets, Float3* result);
void aos_sum_coalesced(float* values, std::int32_t count, const float* lane_offsets, Float3* result);
void soa_sum(float* values, std::int32_t count, const float* lane_offsets, Float3* result);
}  // namespace vorn::peers::loops

namespace vorn::peers::stdsimd {
void read_gather(float* values, std::int32_t count, const float* lane_offsets, Float3* result);
void read_vector(float* values, std::int32_t count, const float* lane_offsets, Float3* result);
void write_scatter(float* values, std::int32_t count, const float* lane_offsets, Float3* result);
void write_vector(float* values, std::int32_t count, const float* lane_offsets, Float3* result);
void aos_sum_coalesced(float* values, std::int32_t count, const float* lane_offsets, Float3* result);
void soa_sum(float* values, std::int32_t count, const float* lane_offsets, Float3* result);
}  // namespace vorn::peers::stdsimd

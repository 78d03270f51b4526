#pragma once

#include <cstdint>

// The types that the harness, the dispatchers and the kernels share; it depends on none of them.
namespace vorn {

struct Float3 {
  float x, y, z;
};

// `count` is a number of floats, not of three-float elements.
using KernelFn = void (*)(float* values, std::int32_t count, const float* lane_offsets, Float3* result);
using RescaleOffsetFn = void (*)(float* values, std::int32_t count, const float* lane_offsets);
using RescaleFn = void (*)(float* values, std::int32_t count, const void* unused);

// A detected level: 0 (SSE2 only) up to 6 (AVX-512 with DQ, CD, BW and VL); vorn-target prints
// its name.
using TargetLevel = std::int32_t;

}  // namespace vorn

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

// 0 sse2, 1 sse4, 2 avx, 3 avx_f16c_rdrand, 4 avx2, 5 avx512_pf_er_cd, 6 avx512_dq_cd_bw_vl.
using TargetLevel = std::int32_t;

}  // namespace vorn

#pragma once

#include <atomic>
#include <cstdint>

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

inline constexpr TargetLevel kUndetected = -1;

// -1 until the first dispatcher call, then the detected level for the rest of the process.
// Atomic so that threads making their first calls at once do not race; relaxed is enough.
extern std::atomic<TargetLevel> g_target_level;

// The detection decision from the raw CPUID leaf 1 EDX/ECX, leaf 7 EBX and XCR0 words.
// Returns -1 where SSE2 is absent. xcr0 is only consulted when ECX1 reports OSXSAVE.
TargetLevel target_level_from_features(std::uint32_t edx1, std::uint32_t ecx1, std::uint32_t ebx7,
                                       std::uint64_t xcr0);

// Reads CPUID and, once OSXSAVE is seen, XGETBV; aborts on a processor without SSE2.
TargetLevel detect_target_level();

void ensure_target_level();

// Dispatchers: each forwards its arguments to the variant of the detected level.
void read_gather(float* values, std::int32_t count, const float* lane_offsets, Float3* result);
void read_vector(float* values, std::int32_t count, const float* lane_offsets, Float3* result);
void write_scatter(float* values, std::int32_t count, const float* lane_offsets, Float3* result);
void write_vector(float* values, std::int32_t count, const float* lane_offsets, Float3* result);
void aos_sum_coalesced(float* values, std::int32_t count, const float* lane_offsets, Float3* result);
void aos_sum_swizzle(float* values, std::int32_t count, const float* lane_offsets, Float3* result);
void aos_sum_offset(float* values, std::int32_t count, const float* lane_offsets, Float3* result);
void soa_sum(float* values, std::int32_t count, const float* lane_offsets, Float3* result);
void varying_sum(float* values, std::int32_t count, const float* lane_offsets, Float3* result);
void aos_rescale_offset(float* values, std::int32_t count, const float* lane_offsets);
void aos_rescale(float* values, std::int32_t count, const void* unused);

}  // namespace vorn

#pragma once

#include <atomic>
#include <cstdint>

#include "core/types.h"

namespace vorn {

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
//
// What a caller provides; nothing is checked:
// - W, the gang width, is 4 on the SSE2 and SSE4 targets and 8 on AVX and AVX2. n = count / 3
//   (truncated) is the number of interleaved x, y, z elements. A count below 1 for the read and
//   write kernels, below 3 for the others, touches no value (aos_sum_swizzle aside) and makes
//   every sum +0.0.
// - values needs only float alignment. Every float a call touches lies below index 2^29, and
//   values[0] is readable: the masked tail of the SSE2, SSE4 and AVX gathers reads it.
// - lane_offsets is a block of 32 floats; a kernel that takes it reads its first W floats at every
//   call, whatever count is. o_j is float j truncated toward zero, so each of the W must be finite
//   and fit an int32.
// - A result is reproducible bit for bit on one target; targets add their lanes in different
//   orders and may differ in the last bits.
// - Kernels keep no state and allocate nothing: calls on buffers that no concurrent call writes may
//   run on several threads; the first calls may come from several threads at once, since the cached
//   level is atomic and every thread detects the same level.

// Sums values[i + o_(i mod W)] for i < count into result->x.
void read_gather(float* values, std::int32_t count, const float* lane_offsets, Float3* result);
// Sums values[0, count) into result->x; lane_offsets is not read.
void read_vector(float* values, std::int32_t count, const float* lane_offsets, Float3* result);
// Stores float(o_(i mod W)) at values[i + o_(i mod W)] for i < count; result is not touched.
void write_scatter(float* values, std::int32_t count, const float* lane_offsets, Float3* result);
// Stores float(o_(i mod W)) at values[i] for i < count; result is not touched.
void write_vector(float* values, std::int32_t count, const float* lane_offsets, Float3* result);
// Sums the n elements in values[0, 3n) into result's x, y and z; lane_offsets is not read.
void aos_sum_coalesced(float* values, std::int32_t count, const float* lane_offsets, Float3* result);
// Sums the first 65,536 elements, values[0, 196608), whatever count is, into x, y and z;
// lane_offsets is not read.
void aos_sum_swizzle(float* values, std::int32_t count, const float* lane_offsets, Float3* result);
// Sums element e < n from values[3e + o_(e mod W) + 0, 1, 2] into x, y and z.
void aos_sum_offset(float* values, std::int32_t count, const float* lane_offsets, Float3* result);
// Blocked layout: blocks of 24 floats, the x, y and z of eight vectors as three groups of eight.
// Sums whole blocks only: the ceil((count / 3) / 8) blocks that hold the count / 3 vectors, 24 floats
// each, so the buffer must hold the whole block of the last vector. lane_offsets is not read.
void soa_sum(float* values, std::int32_t count, const float* lane_offsets, Float3* result);
// Reads exactly what soa_sum reads and writes the same sums.
void varying_sum(float* values, std::int32_t count, const float* lane_offsets, Float3* result);
// Divides, in place, each component of the n elements in values[0, 3n) by a sum of three squares
// read at values[trunc(float(3e + k) + lane_offsets[e mod W])], k = 0, 1, 2: offsets stay floats.
void aos_rescale_offset(float* values, std::int32_t count, const float* lane_offsets);
// Divides, in place, each component of the n elements in values[0, 3n) by the element's squared
// length; the third argument is never read.
void aos_rescale(float* values, std::int32_t count, const void* unused);

}  // namespace vorn

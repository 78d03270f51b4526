#pragma once

#include <atomic>
#include <cstdint>
#include <type_traits>

#include "../core/types.h"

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
// - W, the gang width, is 4 on the SSE2 and SSE4 targets, 8 on AVX and AVX2 and 16 on AVX-512. n = count / 3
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

// One dispatcher per line of core/kernel_list-inl.h, which says what each does: for example
// void read_gather(float* values, std::int32_t count, const float* lane_offsets, Float3* result),
// the parameters of its entry-form type in core/types.h.
#define VORN_KERNEL(name, Fn, ...) std::remove_pointer_t<Fn> name;
#include "../core/kernel_list-inl.h"
#undef VORN_KERNEL

// True where the processor and its operating system run the AVX-512 variants: level 6, the
// AVX-512 F, CD, BW, DQ and VL group with its register state.
bool runs_avx512_variants();

// The AVX-512 variants, 16 lanes wide, which no dispatcher calls: levels 5 and 6 run the AVX2
// variants. A program opts in by calling them by name, vorn::avx512::read_gather and so on, with
// the dispatchers' arguments and W = 16, and only where runs_avx512_variants() is true: anywhere
// else they stop on an illegal instruction.
namespace avx512 {
#define VORN_KERNEL(name, Fn, ...) std::remove_pointer_t<Fn> name;
#include "../core/kernel_list-inl.h"
#undef VORN_KERNEL
}  // namespace avx512

}  // namespace vorn

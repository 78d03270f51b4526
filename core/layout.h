#pragma once

#include <cstdint>

// How the benchmark's buffer holds its elements: the kernels, their models, the runner and the
// matrix read these, never their own copies.
namespace vorn {

inline constexpr std::int32_t kFloatBytes = sizeof(float);

// Interleaved layout: the x, y and z of an element in three consecutive floats.
inline constexpr std::int32_t kElementFloats = 3;
inline constexpr std::int32_t kElementBytes = kElementFloats * kFloatBytes;

// The swizzle sum reads this many interleaved elements, whatever its count says.
inline constexpr std::int32_t kSwizzleElements = 65536;

// Blocked layout: blocks holding the x, y and z of eight vectors as three groups of eight.
inline constexpr std::int32_t kBlockVectors = 8;
inline constexpr std::int32_t kBlockFloats = kElementFloats * kBlockVectors;

}  // namespace vorn

#pragma once

#include <cstdint>

#include "dispatch/dispatch.h"

namespace vorn {

// The raw words that detection decides on; XCR0 is 0 when OSXSAVE is clear (XGETBV not executed).
struct FeatureWords {
  std::uint32_t edx1;
  std::uint32_t ecx1;
  std::uint32_t ebx7;
  std::uint64_t xcr0;
};

struct CpuidWords {
  std::uint32_t eax, ebx, ecx, edx;
};

// The instructions detection reads, as parameters so that a test can stand in for them.
using CpuidReader = CpuidWords (*)(std::uint32_t leaf, std::uint32_t subleaf);
using XcrReader = std::uint64_t (*)(std::uint32_t xcr);

// Calls xgetbv only when leaf 1 reports OSXSAVE: without it the instruction faults.
FeatureWords read_feature_words(CpuidReader cpuid, XcrReader xgetbv);
FeatureWords read_feature_words();

// detect_target_level over the given readers.
TargetLevel detect_target_level(CpuidReader cpuid, XcrReader xgetbv);

const char* target_level_name(TargetLevel level);

// The variant family ("SSE2", "SSE4", "AVX", "AVX2") that the dispatchers call at this level.
const char* variant_name(TargetLevel level);

}  // namespace vorn

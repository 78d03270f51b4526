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

FeatureWords read_feature_words();

const char* target_level_name(TargetLevel level);

// The variant family ("SSE2", "SSE4", "AVX", "AVX2") that the dispatchers call at this level.
const char* variant_name(TargetLevel level);

}  // namespace vorn

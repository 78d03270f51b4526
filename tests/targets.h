#pragma once
// The four targets as the tests see them: width, name, whether this processor can run them.

#include <array>
#include <cstdint>
#include <string>

#include "dispatch/dispatch.h"
#include "kernels/kernels.h"

namespace vorn::testing {

enum class Target { sse2, sse4, avx, avx2 };

inline constexpr int kMaxLanes = 8;

inline constexpr std::array<Target, 4> kAllTargets = {Target::sse2, Target::sse4, Target::avx, Target::avx2};

inline int lane_count(Target t) { return t == Target::sse2 || t == Target::sse4 ? 4 : 8; }

inline std::string target_name(Target t) {
  switch (t) {
    case Target::sse2: return "sse2";
    case Target::sse4: return "sse4";
    case Target::avx: return "avx";
    case Target::avx2: return "avx2";
  }
  return "?";
}

// The lowest detected level that runs the target's variants.
inline TargetLevel minimum_level(Target t) {
  switch (t) {
    case Target::sse2: return 0;
    case Target::sse4: return 1;
    case Target::avx: return 2;
    case Target::avx2: return 4;
  }
  return 99;
}

inline bool processor_runs(Target t) { return detect_target_level() >= minimum_level(t); }

// The target whose variants the dispatchers call at a detected level.
inline Target target_of_level(TargetLevel level) {
  if (level >= 4) return Target::avx2;
  if (level >= 2) return Target::avx;
  if (level > 0) return Target::sse4;
  return Target::sse2;
}

// One kernel's four entry forms, picked by target:
//   Variants<KernelFn>{sse2::read_gather, sse4::read_gather, avx::read_gather, avx2::read_gather}
template <class Fn>
struct Variants {
  Fn sse2, sse4, avx, avx2;
  Fn operator[](Target t) const {
    switch (t) {
      case Target::sse2: return sse2;
      case Target::sse4: return sse4;
      case Target::avx: return avx;
      case Target::avx2: return avx2;
    }
    return nullptr;
  }
};

}  // namespace vorn::testing

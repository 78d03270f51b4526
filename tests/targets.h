#pragma once
// The four targets as the tests see them: the target table, each target's entry forms, and
// whether this processor can run them.

#include <array>
#include <cstddef>
#include <ostream>

#include "dispatch/dispatch.h"
#include "core/targets.h"
#include "kernels/kernels.h"

namespace vorn {

// Target names in test listings instead of the parameter's bytes (found by argument-dependent lookup).
inline void PrintTo(Target t, std::ostream* os) { *os << target_name(t); }

}  // namespace vorn

namespace vorn::testing {

inline constexpr std::array<Target, kTargets.size()> kAllTargets = [] {
  std::array<Target, kTargets.size()> all{};
  for (std::size_t k = 0; k < kTargets.size(); ++k) all[k] = kTargets[k].target;
  return all;
}();

inline bool processor_runs(Target t) { return detect_target_level() >= target_info(t).lowest_level; }

// Per-target functions that are not kernels (the network probes), picked by target.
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

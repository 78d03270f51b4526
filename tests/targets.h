#pragma once
// The five targets as the tests see them: the target table, each target's entry forms, and
// whether this processor can run them.

#include <array>
#include <cstddef>
#include <cstdlib>
#include <ostream>
#include <string>
#include <string_view>

#include "dispatch/dispatch.h"
#include "core/targets.h"
#include "kernels/kernels.h"

namespace vorn {

// Target names in test listings instead of the parameter's bytes (found by argument-dependent lookup).
inline void PrintTo(Target t, std::ostream* os) { *os << target_name(t); }

}  // namespace vorn

namespace vorn::testing {

inline constexpr std::array<Target, kCompiledTargets.size()> kAllTargets = [] {
  std::array<Target, kCompiledTargets.size()> all{};
  for (std::size_t k = 0; k < kCompiledTargets.size(); ++k) all[k] = kCompiledTargets[k].target;
  return all;
}();

// Set to anything but "" or "0", the tests take this processor for one without the level-6 group
// (AVX-512 F, CD, BW, DQ and VL), and the AVX-512 tests skip as they would there.
inline constexpr const char* kHideAvx512Switch = "VORN_TESTS_HIDE_AVX512";

inline bool avx512_hidden() {
  // NOLINTNEXTLINE(concurrency-mt-unsafe): nothing in the tests changes the environment
  const char* value = std::getenv(kHideAvx512Switch);
  return value != nullptr && *value != '\0' && std::string_view(value) != "0";
}

inline bool processor_runs(Target t) {
  if (t == Target::avx512 && avx512_hidden()) return false;
  return detect_target_level() >= target_info(t).lowest_level;
}

// Why the tests of a target that processor_runs refuses skip.
inline std::string skip_reason(Target t) {
  if (t == Target::avx512 && avx512_hidden()) return std::string("avx512 hidden by ") + kHideAvx512Switch;
  return std::string("processor lacks ") + target_name(t) + " (it needs level " +
         std::to_string(target_info(t).lowest_level) + ", detected " + std::to_string(detect_target_level()) + ")";
}

// Per-target functions that are not kernels (the network probes), picked by target.
template <class Fn>
struct Variants {
  Fn sse2, sse4, avx, avx2, avx512;
  Fn operator[](Target t) const {
    switch (t) {
      case Target::sse2: return sse2;
      case Target::sse4: return sse4;
      case Target::avx: return avx;
      case Target::avx2: return avx2;
      case Target::avx512: return avx512;
    }
    return nullptr;
  }
};

}  // namespace vorn::testing

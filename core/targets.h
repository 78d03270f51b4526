#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "core/types.h"

namespace vorn {

// The targets that every kernel is compiled for, lowest first, in the order of kCompiledTargets.
enum class Target : std::int32_t { sse2, sse4, avx, avx2, avx512 };

struct TargetInfo {
  Target target;
  const char* name;          // the namespace of its entry forms, vorn::<name>
  const char* variant_name;  // the variant family as the tools print it
  std::int32_t lanes;        // W, the gang width
  TargetLevel lowest_level;  // the lowest detected level that runs its variants
};

inline constexpr std::array<TargetInfo, 5> kCompiledTargets = {{
    {Target::sse2, "sse2", "SSE2", 4, 0},
    {Target::sse4, "sse4", "SSE4", 4, 1},
    {Target::avx, "avx", "AVX", 8, 2},
    {Target::avx2, "avx2", "AVX2", 8, 4},
    {Target::avx512, "avx512", "AVX-512", 16, 6},
}};

// The targets that the dispatchers choose among, the first four: levels 5 and 6 keep calling the
// AVX2 variants, and the AVX-512 variants are called by name, vorn::avx512::<kernel>.
inline constexpr std::array<TargetInfo, 4> kTargets = {
    {kCompiledTargets[0], kCompiledTargets[1], kCompiledTargets[2], kCompiledTargets[3]}};

// The widest gang, for arrays that hold a lane vector of any target.
inline constexpr std::int32_t kMaxLanes = [] {
  std::int32_t widest = 0;
  for (const TargetInfo& info : kCompiledTargets) widest = info.lanes > widest ? info.lanes : widest;
  return widest;
}();

constexpr const TargetInfo& target_info(Target t) { return kCompiledTargets[static_cast<std::size_t>(t)]; }
constexpr const char* target_name(Target t) { return target_info(t).name; }
constexpr std::int32_t lane_count(Target t) { return target_info(t).lanes; }

// The target whose variants the dispatchers call at a detected level (0 or more): the highest
// dispatched target whose lowest level it reaches. Levels 3, 5 and 6 choose no variants of their own.
constexpr Target target_of_level(TargetLevel level) {
  Target chosen = Target::sse2;
  for (const TargetInfo& info : kTargets) {
    if (level >= info.lowest_level) chosen = info.target;
  }
  return chosen;
}

// The names of the detected levels, level 0 first.
inline constexpr std::array<const char*, 7> kLevelNames = {
    "sse2", "sse4", "avx", "avx_f16c_rdrand", "avx2", "avx512_pf_er_cd", "avx512_dq_cd_bw_vl"};

}  // namespace vorn

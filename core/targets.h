#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "core/types.h"

namespace vorn {

// The targets that every kernel is compiled for, lowest first, in the order of kTargets.
enum class Target : std::int32_t { sse2, sse4, avx, avx2 };

struct TargetInfo {
  Target target;
  const char* name;          // the namespace of its entry forms, vorn::<name>
  const char* variant_name;  // the variant family as the tools print it
  std::int32_t lanes;        // W, the gang width
  TargetLevel lowest_level;  // the lowest detected level whose dispatchers call its variants
};

inline constexpr std::array<TargetInfo, 4> kTargets = {{
    {Target::sse2, "sse2", "SSE2", 4, 0},
    {Target::sse4, "sse4", "SSE4", 4, 1},
    {Target::avx, "avx", "AVX", 8, 2},
    {Target::avx2, "avx2", "AVX2", 8, 4},
}};

// The widest gang, for arrays that hold a lane vector of any target.
inline constexpr std::int32_t kMaxLanes = [] {
  std::int32_t widest = 0;
  for (const TargetInfo& info : kTargets) widest = info.lanes > widest ? info.lanes : widest;
  return widest;
}();

constexpr const TargetInfo& target_info(Target t) { return kTargets[static_cast<std::size_t>(t)]; }
constexpr const char* target_name(Target t) { return target_info(t).name; }
constexpr std::int32_t lane_count(Target t) { return target_info(t).lanes; }

// The target whose variants the dispatchers call at a detected level (0 or more): the highest
// target whose lowest level it reaches. Levels 3, 5 and 6 have no variants of their own.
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

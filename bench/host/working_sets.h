#pragma once
// The working sets the matrix times: 12 KiB and the runner's 768 KiB under those names on every
// machine, so that runs compare across versions and machines, and the others from the caches.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "bench/host/machine.h"
#include "harness/runner.h"

namespace vorn::bench {

struct WorkingSet {
  std::size_t bytes;
  std::string label;
  std::string why;  // what the size stands for: "L1", "3/8 of L2", ...
  bool is_runner;
  bool beyond_l2;  // outside the caches that a core keeps to itself
};

// Whole 24-float blocks and whole calibration stream steps.
inline constexpr std::size_t kWorkingSetGranule = 384;
inline constexpr std::size_t kSmallestWorkingSet = 12 * kKiB;
inline constexpr std::size_t kLargestWorkingSet = std::size_t{1} << 30;
// The runner's buffer: the working set that vorn-bench times, timed here under its own name.
inline constexpr std::size_t kRunnerWorkingSet = std::size_t{kBufferFloats} * sizeof(float);

// "12KiB", "768KiB", "128MiB", "1GiB": in the largest unit of which the size is within a granule of
// a whole number, else in whole KiB.
std::string size_label(std::size_t bytes);

// 12 KiB, 3/8 of L2, the runner's 768 KiB, 3/8 of L3 and four times the largest cache, in
// increasing order; where the caches are unknown, 12 KiB, 768 KiB and 128 MiB.
std::vector<WorkingSet> working_sets(const CacheSizes& caches);

// The sets of `bytes` (each rounded down to the granule), smallest first, without repeats.
std::vector<WorkingSet> working_sets_of(std::span<const std::size_t> bytes, const CacheSizes& caches);

// "12KiB,768KiB,12MiB" (units KiB, MiB, GiB, or bytes without one): nullopt after setting
// `error` for a malformed list or a size outside kSmallestWorkingSet..kLargestWorkingSet.
std::optional<std::vector<std::size_t>> parse_sizes(std::string_view list, std::string& error);

// "L1d 48 KiB, L2 1 MiB, L3 32 MiB", or what could not be read.
std::string cache_text(const CacheSizes& caches);

}  // namespace vorn::bench

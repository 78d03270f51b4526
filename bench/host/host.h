#pragma once
// What the rows run on: the CPU the matrix's thread is pinned to, the level the processor
// reaches, that CPU's caches and the working sets taken from them. Probing it allocates nothing.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "bench/host/machine.h"
#include "bench/host/working_sets.h"
#include "core/types.h"

namespace vorn::bench {

inline constexpr std::size_t kBufferAlignment = 64;  // a cache line

// The Highway targets that have rows: those Highway's detection says the processor runs, in
// Highway's names ("avx2"), and the one its dynamic dispatch picks.
struct HighwayTargets {
  bool built = false;  // whether this matrix was built with Highway
  std::string version;
  std::vector<std::string> run;
  std::string dispatched;
};

struct Host {
  int cpu = 0;                   // the matrix's own thread's
  std::size_t offset_bytes = 0;  // shift of the buffers' start past a 64-byte line, a multiple of 4
  TargetLevel level = 0;
  CacheSizes caches;
  std::vector<WorkingSet> sets;
  std::string steal_missing;  // why the CPU's steal time cannot be read; "" when it can
  HighwayTargets highway;

  // What one thread's buffer holds: the largest working set past the offset, whole lines.
  std::size_t buffer_bytes() const;
  // The working sets whose bandwidth calibration measures: those a core keeps to itself. The
  // others' bandwidth depends on what the other cores do, and is only ever probed.
  std::vector<std::size_t> per_core_sets() const;
};

// The target of a Highway row: hwy_ and Highway's name of the target (hwy_avx3_dl), or hwy@ and
// the name of the target that its dynamic dispatch picks (hwy@avx3_dl).
std::string highway_row_target(std::string_view highway_target, bool dynamic);

// What the header says of the Highway rows: Highway's version, the targets it runs here and the
// one its dynamic dispatch picks, or that the matrix was built without Highway.
std::string highway_text(const HighwayTargets& highway);

// The host seen from `cpu`, with the working sets of `sizes` (empty: from the caches).
Host host_of(int cpu, std::size_t offset_bytes, const std::vector<std::size_t>& sizes, TargetLevel level);

}  // namespace vorn::bench

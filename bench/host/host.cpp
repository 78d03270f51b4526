/*
 * Gathers the facts about one CPU into a Host and derives buffer sizes and header text from them.
 * host_of reads the caches first, because the working sets are built from them or sorted against
 * them; the Highway part is left at its defaults for the caller.
 */
#include "bench/host/host.h"

#include <algorithm>

namespace vorn::bench {

std::size_t Host::buffer_bytes() const {
  std::size_t largest = kRunnerWorkingSet;
  for (const WorkingSet& set : sets) largest = std::max(largest, set.bytes);
  // Adding a full line before rounding down always leaves room to spare: 32,768 bytes at offset 4
  // give 32,832, and so does offset 0, where the size was already whole lines.
  return (largest + offset_bytes + kBufferAlignment) / kBufferAlignment * kBufferAlignment;
}

std::vector<std::size_t> Host::per_core_sets() const {
  std::vector<std::size_t> bytes;
  for (const WorkingSet& set : sets) {
    if (!set.beyond_l2) bytes.push_back(set.bytes);
  }
  return bytes;
}

Host host_of(int cpu, std::size_t offset_bytes, const std::vector<std::size_t>& sizes, TargetLevel level) {
  // The initializers follow the order of Host's members, so reordering those means reordering
  // these. Only the reason for a missing steal time is kept, not the time.
  Host host{cpu, offset_bytes, level, cache_sizes(cpu), {}, steal_time(cpu).missing, {}};
  host.sets = sizes.empty() ? working_sets(host.caches) : working_sets_of(sizes, host.caches);
  return host;
}

std::string highway_row_target(std::string_view highway_target, bool dynamic) {
  return (dynamic ? "hwy@" : "hwy_") + std::string(highway_target);
}

std::string highway_text(const HighwayTargets& highway) {
  if (!highway.built) return "Highway: not installed where this matrix was built, so it has no Highway rows";
  std::string targets;
  // These rows carry the hwy_ prefix; the dispatched target below gets hwy@.
  for (const std::string& target : highway.run) targets += (targets.empty() ? "" : ", ") + highway_row_target(target, false);
  return "Highway " + highway.version + ": rows " + (targets.empty() ? "of no target" : targets) +
         " for the x86 targets it runs here, and " + highway_row_target(highway.dispatched, true) +
         " through its dynamic dispatch, which picks " + highway.dispatched;
}

}  // namespace vorn::bench

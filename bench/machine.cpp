/*
 * Reads the processor's name, cache sizes and core layout from Linux's /proc and sysfs, and
 * queries or sets the calling thread's CPU affinity. A list of CPUs from the affinity mask can be
 * given its package and core numbers, then ordered so that separate cores come before further CPUs
 * of the same core. Nothing is cached, so each call sees the system as it is then. The allowed
 * CPUs have to be read before the thread is pinned, since afterwards the mask holds just the
 * pinned one.
 */
#include "bench/machine.h"

#include <sched.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <utility>

namespace vorn::bench {
namespace {

constexpr std::size_t kKiB = 1024;
constexpr std::size_t kMiB = 1024 * kKiB;
constexpr std::size_t kFallbackL2Bytes = 256 * kKiB;
constexpr std::size_t kFallbackLlcBytes = 8 * kMiB;
constexpr std::size_t kL2Level = 2;

// The suffix scales the leading number: "512K" gives 512 * 1024 = 524288. Text that starts with no
// number makes std::stoul throw.
std::size_t parse_cache_size(const std::string& text) {
  std::size_t value = std::stoul(text);
  if (text.find('K') != std::string::npos) value *= kKiB;
  if (text.find('M') != std::string::npos) value *= kMiB;
  return value;
}

// One number from a CPU's topology directory, or `fallback` where sysfs has none.
int topology_value(int cpu, const std::string& name, int fallback) {
  std::ifstream file("/sys/devices/system/cpu/cpu" + std::to_string(cpu) + "/topology/" + name);
  int value = 0;
  return file >> value ? value : fallback;
}

}  // namespace

std::string processor_name() {
  std::ifstream cpuinfo("/proc/cpuinfo");
  std::map<std::string, std::string> fields;
  // The blank line that ends the first processor's block ends the loop, so later processors don't
  // overwrite its fields.
  for (std::string line; std::getline(cpuinfo, line) && !line.empty();) {
    const std::size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string key = line.substr(0, colon);
    key.erase(key.find_last_not_of(" \t") + 1);
    fields[key] = colon + 2 <= line.size() ? line.substr(colon + 2) : "";
  }
  if (fields["model name"].empty()) return "an unnamed processor";
  return fields["model name"] + " (family " + fields["cpu family"] + ", model " + fields["model"] + ")";
}

CacheSizes cache_sizes(int cpu) {
  CacheSizes sizes{0, 0};
  std::size_t last_level = 0;
  for (int index = 0;; ++index) {
    const std::string dir =
        "/sys/devices/system/cpu/cpu" + std::to_string(cpu) + "/cache/index" + std::to_string(index) + "/";
    std::ifstream level_file(dir + "level"), size_file(dir + "size");
    std::size_t level = 0;
    std::string size;
    if (!(level_file >> level) || !(size_file >> size)) break;
    if (level == kL2Level) sizes.l2_bytes = parse_cache_size(size);
    // With >=, the deepest level wins whatever the index order; without an L3, the L2 size serves
    // as both.
    if (level >= last_level) {
      last_level = level;
      sizes.last_level_bytes = parse_cache_size(size);
    }
  }
  if (sizes.l2_bytes == 0) sizes.l2_bytes = kFallbackL2Bytes;
  if (sizes.last_level_bytes == 0) sizes.last_level_bytes = kFallbackLlcBytes;
  return sizes;
}

int current_cpu() { return sched_getcpu(); }

std::vector<int> allowed_cpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  std::vector<int> cpus;
  if (sched_getaffinity(0, sizeof set, &set) != 0) return {current_cpu()};
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &set)) cpus.push_back(cpu);
  }
  return cpus;
}

std::vector<CpuPlace> cpu_places(const std::vector<int>& cpus) {
  std::vector<CpuPlace> places;
  for (int cpu : cpus) {
    // Without a core_id, a CPU gets a core number no real core has: its own, negated.
    places.push_back({cpu, topology_value(cpu, "physical_package_id", 0), topology_value(cpu, "core_id", -1 - cpu)});
  }
  return places;
}

std::vector<int> spread_over_cores(const std::vector<CpuPlace>& places, int first) {
  using CoreKey = std::pair<int, int>;
  std::map<CoreKey, std::vector<int>> cores;
  // The same formula as the fallback in cpu_places, so the two keys agree; it is negative even for
  // CPU 0.
  CoreKey first_core{0, -1 - first};  // a core of its own, if sysfs does not place it
  for (const CpuPlace& place : places) {
    if (place.cpu == first) first_core = {place.package, place.core};
  }
  cores[first_core].push_back(first);
  for (const CpuPlace& place : places) {
    if (place.cpu != first) cores[{place.package, place.core}].push_back(place.cpu);
  }
  // Round r takes the r-th CPU of every core, the first CPU's core first, the others in package
  // and core order.
  std::vector<const std::vector<int>*> order{&cores[first_core]};
  for (auto& [key, cpus] : cores) {
    const bool holds_first = key == first_core;
    // The sort leaves `first` at the head of its own core's list.
    std::sort(cpus.begin() + (holds_first ? 1 : 0), cpus.end());
    if (!holds_first) order.push_back(&cpus);
  }
  std::vector<int> spread;
  // With cores {0, 4} and {1, 5} and first = 4, the rounds give 4, 1, then 0, 5. The extra one in
  // the bound leaves room for a `first` that is not in `places`.
  for (std::size_t round = 0; spread.size() < places.size() + 1; ++round) {
    const std::size_t before = spread.size();
    for (const std::vector<int>* cpus : order) {
      if (round < cpus->size()) spread.push_back((*cpus)[round]);
    }
    // When `first` is in `places`, the bound is never reached, and an empty round ends the loop.
    if (spread.size() == before) break;
  }
  return spread;
}

bool pin_to_cpu(int cpu) {
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(cpu, &set);
  return sched_setaffinity(0, sizeof set, &set) == 0;
}

}  // namespace vorn::bench

#include "bench/host/machine.h"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <utility>

namespace vorn::bench {
namespace {

constexpr std::size_t kL1Level = 1;
constexpr std::size_t kL2Level = 2;
constexpr std::size_t kL3Level = 3;
constexpr int kStealColumn = 8;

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

CacheSizes cache_sizes_in(const std::string& directory) {
  CacheSizes sizes;
  sizes.source = directory;
  for (int index = 0;; ++index) {
    const std::string dir = directory + "/index" + std::to_string(index) + "/";
    std::ifstream level_file(dir + "level"), size_file(dir + "size"), type_file(dir + "type");
    std::size_t level = 0;
    std::string size, type;
    if (!(level_file >> level) || !(size_file >> size)) break;
    type_file >> type;
    if (type == "Instruction") continue;
    const std::size_t bytes = parse_cache_size(size);
    if (level == kL1Level) sizes.l1d_bytes = bytes;
    if (level == kL2Level) sizes.l2_bytes = bytes;
    if (level == kL3Level) sizes.l3_bytes = bytes;
  }
  return sizes;
}

CacheSizes cache_sizes(int cpu) { return cache_sizes_in("/sys/devices/system/cpu/cpu" + std::to_string(cpu) + "/cache"); }

std::optional<std::uint64_t> steal_ticks(std::string_view proc_stat, int cpu) {
  const std::string name = "cpu" + std::to_string(cpu) + " ";
  std::istringstream in{std::string(proc_stat)};
  for (std::string line; std::getline(in, line);) {
    if (!line.starts_with(name)) continue;
    std::istringstream fields(line.substr(name.size()));
    std::uint64_t value = 0;
    for (int column = 1; column <= kStealColumn; ++column) {
      if (!(fields >> value)) return std::nullopt;
    }
    return value;
  }
  return std::nullopt;
}

double steal_seconds(int cpu) {
  std::ifstream file("/proc/stat");
  const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  const std::optional<std::uint64_t> ticks = steal_ticks(text, cpu);
  return ticks ? static_cast<double>(*ticks) / static_cast<double>(sysconf(_SC_CLK_TCK)) : 0.0;
}

double thread_cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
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
  places.reserve(cpus.size());
  for (int cpu : cpus) {
    // Without a core_id, a CPU gets a core number no real core has: its own, negated.
    places.push_back({cpu, topology_value(cpu, "physical_package_id", 0), topology_value(cpu, "core_id", -1 - cpu)});
  }
  return places;
}

std::vector<int> spread_over_cores(const std::vector<CpuPlace>& places, int first) {
  using CoreKey = std::pair<int, int>;
  std::map<CoreKey, std::vector<int>> cores;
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
    std::sort(cpus.begin() + (holds_first ? 1 : 0), cpus.end());
    if (!holds_first) order.push_back(&cpus);
  }
  std::vector<int> spread;
  for (std::size_t round = 0; spread.size() < places.size() + 1; ++round) {
    const std::size_t before = spread.size();
    for (const std::vector<int>* cpus : order) {
      if (round < cpus->size()) spread.push_back((*cpus)[round]);
    }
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

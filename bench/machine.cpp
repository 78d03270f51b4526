#include "bench/machine.h"

#include <sched.h>

#include <fstream>
#include <map>

namespace vorn::bench {
namespace {

constexpr std::size_t kKiB = 1024;
constexpr std::size_t kMiB = 1024 * kKiB;
constexpr std::size_t kFallbackL2Bytes = 256 * kKiB;
constexpr std::size_t kFallbackLlcBytes = 8 * kMiB;
constexpr std::size_t kL2Level = 2;

std::size_t parse_cache_size(const std::string& text) {
  std::size_t value = std::stoul(text);
  if (text.find('K') != std::string::npos) value *= kKiB;
  if (text.find('M') != std::string::npos) value *= kMiB;
  return value;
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

bool pin_to_cpu(int cpu) {
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(cpu, &set);
  return sched_setaffinity(0, sizeof set, &set) == 0;
}

}  // namespace vorn::bench

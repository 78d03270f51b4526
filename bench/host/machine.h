#pragma once
// What vorn-matrix reads about the machine it runs on: the processor's name, its caches from
// sysfs, and the CPU its thread runs on.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorn::bench {

inline constexpr std::size_t kKiB = 1024;
inline constexpr std::size_t kMiB = 1024 * kKiB;
inline constexpr std::size_t kGiB = 1024 * kMiB;

// The data caches that one CPU's thread sees; 0 where sysfs describes none.
struct CacheSizes {
  std::size_t l1d_bytes = 0;
  std::size_t l2_bytes = 0;
  std::size_t l3_bytes = 0;
  std::string source;      // the sysfs directory they were read from
  std::string unreadable;  // what could not be read, and why; "" when the directory was read whole
};

// "AMD EPYC (family 25, model 1)": the model name, family and model of the first processor.
std::string processor_name();

// The caches that sysfs describes for `cpu`.
CacheSizes cache_sizes(int cpu);
// The same, from a cache directory laid out as sysfs lays out /sys/devices/system/cpu/cpuN/cache.
CacheSizes cache_sizes_in(const std::string& directory);

// Google Benchmark reads CPU 0's cache directory for its context, and ends the process on a file
// there that it cannot parse: the line that says where it would stop, read as it reads it; "" where
// it reads the directory whole. `directory` as for cache_sizes_in().
std::string library_cache_fault(const std::string& directory = "/sys/devices/system/cpu/cpu0/cache");

// The steal time of `cpu` in /proc/stat's text (the eighth number of its line), in the kernel's
// clock ticks; nullopt where the text has no such line.
std::optional<std::uint64_t> steal_ticks(std::string_view proc_stat, int cpu);
// Seconds of `cpu` that the hypervisor gave to other VMs since boot, or why /proc/stat does not say.
struct StealTime {
  std::optional<double> seconds;
  std::string missing;  // "" when read
};
StealTime steal_time(int cpu);

// The calling thread's CPU time in seconds: the clock that Google Benchmark's min_time is read on.
double thread_cpu_seconds();

// The CPU the calling thread runs on now.
int current_cpu();

// The CPUs this process may run on.
std::vector<int> allowed_cpus();

// Where a CPU sits: CPUs with the same package and core share one physical core.
struct CpuPlace {
  int cpu;
  int package;
  int core;
};

// The places of `cpus` as sysfs topology shows them; a CPU it does not describe is a core of its own.
std::vector<CpuPlace> cpu_places(const std::vector<int>& cpus);

// The order in which threads take CPUs: `first`, then one CPU on every other physical core, then
// the cores' further CPUs, so that threads share a core only once every core has one.
std::vector<int> spread_over_cores(const std::vector<CpuPlace>& places, int first);

// Binds the calling thread to `cpu` alone; false if the system refuses.
bool pin_to_cpu(int cpu);

// Why fewer than `needed` file descriptors are free under this process's limit; "" when enough are.
std::string descriptor_shortage(int needed);

// The machine's memory in bytes.
double physical_memory();

}  // namespace vorn::bench

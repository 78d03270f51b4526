#pragma once
// What vorn-matrix reads about the machine it runs on: the processor's name, its caches from
// sysfs, and the CPU its thread runs on.

#include <cstddef>
#include <string>

namespace vorn::bench {

struct CacheSizes {
  std::size_t l2_bytes;
  std::size_t last_level_bytes;
};

// "AMD EPYC (family 25, model 1)": the model name, family and model of the first processor.
std::string processor_name();

// The caches that sysfs describes for `cpu`, with fallbacks where it describes none.
CacheSizes cache_sizes(int cpu);

// The CPU the calling thread runs on now.
int current_cpu();

// Binds the calling thread to `cpu` alone; false if the system refuses.
bool pin_to_cpu(int cpu);

}  // namespace vorn::bench

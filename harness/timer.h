#pragma once

#include <cstdint>

namespace vorn {

extern std::uint64_t tsc_start;
extern std::uint64_t tsc_end;

// The time-stamp counter, read by RDTSC alone: no fence or serialising instruction around it.
// The "memory" clobber keeps the compiler from moving memory accesses across the reading.
inline std::uint64_t read_tsc() {
  std::uint32_t low = 0;
  std::uint32_t high = 0;
  __asm__ volatile("rdtsc" : "=a"(low), "=d"(high) : : "memory");
  return (std::uint64_t{high} << 32) | low;
}

void timer_start();

// Cycles since timer_start, modulo 2^64, in units of 2^20 ("M cycles").
double elapsed_mcycles();

}  // namespace vorn

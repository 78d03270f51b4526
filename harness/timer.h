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

// The runner's timer: timer_start and elapsed_mcycles leave their readings in tsc_start and tsc_end.
void timer_start();

// Cycles since timer_start, modulo 2^64, in units of 2^20 ("M cycles").
double elapsed_mcycles();

// A stopwatch that keeps its own reading, for timing anywhere else: any number of them at once,
// none touching tsc_start or tsc_end.
class Stopwatch {
 public:
  Stopwatch() : start_(read_tsc()) {}
  void restart() { start_ = read_tsc(); }
  // Cycles since construction or the last restart, modulo 2^64.
  std::uint64_t elapsed_cycles() const { return read_tsc() - start_; }

 private:
  std::uint64_t start_;
};

}  // namespace vorn

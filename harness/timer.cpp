/*
 * Times one interval at a time, since another timer_start overwrites the shared start reading.
 */
#include "harness/timer.h"

namespace vorn {

std::uint64_t tsc_start = 0;
std::uint64_t tsc_end = 0;

void timer_start() { tsc_start = read_tsc(); }

double elapsed_mcycles() {
  tsc_end = read_tsc();
  constexpr double kCyclesPerMcycle = 1048576.0;
  // A difference of 3,145,728 cycles returns 3.0.
  return static_cast<double>(tsc_end - tsc_start) / kCyclesPerMcycle;
}

}  // namespace vorn

#pragma once
// The core clock, read against the time-stamp counter. The TSC ticks at a fixed rate while the
// core clock moves (by up to 12% within a second on a shared host), so a repetition's calls are
// cut into chunks with a short clock sample between every two, and each chunk's TSC cycles are
// converted with the samples at its two ends.

#include <cstdint>
#include <span>

namespace vorn::bench {

// What reads the clock: the integer add chain (one core cycle per add on every x86-64 core),
// and once its latency in whole core cycles is known the addps chain, which reads truer: a
// sibling thread's integer work slows the integer chain by a few percent now and then.
struct Clock {
  double add_latency = 0.0;        // of addps, in core cycles; 0: not yet known
  std::uint64_t read_overhead = 0;  // TSC cycles that timing an empty stretch reads
};

// The TSC once every instruction before has completed: a plain RDTSC may read before the
// previous loop's queued work has drained (a dependent chain leaves hundreds of cycles of it),
// which would bill that work to whatever is timed next.
inline std::uint64_t read_tsc_drained() {
  std::uint32_t low = 0;
  std::uint32_t high = 0;
  __asm__ volatile("lfence\n\trdtsc" : "=a"(low), "=d"(high) : : "memory");
  return (std::uint64_t{high} << 32) | low;
}

// Times a stretch between two drained readings.
class DrainedWatch {
 public:
  DrainedWatch() : start_(read_tsc_drained()) {}
  std::uint64_t elapsed_cycles() const { return read_tsc_drained() - start_; }

 private:
  std::uint64_t start_;
};

// TSC cycles of one core cycle, from one short chain (some microseconds).
double read_clock(const Clock& clock);
// The fewest TSC per core cycle of `trials` readings: a chain can be slowed, never sped up.
double read_clock_best(const Clock& clock, int trials);
// The fewest TSC cycles that timing nothing reads.
std::uint64_t timing_overhead();

// The TSC cycles of a stretch that a stopwatch read as `elapsed`, less what timing costs.
inline double timed_tsc(const Clock& clock, std::uint64_t elapsed) {
  return static_cast<double>(elapsed > clock.read_overhead ? elapsed - clock.read_overhead : elapsed);
}

// Core cycles of `tsc` TSC cycles at `tsc_per_core_cycle`.
inline double core_cycles_of(double tsc, double tsc_per_core_cycle) { return tsc / tsc_per_core_cycle; }

// A repetition's chunks, converted.
struct Conversion {
  double tsc = 0.0;          // all the chunks'
  double core_cycles = 0.0;  // each chunk at the faster of the samples at its ends
  double tsc_per_core_cycle = 0.0;  // tsc over core_cycles
  // How much fewer core cycles the slower sample of each chunk's two would give, relative: the
  // clock's measured uncertainty over the repetition.
  double uncertainty = 0.0;
};

// One chunk of the calls: its TSC cycles and the clock samples taken just before and just after it.
struct Chunk {
  double tsc = 0.0;
  double clock_before = 0.0;
  double clock_after = 0.0;
};

// A sample reads the clock slow when it is disturbed, never fast, so the faster of a chunk's two
// is the nearer its clock.
Conversion convert(std::span<const Chunk> chunks);

}  // namespace vorn::bench

/*
 * Measures the core clock by timing chains of dependent adds whose length in core cycles is known,
 * then uses such samples to turn TSC cycles into core cycles. Timings go through DrainedWatch, and
 * those of the chains have the cost of the watch itself taken off. convert sums a repetition's
 * chunks twice, at the faster and at the slower sample, and the gap between the sums gives the
 * uncertainty.
 */
#include "bench/host/clock.h"

#include <algorithm>
#include <cstddef>

#include "bench/loops/calibration_loops.h"

namespace vorn::bench {
namespace {

// 2,048 adds: a few thousand core cycles, a small share of a chunk.
constexpr long kSampleIterations = 32;
constexpr int kOverheadTrials = 1000;

double tsc_of(const Clock& clock, CalibrationLoop loop, long iterations) {
  const DrainedWatch watch;
  loop(iterations, nullptr);
  return timed_tsc(clock, watch.elapsed_cycles());
}

}  // namespace

double read_clock(const Clock& clock) {
  if (clock.add_latency <= 0.0) {
    return tsc_of(clock, loops::integer_add_chain, kSampleIterations) /
           (static_cast<double>(kSampleIterations) * loops::kIntegerAddsPerIteration);
  }
  // Each add waits for the one before, so the chain lasts its number of adds times the latency.
  return tsc_of(clock, loops::clock_chain, kSampleIterations) /
         (static_cast<double>(kSampleIterations) * loops::kClockAddsPerIteration * clock.add_latency);
}

// One reading is taken even when trials is below 1.
double read_clock_best(const Clock& clock, int trials) {
  double best = read_clock(clock);
  for (int trial = 1; trial < trials; ++trial) best = std::min(best, read_clock(clock));
  return best;
}

std::uint64_t timing_overhead() {
  std::uint64_t best = UINT64_MAX;
  for (int trial = 0; trial < kOverheadTrials; ++trial) {
    const DrainedWatch watch;
    best = std::min(best, watch.elapsed_cycles());
  }
  return best;
}

Conversion convert(std::span<const Chunk> chunks) {
  Conversion c;
  double slow_core_cycles = 0.0;
  for (const Chunk& chunk : chunks) {
    c.tsc += chunk.tsc;
    c.core_cycles += core_cycles_of(chunk);
    slow_core_cycles += core_cycles_of(chunk.tsc, std::max(chunk.clock_before, chunk.clock_after));
  }
  // With no chunks, or none with any cycles, the ratios stay 0 and nothing is divided by zero.
  if (c.core_cycles <= 0.0) return c;
  c.tsc_per_core_cycle = c.tsc / c.core_cycles;
  // 2,000 core cycles at the faster samples against 1,600 at the slower ones give 0.25.
  c.uncertainty = c.core_cycles / slow_core_cycles - 1.0;
  return c;
}

}  // namespace vorn::bench

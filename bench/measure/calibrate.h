#pragma once
// What this processor allows, in core cycles: the add latencies, every throughput term of the
// bound model and the streaming bandwidth, calibrated at start-up and probed again next to every
// repetition. Calibration knows the bound model, not the rows.

#include <algorithm>
#include <array>
#include <functional>
#include <cstddef>
#include <span>
#include <string_view>
#include <vector>

#include "bench/enum_table.h"
#include "bench/model/bound_model.h"
#include "bench/model/dependencies.h"
#include "bench/loops/calibration_loops.h"
#include "bench/host/clock.h"
#include "core/types.h"

namespace vorn::bench {

// The latencies of the dependency term's classes, each calibrated by its chain (kLatencyLoops).
std::span<const LatencyLoop> latency_loops();

enum class Access { read, write };

// The shape of a stream: its direction, the width of its accesses and, for stores, how many a
// pass makes (a pass of few stores runs slower per store than one of many on Zen 5). Reads always
// stream with twelve independent accumulators, so that no add latency limits them.
struct StreamShape {
  Access access = Access::read;
  Width width = Width::narrow;
  int stores_per_pass = 12;
  // A read in the kernel's own chains (1 or 3 accumulators); 0: twelve, so that no add latency limits it.
  int chains = 0;
};

// The store pass that a write stream of `stores` stores a pass takes: the built one nearest from
// below, or the fewest stores built.
StreamLoop write_stream(Width width, int stores);

// Streaming bandwidth in bytes per core cycle at one working-set size, for one access width.
struct Bandwidth {
  double read = 0.0;
  double write = 0.0;
};

struct SizeBandwidth {
  std::size_t bytes = 0;
  Bandwidth narrow;  // 16-byte accesses, twelve a pass
  Bandwidth wide;    // 32-byte accesses, twelve a pass
  Bandwidth line;    // 64-byte accesses, six a pass; 0 where the level lacks them
};

struct Calibration {
  Clock clock;
  double tsc_per_core_cycle = 0.0;       // the fastest clock seen while calibrating
  Latencies latencies{};                 // core cycles of each class; 0 where the level lacks its loop
  TermCycles terms{};                    // core cycles per operation, 0 where the level lacks it
  std::vector<SizeBandwidth> bandwidth;  // the working sets that the caches keep per core

  // Of the add of `lanes` lanes; of the scalar add for a width without its own.
  double add_latency(int lanes) const;
  double latency(Latency c) const { return latency_of(latencies, c); }
};

// The streams read and write from `start`, the first byte the kernels are timed on, so that they
// see the same alignment and pages; `start` must hold the largest working set. `scratch` is the
// calling thread's own (kScratchBytes).
Calibration calibrate(TargetLevel level, std::span<const std::size_t> working_sets, char* start, char* scratch);

// The quantities that a probe measures beside the throughput terms, each a cost that a bound takes.
enum class Side : std::size_t { bandwidth, call, gather_stream };

struct SideQuantity {
  Side side;
  std::string_view name;  // the JSON counter's after "probed_", as the terms' quantities are
  bool rate;              // per core cycle, so the higher the faster; else core cycles of one operation
  // Its probes before and after the calls tell whether the host changed during them.
  bool steadiness;
};

inline constexpr SideQuantity kSideQuantities[] = {
    {Side::bandwidth, "bytes_per_cycle", true, true},  // a stream in the shape of the row's pass
    {Side::call, "call_cycles", false, false},         // one drained call of the row's without elements
    {Side::gather_stream, "gather_stream_cycles", false, false},  // a gather in a stream over the working set
};
inline constexpr std::size_t kSideCount = std::size(kSideQuantities);
using SideValues = std::array<double, kSideCount>;

constexpr std::size_t index_of(Side side) { return static_cast<std::size_t>(side); }
static_assert(in_enum_order(kSideQuantities, &SideQuantity::side), "kSideQuantities lists the sides in the order of Side");

// The state of the host next to one timed repetition. Other tenants share this machine's cores
// (their execution ports, caches and memory), so every throughput a row's bound uses is probed
// again; each probe takes a few microseconds (a bandwidth probe: a few passes over its working set).
struct Probe {
  double tsc_per_core_cycle = 0.0;
  TermCycles cycles{};  // core cycles per operation, where asked for
  SideValues side{};    // each where asked for

  double of(Side s) const { return side[index_of(s)]; }
  double& of(Side s) { return side[index_of(s)]; }
};

// A stream of hardware gathers over a working set in a kernel's lane pattern, and the bytes one
// gather takes in.
struct GatherStream {
  StreamLoop loop = nullptr;
  double bytes_per_gather = 0.0;
};

struct ProbeRequest {
  Clock clock;
  TermFlags terms{};
  std::size_t stream_bytes = 0;  // 0: no bandwidth probe
  StreamShape shape;
  char* start = nullptr;
  char* scratch = nullptr;
  GatherStream gathers;  // none: no gather probe over the working set
  // The row's own function called without elements, as the timed calls call it; empty for none.
  std::function<void()> empty_call;
};

// A full probe, before and after the calls, takes the best of a few trials of each quantity; a
// light one, between chunks of the calls, one short trial, and no bandwidth beyond a few MiB,
// where one pass costs milliseconds.
enum class ProbeDepth { full, light };
Probe probe(const ProbeRequest& request, TargetLevel level, ProbeDepth depth = ProbeDepth::full);

// The fewest core cycles of `trials` trials, each timed between two clock samples (a trial's
// closing sample opens the next) and converted with the faster of them, as a chunk of a
// repetition's calls is: `sample()` reads the clock, `trial()` runs one trial and returns its TSC cycles.
template <class Sample, class Trial>
double fewest_core_cycles(int trials, Sample&& sample, Trial&& trial) {
  double best = 0.0;
  double before = sample();
  for (int t = 0; t < trials; ++t) {
    const double tsc = trial();
    const double after = sample();
    const double core = core_cycles_of(Chunk{tsc, before, after});
    best = t == 0 ? core : std::min(best, core);
    before = after;
  }
  return best;
}

// Each quantity of `p` that is faster than `fastest`'s replaces it.
void keep_fastest(Probe& fastest, const Probe& p);

}  // namespace vorn::bench

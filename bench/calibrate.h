#pragma once
// What this processor allows, in core cycles. The time-stamp counter ticks at a fixed rate while
// the core clock drifts, so every loop is timed next to an integer add chain (one core cycle per
// dependent add on every x86-64 core), which gives the TSC cycles of one core cycle.

#include <array>
#include <cstddef>
#include <span>
#include <string_view>
#include <vector>

#include "dispatch/dispatch.h"

namespace vorn::bench {

// The per-operation quantities, in the order of the calibration table.
enum class Quantity {
  scalar_add,
  vector_add,
  wide_add,
  gather,
  scalar_load,
  scalar_store,
  shuffle,
  lane_move,
  blend,
  loop_pass,
  dispatch,
};
inline constexpr std::size_t kQuantityCount = 11;

struct QuantitySpec {
  Quantity quantity;
  std::string_view name;  // also the key of the JSON context, after "calibration_"
  std::string_view loop;  // what the calibration loop runs
  TargetLevel minimum_level;
  bool whole_cycles = false;  // a latency: kept as the nearest whole number of core cycles
};

// What reads the core clock: the integer add chain, and the addps chain once its latency in whole
// core cycles is known (0: not yet).
struct Clock {
  double vector_add_latency = 0.0;
};

// The calibration table: every quantity that the bounds use, with the level its loop needs.
std::span<const QuantitySpec> quantity_specs();

enum class Access { read, write };

// Streaming bandwidth in bytes per core cycle at one working-set size, for one access width.
struct Bandwidth {
  double read = 0.0;
  double write = 0.0;
};

struct SizeBandwidth {
  std::size_t bytes = 0;
  Bandwidth narrow;  // 16-byte accesses: SSE2, SSE4, and AVX, which splits 256-bit accesses
  Bandwidth wide;    // 32-byte accesses: AVX2
};

struct Calibration {
  Clock clock;
  double tsc_per_core_cycle = 0.0;             // the fastest clock seen while calibrating
  std::array<double, kQuantityCount> cycles{};  // core cycles per operation, 0 where the level lacks it
  std::vector<SizeBandwidth> bandwidth;         // the working sets that the caches keep per core

  double operator[](Quantity q) const { return cycles[static_cast<std::size_t>(q)]; }
};

// Streams step by whole 384-byte blocks: working sets are multiples of this.
inline constexpr std::size_t kStreamStepBytes = 384;

// The streams read and write from `start`, the first byte the kernels are timed on, so that they
// see the same alignment and pages; `start` must hold the largest working set.
Calibration calibrate(TargetLevel level, std::span<const std::size_t> working_sets, char* start);

// The state of the host next to one timed repetition. Other tenants share this machine's cores
// (their execution ports, caches and memory), so every throughput a row's bound uses is probed
// again; each probe takes a few microseconds (a bandwidth probe: a few passes over its working set).
struct Probe {
  double tsc_per_core_cycle = 0.0;
  std::array<double, kQuantityCount> cycles{};  // core cycles per operation, where asked for
  double bytes_per_cycle = 0.0;                 // per core cycle, where asked for
};

struct ProbeRequest {
  Clock clock;
  std::array<bool, kQuantityCount> quantities{};
  std::size_t stream_bytes = 0;  // 0: no bandwidth probe
  Access access = Access::read;
  bool wide = false;
  char* start = nullptr;
};

Probe probe(const ProbeRequest& request, TargetLevel level);

}  // namespace vorn::bench

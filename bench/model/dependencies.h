#pragma once
// The dependency term of a bound: the longest cycle per pass of a hot loop's loop-carried
// dependency graph, each edge weighing the latency of its class as calibrated on this processor.
// tools/dependencies.py builds the graphs from the machine code that is timed and reads the classes
// from here.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "bench/loops/calibration_loops.h"
#include "core/targets.h"

namespace vorn::bench {

// What one wait of the graph costs.
enum class Latency : std::uint8_t {
  none,        // renamed register copies, a store's own, the order in which instructions retire
  single,      // one core cycle: integer and logic operations, and every operation not named below
  scalar_add,
  vector_add,
  wide_add,
  zmm_add,
  multiply,    // and fused multiply-adds
  division,
  shuffle,     // in-lane shuffles and lane-crossing permutes
  blend,       // constant-mask blends and register merges of element 0
  lane_move,   // 128-bit halves: vinsertf128, vextractf128
  insert,      // insertps
  extract,     // extractps to memory: the stored lane's data
  load,        // load-to-use from L1
  forward,     // a store's bytes forwarded to a load that reads no others
  reload,      // a load that overlaps a lane store it cannot take whole, waiting for it to reach the cache
};
inline constexpr std::size_t kLatencyCount = static_cast<std::size_t>(Latency::reload) + 1;

// Core cycles of each class, in the order of Latency.
using Latencies = std::array<double, kLatencyCount>;

constexpr double& latency_of(Latencies& l, Latency c) { return l[static_cast<std::size_t>(c)]; }
constexpr double latency_of(const Latencies& l, Latency c) { return l[static_cast<std::size_t>(c)]; }

// `to` waits for `from` of the same pass (distance 0) or of the pass before (1).
struct DependencyEdge {
  std::uint16_t from;
  std::uint16_t to;
  std::uint8_t distance;
  Latency latency;
};

struct DependencyGraph {
  std::span<const DependencyEdge> edges;
  int nodes = 0;
  double elements_per_pass = 0.0;
};

// The longest cycle per pass: the largest ratio of a cycle's latencies to the passes it spans;
// 0 for a graph without a cycle. From below, so that the term stays a lower bound.
double longest_cycle_per_pass(const DependencyGraph& graph, const Latencies& latencies);

// The latency of one class, calibrated by a chain of its operations: `links` of them a pass. A
// class whose loop cannot chain it alone also chains `less`, whose latency is taken off.
struct LatencyLoop {
  Latency latency;
  std::string_view quantity;  // the calibration's name, also the JSON context's after "calibration_"
  std::string_view loop_text;
  CalibrationLoop loop;
  double links;
  TargetLevel minimum_level;
  Latency less = Latency::none;
};

inline constexpr TargetLevel kSse4LatencyLevel = target_info(Target::sse4).lowest_level;
inline constexpr TargetLevel kAvxLatencyLevel = target_info(Target::avx).lowest_level;
inline constexpr TargetLevel kAvx512LatencyLevel = target_info(Target::avx512).lowest_level;

// Forwarding before extraction: the extraction's loop chains both.
inline constexpr LatencyLoop kLatencyLoops[] = {
    {Latency::scalar_add, "scalar_add_latency", "8 dependent addss", loops::scalar_add_chain, 8, 0},
    {Latency::vector_add, "vector_add_latency", "8 dependent addps", loops::vector_add_chain, 8, 0},
    {Latency::wide_add, "wide_add_latency", "8 dependent vaddps ymm", loops::wide_add_chain, 8, kAvxLatencyLevel},
    {Latency::zmm_add, "zmm_add_latency", "8 dependent vaddps zmm", loops::zmm_add_chain, 8, kAvx512LatencyLevel},
    {Latency::multiply, "multiply_latency", "8 dependent mulps", loops::multiply_chain, 8, 0},
    {Latency::division, "division_latency", "8 dependent divps", loops::division_chain, 8, 0},
    {Latency::shuffle, "shuffle_latency", "8 dependent shufps", loops::shuffle_chain, 8, 0},
    {Latency::blend, "blend_latency", "8 dependent blendps", loops::blend_chain, 8, kSse4LatencyLevel},
    {Latency::lane_move, "lane_move_latency", "8 dependent vinsertf128", loops::lane_move_chain, 8, kAvxLatencyLevel},
    {Latency::insert, "insert_latency", "8 dependent insertps", loops::insert_chain, 8, kSse4LatencyLevel},
    {Latency::load, "load_latency", "8 dependent loads of a pointer from L1", loops::load_chain, 8, 0},
    {Latency::forward, "forward_latency", "a chain of a movss store and a movss load of it", loops::forward_chain, 1, 0},
    {Latency::extract, "extract_latency", "a chain of an extractps store and a movss load of it, less the forwarding",
     loops::extract_chain, 1, kSse4LatencyLevel, Latency::forward},
    {Latency::reload, "reload_latency", "a chain of a movss store and a movups load that overlaps it",
     loops::reload_stalls, 1, 0},
};

// The longest cycle per element of the loop's pass; 0 without a graph.
double cycles_per_element(const DependencyGraph& graph, const Latencies& latencies);

// The latencies of a calibration: the loops' figures, and one core cycle for a single operation.
Latencies latencies_with_single(Latencies measured);

}  // namespace vorn::bench

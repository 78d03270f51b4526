#pragma once
// One timed repetition of a row: probe, calls (cut into chunks with a clock sample between every
// two), probe, judge. The judge is a pure function of what was measured.

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

#include "bench/model/bound_model.h"
#include "bench/measure/calibrate.h"
#include "bench/host/clock.h"

namespace vorn::bench {

// What a row's bound is made of, beyond what the probes measure.
struct RowBound {
  bool has_bound = false;  // the peers have none: their instructions are the compiler's
  Counts counts;
  double bytes_per_element = 0.0;
  // The dependency term (BoundInputs): links per element, core cycles per link.
  double dependency_links = 0.0;
  double dependency_latency = 0.0;
  // The elements of one call, whose drained tail the chain and a read stream pay once a call; 0
  // where a call's tail is no part of the bound (a call of fixed extent has no empty form).
  double elements_per_call = 0.0;
  bool read_stream = false;
};

// The costs of a bound with `row`'s counts from the fastest probes: a drained call's tail over
// its elements, and a gather no cheaper than one of a stream over the working set.
BoundInputs bound_inputs(const RowBound& row, const Probe& fastest);

// The calls' time as the system saw it: another thread on the same CPU takes CPU time from the
// calls, and the hypervisor steals it from the whole VM; either way the wall time runs ahead.
struct HostTimes {
  double wall_seconds = 0.0;
  double cpu_seconds = 0.0;    // of the timing thread
  double steal_seconds = 0.0;  // of the CPU the thread is pinned to
};

// What one attempt measured.
struct Measurement {
  Probe during;  // the fastest of the light probes between chunks of the calls
  Conversion clock;
  double elements = 0.0;  // over all the calls
  double chunk_spread = 0.0;
  HostTimes host;
};

// A repetition is repeated, at most kMaxAttempts times in all, while it is not steady: its probes
// before and after disagree by more than kProbeTolerance (the host changed during it); its chunks
// at the kSlowChunk and kFastChunk fractions of their sorted times differ by more than
// kChunkTolerance (the host disturbed part of it, too briefly for the probes to see); its wall
// time exceeds its CPU time, or steal time takes, more than kShareTolerance of it (the CPU was
// shared); or it beats its bound by more than the clock's measured uncertainty.
inline constexpr int kMaxAttempts = 3;
inline constexpr double kProbeTolerance = 0.05;
inline constexpr double kChunkTolerance = 0.25;
inline constexpr double kSlowChunk = 0.9;
inline constexpr double kFastChunk = 0.1;
inline constexpr double kShareTolerance = 0.02;

struct Repetition {
  double tsc_cycles_per_element = 0.0;   // over all the calls
  double core_cycles_per_element = 0.0;  // each chunk converted with the clock next to it
  double tsc_per_core_cycle = 0.0;       // over the calls
  double clock_uncertainty = 0.0;
  double chunk_spread = 0.0;  // how much slower its slow chunks ran than its fast ones
  Bound bound;                // core cycles, from the probes next to it
  double efficiency = 0.0;    // bound over measured core cycles; 0 without a bound
  Probe before, after;        // the host's state just before and just after
  Probe fastest;              // what the bound took: the fastest of those and the light probes
  double probe_spread = 0.0;  // the largest relative disagreement between them
  double cpu_share = 1.0;     // CPU time over wall time
  double steal_share = 0.0;   // steal time over wall time
  bool shared = false;        // time-shared or stolen
  bool above_bound = false;   // beat its bound by more than the clock's uncertainty
  int attempts = 0;
  bool stable = false;
  // The fastest of every attempt's probes and the earlier repetitions': what the thread's next
  // repetition of the row starts from.
  Probe reached;
};

// `earlier`: the fastest probe of the row's earlier repetitions, or none. A state the host reached
// once in the run is one it allows, so the bound keeps to it when this repetition's probes ran slow.
Repetition judge(const RowBound& row, const Probe& before, const Probe& after, const Measurement& m,
                 const Probe* earlier = nullptr);

// How unsteady a repetition ran, whatever its speed.
double unsteadiness(const Repetition& r);
// Of two attempts, the one to keep: a stable one, else the steadier; never the faster as such.
bool better_kept(const Repetition& candidate, const Repetition& kept);

// Efficiency: the bound's core cycles over the measured ones.
inline double efficiency_of(double bound_cycles, double measured_cycles) {
  return bound_cycles > 0.0 && measured_cycles > 0.0 ? bound_cycles / measured_cycles : 0.0;
}

// The calls' TSC cycles in chunks of at least kChunkTsc (doubling the calls a chunk holds until a
// chunk is that long), with a clock sample just before and just after every chunk (one sample
// serves both where nothing runs between two chunks), and a light probe of the bound's quantities
// after every kChunksPerProbe chunks; neither's time is the calls'.
inline constexpr int kChunksPerProbe = 8;

class ChunkTimer {
 public:
  // `between`: what the light probes measure; nullptr for none.
  ChunkTimer(const Clock& clock, const ProbeRequest* between = nullptr, TargetLevel level = 0);
  void start();
  // Each call drains before the next starts: the calls are independent, and without the fence
  // one call's queued work (a dependent chain leaves hundreds of cycles of it) would overlap the
  // next call's, which no bound of one call describes.
  void after_call() {
    __asm__ volatile("lfence" : : : "memory");
    if (++in_chunk_ < calls_per_chunk_) return;
    end_chunk();
  }
  void finish();
  Conversion conversion() const { return convert(chunks_); }
  // The chunks' core cycles per call at kSlowChunk over those at kFastChunk, less 1.
  double chunk_spread() const;
  const Probe& during() const { return during_; }

 private:
  void end_chunk();

  Clock clock_;
  const ProbeRequest* between_;
  TargetLevel level_;
  Probe during_;
  int chunks_since_probe_ = 0;
  std::int64_t calls_per_chunk_ = 1;
  std::int64_t in_chunk_ = 0;
  std::uint64_t mark_ = 0;
  double clock_at_mark_ = 0.0;
  std::vector<Chunk> chunks_;
  std::vector<std::int64_t> chunk_calls_;
};

// The calling thread's wall, CPU and its CPU's steal time, read at the start and end of the calls.
class HostWatch {
 public:
  explicit HostWatch(int cpu);
  HostTimes elapsed() const;

 private:
  int cpu_;
  double wall_, cpu_seconds_;
  std::optional<double> steal_;
};

// What one repetition needs beyond its calls.
struct RepetitionPlan {
  RowBound bound;
  ProbeRequest probe;
  TargetLevel level = 0;
  int cpu = 0;  // that the timing thread is pinned to
  double elements_per_call = 0.0;
  std::int64_t calls = 0;
  Probe earlier;  // the fastest probe of the thread's earlier repetitions of the row
};

// How a repetition's steps line up with other threads timing the same row at the same time: the
// matrix's own thread times alone, and repeats a repetition while it is not steady.
struct Alone {
  void together() const {}
  bool again(bool stable) const { return !stable; }
};

// Times one repetition: probes, calls (`first_calls(timer)` on the first attempt, `more_calls(timer)`
// on the others, each making plan.calls calls), probes again; a repetition that is not steady is
// repeated a bounded number of times. The pacer lines up the probes and the calls with other
// threads and decides on the repeats. Each attempt's bound keeps to the fastest probe of the
// attempts before it and of plan.earlier.
template <class FirstCalls, class MoreCalls, class Pacer = Alone>
Repetition time_repetition(const RepetitionPlan& plan, FirstCalls&& first_calls, MoreCalls&& more_calls,
                           Pacer&& pacer = Pacer{}) {
  const double elements = static_cast<double>(plan.calls) * plan.elements_per_call;
  Repetition kept;
  Probe reached = plan.earlier;
  for (int attempt = 1; attempt <= kMaxAttempts; ++attempt) {
    ChunkTimer timer(plan.probe.clock, &plan.probe, plan.level);
    pacer.together();
    const Probe before = probe(plan.probe, plan.level);
    pacer.together();
    const HostWatch host(plan.cpu);
    timer.start();
    if (attempt == 1) {
      first_calls(timer);
    } else {
      more_calls(timer);
    }
    timer.finish();
    const HostTimes times = host.elapsed();
    pacer.together();
    const Probe after = probe(plan.probe, plan.level);
    const Repetition r =
        judge(plan.bound, before, after, {timer.during(), timer.conversion(), elements, timer.chunk_spread(), times},
              &reached);
    keep_fastest(reached, r.fastest);
    if (attempt == 1 || better_kept(r, kept)) kept = r;
    kept.attempts = attempt;
    if (!pacer.again(r.stable)) break;
  }
  kept.reached = reached;
  return kept;
}

}  // namespace vorn::bench

#include "bench/measure/calibrate.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <tuple>


namespace vorn::bench {
namespace {

constexpr int kTrials = 15;
constexpr int kProbeTrials = 3;
// A throughput probe's trials are short: more of them, so that one undisturbed is among them.
constexpr int kThroughputProbeTrials = 5;
// Operations per timed loop: some thousands of cycles, a few microseconds.
constexpr double kCalibrationOperations = 1 << 14;
constexpr double kProbeOperations = 1 << 13;
constexpr std::size_t kStreamedBytesPerTrial = std::size_t{1} << 20;
constexpr std::size_t kProbeStreamBytes = std::size_t{256} << 10;
constexpr std::size_t kLightStreamBytes = std::size_t{64} << 10;
// Up to this size a bandwidth probe warms the working set and keeps the best of a few passes;
// beyond it a pass costs milliseconds and comes from memory anyway, so it keeps the better of two.
constexpr std::size_t kWarmProbeBytes = std::size_t{8} << 20;
constexpr int kLargeProbeTrials = 2;
// Other tenants move this machine's clock by several percent within seconds: the whole
// calibration is repeated and each quantity keeps its best round.
constexpr int kCalibrationRounds = 3;
constexpr int kCalibrationStores = 12;
// Calls without elements a trial, each drained as the timed calls are.
constexpr int kEmptyCalls = 16;
constexpr double kAddsPerChain = 8;

// The adds' latencies are whole core cycles: the clock's unit is one.
constexpr bool is_add(Latency c) {
  return c == Latency::scalar_add || c == Latency::vector_add || c == Latency::wide_add || c == Latency::zmm_add;
}

// Each trial is short and sits between two clock samples (a trial's closing sample opens the
// next), so that the clock cannot move much between them; the trial's TSC cycles are converted
// with the faster sample, as a chunk of a repetition's calls is, so that the bound and the calls
// read the clock alike. The fewest core cycles of all trials are kept.
template <class Work>
double best_core_cycles(const Clock& clock, int trials, Work&& work) {
  return fewest_core_cycles(trials, [&clock] { return read_clock(clock); }, [&clock, &work] {
    const DrainedWatch watch;
    work();
    return timed_tsc(clock, watch.elapsed_cycles());
  });
}

double core_cycles_per_operation(const Clock& clock, CalibrationLoop loop, double per_iteration, char* scratch,
                                 int trials, double operations) {
  const long iterations = static_cast<long>(operations / per_iteration);
  return best_core_cycles(clock, trials, [&] { loop(iterations, scratch); }) /
         (static_cast<double>(iterations) * per_iteration);
}

// The fastest of the term's loops.
double term_cycles(const Clock& clock, const BoundTerm& term, TargetLevel level, char* scratch, int trials,
                   double operations) {
  double best = 0.0;
  for (const LoopForm& form : term.loops) {
    if (!form.loop || level < form.minimum_level) continue;
    const double cycles = core_cycles_per_operation(clock, form.loop, form.operations_per_iteration, scratch, trials, operations);
    best = best > 0.0 ? std::min(best, cycles) : cycles;
  }
  return best;
}

// The streams a shape may take, of which the bandwidth is the fastest: a store stream is the
// kernel's own pass, and a read in the kernel's own chains its own loop.
std::vector<StreamLoop> streams_of(const StreamShape& shape) {
  if (shape.access == Access::write) return {write_stream(shape.width, shape.stores_per_pass)};
  if (shape.chains > 0) return {stream_form(shape.width).chained_reads[shape.chains == 1 ? 0 : 1]};
  std::vector<StreamLoop> reads;
  for (StreamLoop read : stream_form(shape.width).reads) {
    if (read) reads.push_back(read);
  }
  return reads;
}

// Bytes per core cycle of the fastest stream of this shape over `bytes`: a warming pass, then the
// best of `trials` runs of enough passes to move `min_bytes`, so that small working sets stay in
// their cache level.
double loop_bytes_per_core_cycle(const Clock& clock, StreamLoop stream, char* start, std::size_t bytes, int trials,
                                 std::size_t min_bytes, bool warm) {
  const std::size_t passes = std::max<std::size_t>(1, min_bytes / bytes);
  if (warm) stream(start, start + bytes);
  const double cycles = best_core_cycles(clock, trials, [&] {
    for (std::size_t pass = 0; pass < passes; ++pass) stream(start, start + bytes);
  });
  return static_cast<double>(passes * bytes) / cycles;
}

double stream_bytes_per_core_cycle(const Clock& clock, const StreamShape& shape, char* start, std::size_t bytes,
                                   int trials, std::size_t min_bytes, bool warm) {
  double best = 0.0;
  for (StreamLoop stream : streams_of(shape)) {
    best = std::max(best, loop_bytes_per_core_cycle(clock, stream, start, bytes, trials, min_bytes, warm));
  }
  return best;
}

SizeBandwidth measure_bandwidth(const Clock& clock, std::size_t bytes, char* start, TargetLevel level) {
  auto measure = [&](Access access, Width width) {
    return stream_bytes_per_core_cycle(clock, {access, width, kCalibrationStores}, start, bytes, kTrials,
                                       kStreamedBytesPerTrial, true);
  };
  const Width narrow = level >= kAvxLevel ? Width::split : Width::narrow;
  SizeBandwidth result{bytes, {measure(Access::read, narrow), measure(Access::write, Width::narrow)}, {}, {}};
  result.wide =
      level >= kAvxLevel ? Bandwidth{measure(Access::read, Width::wide), measure(Access::write, Width::wide)} : result.narrow;
  if (level >= kAvx512Level) result.line = {measure(Access::read, Width::line), measure(Access::write, Width::line)};
  return result;
}

Bandwidth best_of(const Bandwidth& a, const Bandwidth& b) {
  return {std::max(a.read, b.read), std::max(a.write, b.write)};
}

// Fewest cycles per operation, most bytes per cycle; both calibrations cover the same sizes.
Calibration best_of(const Calibration& a, const Calibration& b) {
  Calibration c = a;
  c.tsc_per_core_cycle = std::min(a.tsc_per_core_cycle, b.tsc_per_core_cycle);
  for (std::size_t i = 0; i < c.latencies.size(); ++i) c.latencies[i] = std::min(a.latencies[i], b.latencies[i]);
  for (std::size_t t = 0; t < kTermCount; ++t) c.terms[t] = std::min(a.terms[t], b.terms[t]);
  for (std::size_t i = 0; i < a.bandwidth.size(); ++i) {
    c.bandwidth[i].narrow = best_of(a.bandwidth[i].narrow, b.bandwidth[i].narrow);
    c.bandwidth[i].wide = best_of(a.bandwidth[i].wide, b.bandwidth[i].wide);
    c.bandwidth[i].line = best_of(a.bandwidth[i].line, b.bandwidth[i].line);
  }
  return c;
}

Calibration calibration_round(const Clock& clock, TargetLevel level, std::span<const std::size_t> working_sets,
                              char* start, char* scratch) {
  Calibration c;
  c.clock = clock;
  c.tsc_per_core_cycle = read_clock_best(clock, kTrials);
  for (const LatencyLoop& l : kLatencyLoops) {
    if (level < l.minimum_level) continue;
    latency_of(c.latencies, l.latency) =
        core_cycles_per_operation(clock, l.loop, l.links, scratch, kTrials, kCalibrationOperations);
  }
  for (std::size_t t = 0; t < kTermCount; ++t) {
    const BoundTerm& term = kBoundTerms[t];
    if (term.cost != Cost::throughput || level < term.minimum_level) continue;
    c.terms[t] = term_cycles(clock, term, level, scratch, kTrials, kCalibrationOperations);
  }
  for (std::size_t bytes : working_sets) c.bandwidth.push_back(measure_bandwidth(clock, bytes, start, level));
  return c;
}

}  // namespace

std::span<const LatencyLoop> latency_loops() { return kLatencyLoops; }

StreamLoop write_stream(Width width, int stores) {
  StreamLoop fewest = nullptr;
  for (const StorePass& pass : stream_form(width).writes) {
    if (!pass.loop) continue;
    if (pass.stores <= stores) return pass.loop;
    fewest = pass.loop;
  }
  return fewest;
}

double Calibration::add_latency(int lanes) const {
  switch (lanes) {
    case 4: return latency(Latency::vector_add);
    case 8: return latency(Latency::wide_add);
    case 16: return latency(Latency::zmm_add);
    default: return latency(Latency::scalar_add);
  }
}

Calibration calibrate(TargetLevel level, std::span<const std::size_t> working_sets, char* start, char* scratch) {
  // Latencies are whole core cycles: the addps chain, timed against the integer chain alone,
  // tells how many, and from then on reads the clock.
  const Clock integer{0.0, timing_overhead()};
  const double add_latency = std::round(core_cycles_per_operation(integer, loops::vector_add_chain, kAddsPerChain,
                                                                  scratch, kTrials, kCalibrationOperations));
  const Clock clock{add_latency, integer.read_overhead};
  Calibration best;
  for (int round = 0; round < kCalibrationRounds; ++round) {
    const Calibration c = calibration_round(clock, level, working_sets, start, scratch);
    best = round == 0 ? c : best_of(best, c);
  }
  for (const LatencyLoop& l : kLatencyLoops) {
    double& latency = latency_of(best.latencies, l.latency);
    if (is_add(l.latency)) latency = std::round(latency);
    // A chain of two classes: the other's latency is taken off.
    if (l.less != Latency::none && latency > 0.0) latency = std::max(0.0, latency - latency_of(best.latencies, l.less));
  }
  best.latencies = latencies_with_single(best.latencies);
  return best;
}

Probe probe(const ProbeRequest& request, TargetLevel level, ProbeDepth depth) {
  const bool full = depth == ProbeDepth::full;
  Probe p;
  const Clock& clock = request.clock;
  p.tsc_per_core_cycle = full ? read_clock_best(clock, kProbeTrials) : read_clock(clock);
  for (std::size_t t = 0; t < kTermCount; ++t) {
    const BoundTerm& term = kBoundTerms[t];
    if (!request.terms[t] || level < term.minimum_level) continue;
    p.cycles[t] = term_cycles(clock, term, level, request.scratch, full ? kThroughputProbeTrials : 1, kProbeOperations);
  }
  if (request.empty_call) {
    p.of(Side::call) = best_core_cycles(clock, full ? kThroughputProbeTrials : 1, [&] {
                      for (int call = 0; call < kEmptyCalls; ++call) {
                        request.empty_call();
                        __asm__ volatile("lfence" : : : "memory");
                      }
                    }) / kEmptyCalls;
  }
  const bool small = request.stream_bytes <= kWarmProbeBytes;
  const int stream_trials = !full ? 1 : small ? kProbeTrials : kLargeProbeTrials;
  const std::size_t stream_min_bytes = !full ? kLightStreamBytes : small ? kProbeStreamBytes : 0;
  if (request.gathers.loop && request.stream_bytes > 0 && (full || small)) {
    p.of(Side::gather_stream) = request.gathers.bytes_per_gather /
                      loop_bytes_per_core_cycle(clock, request.gathers.loop, request.start, request.stream_bytes,
                                                stream_trials, stream_min_bytes, full && small);
  }
  if (request.stream_bytes > 0 && (full || small)) {
    // Between the calls the working set is warm already.
    p.of(Side::bandwidth) = stream_bytes_per_core_cycle(clock, request.shape, request.start, request.stream_bytes,
                                                    stream_trials, stream_min_bytes, full && small);
  }
  return p;
}

void keep_fastest(Probe& fastest, const Probe& p) {
  auto less = [](double kept, double seen) { return seen > 0.0 && (kept <= 0.0 || seen < kept); };
  if (less(fastest.tsc_per_core_cycle, p.tsc_per_core_cycle)) fastest.tsc_per_core_cycle = p.tsc_per_core_cycle;
  for (std::size_t t = 0; t < kTermCount; ++t) {
    if (less(fastest.cycles[t], p.cycles[t])) fastest.cycles[t] = p.cycles[t];
  }
  for (std::size_t s = 0; s < kSideCount; ++s) {
    if (kSideQuantities[s].rate) {
      fastest.side[s] = std::max(fastest.side[s], p.side[s]);
    } else if (less(fastest.side[s], p.side[s])) {
      fastest.side[s] = p.side[s];
    }
  }
}

}  // namespace vorn::bench

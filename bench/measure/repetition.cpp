/*
 * Times a repetition's calls in chunks and judges whether the host was steady enough for the
 * result to count. ChunkTimer takes start() before the calls, end_chunk() at chunk boundaries and
 * finish() after the last call; its chunks then yield the spread. HostWatch measures wall, CPU and
 * steal time from its construction. judge() combines these measurements with the probes around the
 * calls, derives the row's bound from the fastest values, and sets the flags by which
 * better_kept() chooses between two repetitions.
 */
#include "bench/measure/repetition.h"

#include <chrono>
#include <cmath>

#include "bench/host/machine.h"

namespace vorn::bench {
namespace {

// A chunk of the calls: some tens of microseconds, against a clock sample of one or two.
constexpr std::uint64_t kChunkTsc = std::uint64_t{1} << 17;
constexpr std::size_t kReservedChunks = 8192;

// Relative to the smaller value: 2.0 and 2.5 give 0.25. A quantity that either probe lacks is zero
// and counts as no spread.
double relative_spread(double a, double b) {
  if (a <= 0.0 || b <= 0.0) return 0.0;
  return std::abs(a - b) / std::min(a, b);
}

double wall_seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace

BoundInputs bound_inputs(const RowBound& row, const Probe& fastest) {
  const double calls_per_element = row.elements_per_call > 0.0 ? 1.0 / row.elements_per_call : 0.0;
  BoundInputs in{row.dependency_links, row.dependency_latency, fastest.of(Side::bandwidth), fastest.cycles, fastest.of(Side::call), calls_per_element,
                 row.read_stream};
  gather_at_working_set(in.cycles, row.counts, fastest.of(Side::gather_stream));
  return in;
}

Repetition judge(const RowBound& row, const Probe& before, const Probe& after, const Measurement& m,
                 const Probe* earlier) {
  Repetition r;
  r.before = before;
  r.after = after;
  r.tsc_per_core_cycle = m.clock.tsc_per_core_cycle;
  r.clock_uncertainty = m.clock.uncertainty;
  if (m.elements > 0.0) {
    r.tsc_cycles_per_element = m.clock.tsc / m.elements;
    r.core_cycles_per_element = m.clock.core_cycles / m.elements;
  }
  r.chunk_spread = m.chunk_spread;
  const HostTimes& host = m.host;
  if (host.wall_seconds > 0.0) {
    r.cpu_share = host.cpu_seconds / host.wall_seconds;
    r.steal_share = host.steal_seconds / host.wall_seconds;
  }
  // Comparing by product needs no division, so wall time with zero CPU time still counts as
  // shared.
  r.shared = host.wall_seconds > host.cpu_seconds * (1.0 + kShareTolerance) || r.steal_share > kShareTolerance;
  // Each term from the fastest probe, before, after or between the chunks, so that the bound
  // stays a lower bound; the probes before and after tell whether the host changed.
  for (std::size_t s = 0; s < kSideCount; ++s) {
    if (kSideQuantities[s].steadiness) r.probe_spread = std::max(r.probe_spread, relative_spread(before.side[s], after.side[s]));
  }
  for (std::size_t t = 0; t < kTermCount; ++t) {
    r.probe_spread = std::max(r.probe_spread, relative_spread(before.cycles[t], after.cycles[t]));
  }
  // Must be complete before bound_inputs() reads it. Zeros never replace a measured value, so one
  // probe can fill in what another skipped.
  r.fastest = before;
  keep_fastest(r.fastest, after);
  keep_fastest(r.fastest, m.during);
  if (earlier) keep_fastest(r.fastest, *earlier);
  const BoundInputs in = bound_inputs(row, r.fastest);
  if (row.has_bound) {
    r.bound = bound_of(row.counts, row.bytes_per_element, in);
    r.efficiency = efficiency_of(r.bound.cycles_per_element, r.core_cycles_per_element);
    r.above_bound = r.efficiency > 1.0 + r.clock_uncertainty;
  }
  r.stable = r.probe_spread <= kProbeTolerance && r.chunk_spread <= kChunkTolerance && !r.shared && !r.above_bound;
  return r;
}

// The worst of three signs. A CPU share of 0.8 gives 1 / 0.8 - 1 = 0.25, to which steal is added;
// an unknown share counts as 1.
double unsteadiness(const Repetition& r) {
  const double time_shared = r.cpu_share > 0.0 ? std::max(0.0, 1.0 / r.cpu_share - 1.0) : 1.0;
  return std::max({r.probe_spread, r.chunk_spread, time_shared + r.steal_share});
}

// Stability outranks the amount of unsteadiness; on a tie the repetition already kept stays.
bool better_kept(const Repetition& candidate, const Repetition& kept) {
  if (candidate.stable != kept.stable) return candidate.stable;
  return unsteadiness(candidate) < unsteadiness(kept);
}

ChunkTimer::ChunkTimer(const Clock& clock, const ProbeRequest* between, TargetLevel level)
    : clock_(clock), between_(between), level_(level) {
  chunks_.reserve(kReservedChunks);
  chunk_calls_.reserve(kReservedChunks);
}

void ChunkTimer::start() {
  clock_at_mark_ = read_clock(clock_);
  mark_ = read_tsc_drained();
}

void ChunkTimer::end_chunk() {
  // Read first, so that the clock sample and the bookkeeping below stay outside the chunk's time.
  const std::uint64_t tsc = read_tsc_drained() - mark_;
  const double clock_after = read_clock(clock_);
  chunks_.push_back({static_cast<double>(tsc), clock_at_mark_, clock_after});
  chunk_calls_.push_back(in_chunk_);
  clock_at_mark_ = clock_after;
  if (between_ && ++chunks_since_probe_ >= kChunksPerProbe) {
    keep_fastest(during_, probe(*between_, level_, ProbeDepth::light));
    chunks_since_probe_ = 0;
    clock_at_mark_ = read_clock(clock_);  // the probe may have moved the clock
  }
  // At a steady cost per call, a chunk of 40,000 cycles is followed by ones of 80,000 and 160,000,
  // where the doubling stops.
  if (tsc < kChunkTsc) calls_per_chunk_ *= 2;
  in_chunk_ = 0;
  // Taken last, so that a probe is not charged to the next chunk.
  mark_ = read_tsc_drained();
}

void ChunkTimer::finish() {
  // Without this check an empty chunk would make chunk_spread() divide by zero calls.
  if (in_chunk_ > 0) end_chunk();
}

double ChunkTimer::chunk_spread() const {
  std::vector<double> per_call;
  for (std::size_t i = 0; i < chunks_.size(); ++i) {
    const Chunk& chunk = chunks_[i];
    const double clock = std::min(chunk.clock_before, chunk.clock_after);
    per_call.push_back(core_cycles_of(chunk.tsc, clock) / static_cast<double>(chunk_calls_[i]));
  }
  if (per_call.empty()) return 0.0;
  // The rank is truncated: fraction 0.5 of ten chunks picks index 4. Reordering by one selection
  // does not disturb the next.
  auto at = [&per_call](double fraction) {
    const auto it = per_call.begin() + static_cast<std::ptrdiff_t>(fraction * static_cast<double>(per_call.size() - 1));
    std::nth_element(per_call.begin(), it, per_call.end());
    return *it;
  };
  const double fast = at(kFastChunk);
  const double slow = at(kSlowChunk);
  return fast > 0.0 ? slow / fast - 1.0 : 0.0;
}

HostWatch::HostWatch(int cpu)
    : cpu_(cpu), wall_(wall_seconds()), cpu_seconds_(thread_cpu_seconds()), steal_(steal_time(cpu).seconds) {}

HostTimes HostWatch::elapsed() const {
  // Where /proc/stat does not say, no steal time is counted; the summary says that it is unknown.
  const std::optional<double> steal = steal_time(cpu_).seconds;
  // Steal needs both readings; a difference with one missing would be meaningless.
  return {wall_seconds() - wall_, thread_cpu_seconds() - cpu_seconds_, steal && steal_ ? *steal - *steal_ : 0.0};
}

}  // namespace vorn::bench

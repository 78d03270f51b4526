// The loops are inline assembly so that the compiler can neither fold nor vectorise them, and so
// that this source needs no instruction-set flags: the 256-bit loops run only where detected.
#include "bench/calibrate.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "bench/kernel_table.h"
#include "harness/timer.h"

namespace vorn::bench {
namespace {

constexpr int kTrials = 15;
constexpr int kProbeTrials = 3;
// Operations per timed loop: some thousands of cycles, a few microseconds.
constexpr double kCalibrationOperations = 1 << 14;
constexpr double kProbeOperations = 1 << 13;
constexpr long kClockProbeIterations = 1 << 8;
constexpr std::size_t kStreamedBytesPerTrial = std::size_t{1} << 20;
constexpr std::size_t kProbeStreamBytes = std::size_t{256} << 10;
constexpr std::size_t kL1ScratchBytes = 4096;
constexpr std::size_t kScratchAlignment = 64;
// Up to this size a bandwidth probe warms the working set and keeps the best of a few passes;
// beyond it a pass costs milliseconds and comes from memory anyway, so it keeps the better of two
// (a single pass read low enough for write_vector to beat its bound at 128 MiB).
constexpr std::size_t kWarmProbeBytes = std::size_t{8} << 20;
constexpr int kLargeProbeTrials = 2;
// Other tenants move this machine's clock by several percent within seconds: the whole
// calibration is repeated and each quantity keeps its best round.
constexpr int kCalibrationRounds = 3;

constexpr TargetLevel kSse4Level = target_info(Target::sse4).lowest_level;
constexpr TargetLevel kAvxLevel = target_info(Target::avx).lowest_level;
constexpr TargetLevel kAvx2Level = target_info(Target::avx2).lowest_level;

// Fewest TSC cycles of several trials: the least disturbed one is the closest to the hardware.
template <class Loop>
double best_tsc_cycles(int trials, Loop&& loop) {
  std::uint64_t best = UINT64_MAX;
  for (int trial = 0; trial < trials; ++trial) {
    const Stopwatch watch;
    loop();
    best = std::min(best, watch.elapsed_cycles());
  }
  return static_cast<double>(best);
}

struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};
using ScratchBuffer = std::unique_ptr<char, FreeDeleter>;

ScratchBuffer zeroed_scratch() {
  char* p = static_cast<char*>(std::aligned_alloc(kScratchAlignment, kL1ScratchBytes));
  std::fill(p, p + kL1ScratchBytes, char{0});
  return ScratchBuffer(p);
}

constexpr double kIntegerAddsPerIteration = 64.0;

// 64 dependent integer adds per iteration: one core cycle each on every x86-64 core.
void integer_add_chain(long n) {
  long x = 0;
  const long one = 1;
  __asm__ volatile(
      "1:\n\t"
      ".rept 64\n\t"
      "add %2, %1\n\t"
      ".endr\n\t"
      "dec %0\n\t"
      "jnz 1b\n\t"
      : "+r"(n), "+r"(x)
      : "r"(one)
      : "cc");
}

void scalar_add_chain(long n) {
  __asm__ volatile(
      "xorps %%xmm0, %%xmm0\n\t"
      "xorps %%xmm1, %%xmm1\n\t"
      "1:\n\t"
      ".rept 8\n\t"
      "addss %%xmm1, %%xmm0\n\t"
      ".endr\n\t"
      "dec %0\n\t"
      "jnz 1b\n\t"
      : "+r"(n)
      :
      : "xmm0", "xmm1", "cc");
}

void vector_add_chain(long n) {
  __asm__ volatile(
      "xorps %%xmm0, %%xmm0\n\t"
      "xorps %%xmm1, %%xmm1\n\t"
      "1:\n\t"
      ".rept 8\n\t"
      "addps %%xmm1, %%xmm0\n\t"
      ".endr\n\t"
      "dec %0\n\t"
      "jnz 1b\n\t"
      : "+r"(n)
      :
      : "xmm0", "xmm1", "cc");
}

void wide_add_chain(long n) {
  __asm__ volatile(
      "vxorps %%ymm0, %%ymm0, %%ymm0\n\t"
      "vxorps %%ymm1, %%ymm1, %%ymm1\n\t"
      "1:\n\t"
      ".rept 8\n\t"
      "vaddps %%ymm1, %%ymm0, %%ymm0\n\t"
      ".endr\n\t"
      "dec %0\n\t"
      "jnz 1b\n\t"
      "vzeroupper\n\t"
      : "+r"(n)
      :
      : "xmm0", "xmm1", "cc");
}

constexpr double kVectorAddsPerIteration = 8.0;
constexpr long kVectorClockIterations = 1 << 9;

// Each chain can only be slowed (a sibling thread takes the ports it waits for), never sped up,
// so the faster of the integer chain and, once its whole latency is known, the addps chain is
// the better reading of the clock.
double tsc_per_core_cycle_now(const Clock& clock) {
  const double integer = best_tsc_cycles(kProbeTrials, [] { integer_add_chain(kClockProbeIterations); }) /
                         (kClockProbeIterations * kIntegerAddsPerIteration);
  if (clock.vector_add_latency <= 0.0) return integer;
  const double vector = best_tsc_cycles(kProbeTrials, [] { vector_add_chain(kVectorClockIterations); }) /
                        (kVectorClockIterations * kVectorAddsPerIteration * clock.vector_add_latency);
  return std::min(integer, vector);
}

// Four independent gathers of 8 consecutive floats per iteration, in L1. vgatherdps clears its
// mask and merges into its destination: both are reset every time.
void gathers(long n) {
  static const std::int32_t kLaneByteOffsets[8] = {0, 4, 8, 12, 16, 20, 24, 28};
  static const ScratchBuffer scratch = zeroed_scratch();
  __asm__ volatile(
      ".macro fresh_gather dest, mask\n\t"
      "vmovdqa %%ymm14, %%ymm\\mask\n\t"
      "vxorps %%ymm\\dest, %%ymm\\dest, %%ymm\\dest\n\t"
      "vgatherdps %%ymm\\mask, \\dest*32(%1, %%ymm15, 1), %%ymm\\dest\n\t"
      ".endm\n\t"
      "vmovdqu (%2), %%ymm15\n\t"
      "vpcmpeqd %%ymm14, %%ymm14, %%ymm14\n\t"
      "1:\n\t"
      "fresh_gather 0, 4\n\t"
      "fresh_gather 1, 5\n\t"
      "fresh_gather 2, 6\n\t"
      "fresh_gather 3, 7\n\t"
      "dec %0\n\t"
      "jnz 1b\n\t"
      "vzeroupper\n\t"
      ".purgem fresh_gather\n\t"
      : "+r"(n)
      : "r"(scratch.get()), "r"(kLaneByteOffsets)
      : "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "xmm14", "xmm15", "cc", "memory");
}

void scalar_loads(long n) {
  static const ScratchBuffer scratch = zeroed_scratch();
  __asm__ volatile(
      "1:\n\t"
      ".irp r, 0,1,2,3,4,5,6,7,8,9,10,11\n\t"
      "movss \\r*4(%1), %%xmm\\r\n\t"
      ".endr\n\t"
      "dec %0\n\t"
      "jnz 1b\n\t"
      : "+r"(n)
      : "r"(scratch.get())
      : "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "xmm8", "xmm9", "xmm10", "xmm11", "cc",
        "memory");
}

void scalar_stores(long n) {
  static const ScratchBuffer scratch = zeroed_scratch();
  __asm__ volatile(
      "xorps %%xmm0, %%xmm0\n\t"
      "1:\n\t"
      ".irp i, 0,1,2,3,4,5,6,7,8,9,10,11\n\t"
      "movss %%xmm0, \\i*4(%1)\n\t"
      ".endr\n\t"
      "dec %0\n\t"
      "jnz 1b\n\t"
      : "+r"(n)
      : "r"(scratch.get())
      : "xmm0", "cc", "memory");
}

enum class Rearrangement { shuffle, blend };

// Twelve chains of one-cycle shufps or blendps: the unit, not the latency, sets the pace. The
// assembler picks the instruction, so that both loops are one text.
template <Rearrangement kind>
void rearrangement_chains(long n) {
  __asm__ volatile(
      "xorps %%xmm12, %%xmm12\n\t"
      "1:\n\t"
      ".irp r, 0,1,2,3,4,5,6,7,8,9,10,11\n\t"
      ".if %c1\n\t"
      "blendps $8, %%xmm12, %%xmm\\r\n\t"
      ".else\n\t"
      "shufps $0x4e, %%xmm12, %%xmm\\r\n\t"
      ".endif\n\t"
      ".endr\n\t"
      "dec %0\n\t"
      "jnz 1b\n\t"
      : "+r"(n)
      : "i"(kind == Rearrangement::blend ? 1 : 0)
      : "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "xmm8", "xmm9", "xmm10", "xmm11", "xmm12",
        "cc");
}

// Joins and high-half extractions alternate: both take the same 128-bit lane path.
void lane_moves(long n) {
  __asm__ volatile(
      ".macro join_then_extract joined, extracted\n\t"
      "vinsertf128 $1, %%xmm12, %%ymm12, %%ymm\\joined\n\t"
      "vextractf128 $1, %%ymm12, %%xmm\\extracted\n\t"
      ".endm\n\t"
      "vxorps %%ymm12, %%ymm12, %%ymm12\n\t"
      "1:\n\t"
      "join_then_extract 0, 1\n\t"
      "join_then_extract 2, 3\n\t"
      "join_then_extract 4, 5\n\t"
      "join_then_extract 6, 7\n\t"
      "join_then_extract 8, 9\n\t"
      "join_then_extract 10, 11\n\t"
      "dec %0\n\t"
      "jnz 1b\n\t"
      "vzeroupper\n\t"
      ".purgem join_then_extract\n\t"
      : "+r"(n)
      :
      : "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "xmm8", "xmm9", "xmm10", "xmm11", "xmm12",
        "cc");
}

// One taken branch per iteration and nothing else: the fewest cycles a loop's pass can take. A
// core shared with a busy sibling thread halves this rate first.
void loop_passes(long n) { __asm__ volatile("1:\n\t" "dec %0\n\t" "jnz 1b\n\t" : "+r"(n) : : "cc"); }

// 24 register copies, which the renamer takes without an execution unit, and a fused dec and jnz:
// the rate at which the core takes in instructions.
void register_copies(long n) {
  __asm__ volatile(
      "1:\n\t"
      ".irp r, 0,1,2,3,4,5,6,7,8,9,10,11\n\t"
      "movaps %%xmm12, %%xmm\\r\n\t"
      "movaps %%xmm13, %%xmm\\r\n\t"
      ".endr\n\t"
      "dec %0\n\t"
      "jnz 1b\n\t"
      : "+r"(n)
      :
      : "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "xmm8", "xmm9", "xmm10", "xmm11", "cc");
}

struct QuantityLoop {
  QuantitySpec info;
  void (*loop)(long iterations);
  double operations_per_iteration;
};

constexpr QuantityLoop kQuantityLoops[] = {
    {{Quantity::scalar_add, "scalar_add_latency", "8 dependent addss", 0, true}, scalar_add_chain, 8},
    {{Quantity::vector_add, "vector_add_latency", "8 dependent addps", 0, true}, vector_add_chain, 8},
    {{Quantity::wide_add, "wide_add_latency", "8 dependent vaddps ymm", kAvxLevel, true}, wide_add_chain, 8},
    {{Quantity::gather, "gather_cycles", "4 independent vgatherdps ymm in L1", kAvx2Level}, gathers, 4},
    {{Quantity::scalar_load, "scalar_load_cycles", "12 independent movss loads", 0}, scalar_loads, 12},
    {{Quantity::scalar_store, "scalar_store_cycles", "12 independent movss stores", 0}, scalar_stores, 12},
    {{Quantity::shuffle, "shuffle_cycles", "12 chains of shufps", 0}, rearrangement_chains<Rearrangement::shuffle>, 12},
    {{Quantity::lane_move, "lane_move_cycles", "6 vinsertf128 and 6 vextractf128", kAvxLevel}, lane_moves, 12},
    {{Quantity::blend, "blend_cycles", "12 chains of blendps", kSse4Level}, rearrangement_chains<Rearrangement::blend>, 12},
    {{Quantity::loop_pass, "loop_pass_cycles", "an empty loop: dec and a taken jnz", 0}, loop_passes, 1},
    {{Quantity::dispatch, "dispatch_cycles", "24 movaps register copies and a fused dec/jnz", 0}, register_copies, 25},
};
static_assert(std::size(kQuantityLoops) == kQuantityCount);

constexpr std::array<QuantitySpec, kQuantityCount> specs_of_loops() {
  std::array<QuantitySpec, kQuantityCount> specs{};
  for (std::size_t i = 0; i < kQuantityCount; ++i) specs[i] = kQuantityLoops[i].info;
  return specs;
}
constexpr std::array<QuantitySpec, kQuantityCount> kQuantitySpecs = specs_of_loops();

constexpr bool table_follows_enum() {
  for (std::size_t i = 0; i < kQuantityCount; ++i) {
    if (static_cast<std::size_t>(kQuantitySpecs[i].quantity) != i) return false;
  }
  return true;
}
static_assert(table_follows_enum(), "the calibration table lists the quantities in enum order");

// Each trial is short and sits between two clock probes, so that the clock cannot move much
// between them; the trial's TSC cycles are converted with their mean, and the fewest core cycles
// of all trials are kept.
template <class Work>
double best_core_cycles(const Clock& clock, int trials, Work&& work) {
  double best = 0.0;
  for (int trial = 0; trial < trials; ++trial) {
    const double before = tsc_per_core_cycle_now(clock);
    const Stopwatch watch;
    work();
    const std::uint64_t tsc = watch.elapsed_cycles();
    const double after = tsc_per_core_cycle_now(clock);
    const double core = static_cast<double>(tsc) / (0.5 * (before + after));
    best = trial == 0 ? core : std::min(best, core);
  }
  return best;
}

double core_cycles_per_operation(const Clock& clock, const QuantityLoop& q, int trials, double operations) {
  const long iterations = static_cast<long>(operations / q.operations_per_iteration);
  return best_core_cycles(clock, trials, [&] { q.loop(iterations); }) /
         (static_cast<double>(iterations) * q.operations_per_iteration);
}

// Twelve independent accumulators, so that the add latency never limits the stream.
void read_narrow(const char* begin, const char* end) {
  __asm__ volatile(
      "1:\n\t"
      ".irp r, 0,1,2,3,4,5,6,7,8,9,10,11\n\t"
      "addps \\r*16(%0), %%xmm\\r\n\t"
      ".endr\n\t"
      "add $192, %0\n\t"
      "cmp %1, %0\n\t"
      "jb 1b\n\t"
      : "+r"(begin)
      : "r"(end)
      : "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "xmm8", "xmm9", "xmm10", "xmm11", "cc",
        "memory");
}

// AVX's own form of a 16-byte-half read: a 16-byte load and a vinsertf128 from memory per
// 32 bytes, six accumulators of 256 bits. The better of this and read_narrow serves the
// 16-byte targets, so that the AVX variants are not held to a stream shaped differently.
void read_split_wide(const char* begin, const char* end) {
  // The macro is removed again at the end, so that a second copy of this statement assembles.
  __asm__ volatile(
      ".macro add_split_read acc, tmp\n\t"
      "vmovups \\acc*32(%0), %%xmm\\tmp\n\t"
      "vinsertf128 $1, \\acc*32+16(%0), %%ymm\\tmp, %%ymm\\tmp\n\t"
      "vaddps %%ymm\\tmp, %%ymm\\acc, %%ymm\\acc\n\t"
      ".endm\n\t"
      "1:\n\t"
      "add_split_read 0, 6\n\t"
      "add_split_read 1, 7\n\t"
      "add_split_read 2, 8\n\t"
      "add_split_read 3, 9\n\t"
      "add_split_read 4, 10\n\t"
      "add_split_read 5, 11\n\t"
      "add $192, %0\n\t"
      "cmp %1, %0\n\t"
      "jb 1b\n\t"
      "vzeroupper\n\t"
      ".purgem add_split_read\n\t"
      : "+r"(begin)
      : "r"(end)
      : "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "xmm8", "xmm9", "xmm10", "xmm11", "cc",
        "memory");
}

void read_wide(const char* begin, const char* end) {
  __asm__ volatile(
      "1:\n\t"
      ".irp r, 0,1,2,3,4,5,6,7,8,9,10,11\n\t"
      "vaddps \\r*32(%0), %%ymm\\r, %%ymm\\r\n\t"
      ".endr\n\t"
      "add $384, %0\n\t"
      "cmp %1, %0\n\t"
      "jb 1b\n\t"
      "vzeroupper\n\t"
      : "+r"(begin)
      : "r"(end)
      : "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "xmm8", "xmm9", "xmm10", "xmm11", "cc",
        "memory");
}

void write_narrow(const char* begin, const char* end) {
  __asm__ volatile(
      "xorps %%xmm0, %%xmm0\n\t"
      "1:\n\t"
      ".irp i, 0,1,2,3,4,5,6,7,8,9,10,11\n\t"
      "movups %%xmm0, \\i*16(%0)\n\t"
      ".endr\n\t"
      "add $192, %0\n\t"
      "cmp %1, %0\n\t"
      "jb 1b\n\t"
      : "+r"(begin)
      : "r"(end)
      : "xmm0", "cc", "memory");
}

void write_wide(const char* begin, const char* end) {
  __asm__ volatile(
      "vxorps %%ymm0, %%ymm0, %%ymm0\n\t"
      "1:\n\t"
      ".irp i, 0,1,2,3,4,5,6,7,8,9,10,11\n\t"
      "vmovups %%ymm0, \\i*32(%0)\n\t"
      ".endr\n\t"
      "add $384, %0\n\t"
      "cmp %1, %0\n\t"
      "jb 1b\n\t"
      "vzeroupper\n\t"
      : "+r"(begin)
      : "r"(end)
      : "xmm0", "cc", "memory");
}

using StreamLoop = void (*)(const char* begin, const char* end);

// The streams of one access and width, of which a bound takes the fastest: a 16-byte read on an
// AVX processor may also take AVX's split form, and a 32-byte access its 16-byte form, which
// beyond the caches can move the same bytes faster.
std::vector<StreamLoop> streams_of(Access access, bool wide, TargetLevel level) {
  if (access == Access::write) return wide ? std::vector<StreamLoop>{write_wide, write_narrow} : std::vector<StreamLoop>{write_narrow};
  if (wide) return {read_wide, read_narrow};
  if (level >= kAvxLevel) return {read_narrow, read_split_wide};
  return {read_narrow};
}

// Bytes per core cycle of the fastest stream of this access and width over `bytes`: a warming
// pass, then the best of `trials` runs of enough passes to move `min_bytes`, so that small working
// sets stay in their cache level.
double stream_bytes_per_core_cycle(const Clock& clock, Access access, bool wide, TargetLevel level, char* start,
                                   std::size_t bytes, int trials, std::size_t min_bytes, bool warm) {
  const std::size_t passes = std::max<std::size_t>(1, min_bytes / bytes);
  double best = 0.0;
  for (StreamLoop stream : streams_of(access, wide, level)) {
    if (warm) stream(start, start + bytes);
    const double cycles = best_core_cycles(clock, trials, [&] {
      for (std::size_t pass = 0; pass < passes; ++pass) stream(start, start + bytes);
    });
    best = std::max(best, static_cast<double>(passes * bytes) / cycles);
  }
  return best;
}

SizeBandwidth measure_bandwidth(const Clock& clock, std::size_t bytes, char* start, TargetLevel level) {
  auto measure = [&](Access access, bool wide) {
    return stream_bytes_per_core_cycle(clock, access, wide, level, start, bytes, kTrials, kStreamedBytesPerTrial, true);
  };
  SizeBandwidth result{bytes, {measure(Access::read, false), measure(Access::write, false)}, {}};
  result.wide = level >= kAvxLevel ? Bandwidth{measure(Access::read, true), measure(Access::write, true)} : result.narrow;
  return result;
}

Bandwidth best_of(const Bandwidth& a, const Bandwidth& b) {
  return {std::max(a.read, b.read), std::max(a.write, b.write)};
}

// Fewest cycles per operation, most bytes per cycle; both calibrations cover the same sizes.
Calibration best_of(const Calibration& a, const Calibration& b) {
  Calibration c;
  c.clock = a.clock;
  c.tsc_per_core_cycle = std::min(a.tsc_per_core_cycle, b.tsc_per_core_cycle);
  for (std::size_t i = 0; i < kQuantityCount; ++i) c.cycles[i] = std::min(a.cycles[i], b.cycles[i]);
  for (std::size_t i = 0; i < a.bandwidth.size(); ++i) {
    c.bandwidth.push_back({a.bandwidth[i].bytes, best_of(a.bandwidth[i].narrow, b.bandwidth[i].narrow),
                           best_of(a.bandwidth[i].wide, b.bandwidth[i].wide)});
  }
  return c;
}

Calibration calibration_round(const Clock& clock, TargetLevel level, std::span<const std::size_t> working_sets,
                              char* start) {
  Calibration c;
  c.clock = clock;
  c.tsc_per_core_cycle = tsc_per_core_cycle_now(clock);
  for (const QuantityLoop& q : kQuantityLoops) {
    if (level < q.info.minimum_level) continue;
    c.cycles[static_cast<std::size_t>(q.info.quantity)] = core_cycles_per_operation(clock, q, kTrials, kCalibrationOperations);
  }
  for (std::size_t bytes : working_sets) c.bandwidth.push_back(measure_bandwidth(clock, bytes, start, level));
  return c;
}

}  // namespace

std::span<const QuantitySpec> quantity_specs() { return kQuantitySpecs; }

Calibration calibrate(TargetLevel level, std::span<const std::size_t> working_sets, char* start) {
  // Latencies are whole core cycles: the addps chain, timed against the integer chain alone,
  // tells how many, and from then on serves as a second clock.
  const QuantityLoop& vector_add = kQuantityLoops[static_cast<std::size_t>(Quantity::vector_add)];
  const Clock clock{std::round(core_cycles_per_operation(Clock{}, vector_add, kTrials, kCalibrationOperations))};
  Calibration best;
  for (int round = 0; round < kCalibrationRounds; ++round) {
    const Calibration c = calibration_round(clock, level, working_sets, start);
    best = round == 0 ? c : best_of(best, c);
  }
  for (const QuantityLoop& q : kQuantityLoops) {
    double& cycles = best.cycles[static_cast<std::size_t>(q.info.quantity)];
    if (q.info.whole_cycles) cycles = std::round(cycles);
  }
  return best;
}

Probe probe(const ProbeRequest& request, TargetLevel level) {
  Probe p;
  const Clock& clock = request.clock;
  p.tsc_per_core_cycle = tsc_per_core_cycle_now(clock);
  for (const QuantityLoop& q : kQuantityLoops) {
    const auto index = static_cast<std::size_t>(q.info.quantity);
    if (request.quantities[index]) p.cycles[index] = core_cycles_per_operation(clock, q, kProbeTrials, kProbeOperations);
  }
  if (request.stream_bytes > 0) {
    const bool small = request.stream_bytes <= kWarmProbeBytes;
    p.bytes_per_cycle = stream_bytes_per_core_cycle(clock, request.access, request.wide, level, request.start,
                                                    request.stream_bytes, small ? kProbeTrials : kLargeProbeTrials,
                                                    small ? kProbeStreamBytes : 0, small);
  }
  return p;
}

}  // namespace vorn::bench

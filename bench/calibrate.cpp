// The loops are inline assembly so that the compiler can neither fold nor vectorise them, and so
// that this source needs no instruction-set flags: the 256-bit loops run only where detected.
#include "bench/calibrate.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "harness/timer.h"

namespace vorn::bench {
namespace {

constexpr int kTrials = 7;
constexpr long kLoopIterations = 1 << 16;
constexpr std::size_t kStreamedBytesPerTrial = std::size_t{32} << 20;
constexpr std::size_t kBufferAlignment = 64;
constexpr std::size_t kL1ScratchBytes = 4096;
constexpr std::size_t kHalfLine = 32;
// Other tenants move this machine's clock by several percent and the bandwidth beyond L2 by
// tens of percent within seconds: the whole calibration is repeated, spread over time, and each
// quantity keeps its best round.
constexpr int kCalibrationRounds = 3;

// Best of several trials: the least disturbed one is the closest to what the hardware allows.
template <class Loop>
double best_cycles(Loop&& loop) {
  std::uint64_t best = UINT64_MAX;
  for (int trial = 0; trial < kTrials; ++trial) {
    const std::uint64_t start = read_tsc();
    loop();
    best = std::min(best, read_tsc() - start);
  }
  return static_cast<double>(best);
}

struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};
using AlignedBuffer = std::unique_ptr<char, FreeDeleter>;

AlignedBuffer zeroed_buffer(std::size_t bytes) {
  char* p = static_cast<char*>(std::aligned_alloc(kBufferAlignment, bytes));
  std::fill(p, p + bytes, char{0});
  return AlignedBuffer(p);
}

double scalar_add_latency() {
  auto loop = [] {
    long n = kLoopIterations;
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
  };
  return best_cycles(loop) / (kLoopIterations * 8.0);
}

double narrow_add_latency() {
  auto loop = [] {
    long n = kLoopIterations;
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
  };
  return best_cycles(loop) / (kLoopIterations * 8.0);
}

double wide_add_latency() {
  auto loop = [] {
    long n = kLoopIterations;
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
  };
  return best_cycles(loop) / (kLoopIterations * 8.0);
}

// Twelve independent accumulators, so that the add latency never limits the stream.
constexpr std::size_t kNarrowStep = 12 * 16;
constexpr std::size_t kWideStep = 12 * 32;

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
      : "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "xmm8", "xmm9", "xmm10",
        "xmm11", "cc", "memory");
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
      : "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "xmm8", "xmm9", "xmm10",
        "xmm11", "cc", "memory");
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
      : "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "xmm8", "xmm9", "xmm10",
        "xmm11", "cc", "memory");
}

void write_narrow(char* begin, const char* end) {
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

void write_wide(char* begin, const char* end) {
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

// Bytes per cycle of one streaming loop over `bytes` of the buffer, repeated so that a trial
// moves at least kStreamedBytesPerTrial and small working sets stay in their cache level.
// Beyond L2 the shared caches and memory of this machine vary by tens of percent with alignment
// and neighbours, so the best of a line-aligned and a half-line-shifted stream is taken.
template <class Stream>
double bytes_per_cycle(char* buffer, std::size_t bytes, Stream&& stream) {
  const std::size_t passes = std::max<std::size_t>(1, kStreamedBytesPerTrial / bytes);
  double best = 0.0;
  for (std::size_t shift : {std::size_t{0}, kHalfLine}) {
    char* begin = buffer + shift;
    stream(begin, begin + bytes);  // brings the working set into its cache level
    const double cycles = best_cycles([&] {
      for (std::size_t pass = 0; pass < passes; ++pass) stream(begin, begin + bytes);
    });
    best = std::max(best, static_cast<double>(passes * bytes) / cycles);
  }
  return best;
}

SizeBandwidth measure_bandwidth(std::size_t bytes, char* memory, bool has_avx) {
  // The streams step by whole 384-byte blocks; the working sets are multiples of that.
  const std::size_t rounded = std::max(kWideStep, bytes / kWideStep * kWideStep);
  SizeBandwidth result;
  result.bytes = bytes;
  result.narrow.read = bytes_per_cycle(memory, rounded, read_narrow);
  result.narrow.write = bytes_per_cycle(memory, rounded, write_narrow);
  if (has_avx) {
    result.narrow.read = std::max(result.narrow.read, bytes_per_cycle(memory, rounded, read_split_wide));
    result.wide.read = bytes_per_cycle(memory, rounded, read_wide);
    result.wide.write = bytes_per_cycle(memory, rounded, write_wide);
  } else {
    result.wide = result.narrow;
  }
  return result;
}

double gather_cycles() {
  static const std::int32_t kLaneByteOffsets[8] = {0, 4, 8, 12, 16, 20, 24, 28};
  AlignedBuffer scratch = zeroed_buffer(kL1ScratchBytes);
  const char* base = scratch.get();
  auto loop = [&] {
    long n = kLoopIterations;
    // vgatherdps clears its mask and merges into its destination: both are reset every time,
    // so the four gathers of an iteration and the iterations themselves are independent.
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
        : "r"(base), "r"(kLaneByteOffsets)
        : "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "xmm14", "xmm15", "cc",
          "memory");
  };
  return best_cycles(loop) / (kLoopIterations * 4.0);
}

double scalar_load_cycles() {
  AlignedBuffer scratch = zeroed_buffer(kL1ScratchBytes);
  const char* base = scratch.get();
  auto loop = [&] {
    long n = kLoopIterations;
    __asm__ volatile(
        "1:\n\t"
        ".irp r, 0,1,2,3,4,5,6,7,8,9,10,11\n\t"
        "movss \\r*4(%1), %%xmm\\r\n\t"
        ".endr\n\t"
        "dec %0\n\t"
        "jnz 1b\n\t"
        : "+r"(n)
        : "r"(base)
        : "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "xmm8", "xmm9", "xmm10",
          "xmm11", "cc", "memory");
  };
  return best_cycles(loop) / (kLoopIterations * 12.0);
}

double scalar_store_cycles() {
  AlignedBuffer scratch = zeroed_buffer(kL1ScratchBytes);
  char* base = scratch.get();
  auto loop = [&] {
    long n = kLoopIterations;
    __asm__ volatile(
        "xorps %%xmm0, %%xmm0\n\t"
        "1:\n\t"
        ".irp i, 0,1,2,3,4,5,6,7,8,9,10,11\n\t"
        "movss %%xmm0, \\i*4(%1)\n\t"
        ".endr\n\t"
        "dec %0\n\t"
        "jnz 1b\n\t"
        : "+r"(n)
        : "r"(base)
        : "xmm0", "cc", "memory");
  };
  return best_cycles(loop) / (kLoopIterations * 12.0);
}

double shuffle_cycles() {
  auto loop = [] {
    long n = kLoopIterations;
    // Twelve chains of one-cycle shuffles: the shuffle unit, not the latency, sets the pace.
    __asm__ volatile(
        "xorps %%xmm12, %%xmm12\n\t"
        "1:\n\t"
        ".irp r, 0,1,2,3,4,5,6,7,8,9,10,11\n\t"
        "shufps $0x4e, %%xmm12, %%xmm\\r\n\t"
        ".endr\n\t"
        "dec %0\n\t"
        "jnz 1b\n\t"
        : "+r"(n)
        :
        : "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "xmm8", "xmm9", "xmm10",
          "xmm11", "xmm12", "cc");
  };
  return best_cycles(loop) / (kLoopIterations * 12.0);
}

double lane_move_cycles() {
  auto loop = [] {
    long n = kLoopIterations;
    // Joins and high-half extractions alternate: both take the same 128-bit lane path.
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
        : "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "xmm8", "xmm9", "xmm10",
          "xmm11", "xmm12", "cc");
  };
  return best_cycles(loop) / (kLoopIterations * 12.0);
}

double blend_cycles() {
  auto loop = [] {
    long n = kLoopIterations;
    __asm__ volatile(
        "xorps %%xmm12, %%xmm12\n\t"
        "1:\n\t"
        ".irp r, 0,1,2,3,4,5,6,7,8,9,10,11\n\t"
        "blendps $8, %%xmm12, %%xmm\\r\n\t"
        ".endr\n\t"
        "dec %0\n\t"
        "jnz 1b\n\t"
        : "+r"(n)
        :
        : "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "xmm8", "xmm9", "xmm10",
          "xmm11", "xmm12", "cc");
  };
  return best_cycles(loop) / (kLoopIterations * 12.0);
}

Bandwidth best_of(const Bandwidth& a, const Bandwidth& b) {
  return {std::max(a.read, b.read), std::max(a.write, b.write)};
}

// Fewest cycles per operation, most bytes per cycle; both calibrations cover the same sizes.
Calibration best_of(const Calibration& a, const Calibration& b) {
  Calibration c;
  c.scalar_add_latency = std::min(a.scalar_add_latency, b.scalar_add_latency);
  c.vector_add_latency = std::min(a.vector_add_latency, b.vector_add_latency);
  c.wide_add_latency = std::min(a.wide_add_latency, b.wide_add_latency);
  c.gather_cycles = std::min(a.gather_cycles, b.gather_cycles);
  c.scalar_load_cycles = std::min(a.scalar_load_cycles, b.scalar_load_cycles);
  c.scalar_store_cycles = std::min(a.scalar_store_cycles, b.scalar_store_cycles);
  c.shuffle_cycles = std::min(a.shuffle_cycles, b.shuffle_cycles);
  c.lane_move_cycles = std::min(a.lane_move_cycles, b.lane_move_cycles);
  c.blend_cycles = std::min(a.blend_cycles, b.blend_cycles);
  for (std::size_t i = 0; i < a.bandwidth.size(); ++i) {
    c.bandwidth.push_back({a.bandwidth[i].bytes, best_of(a.bandwidth[i].narrow, b.bandwidth[i].narrow),
                           best_of(a.bandwidth[i].wide, b.bandwidth[i].wide)});
  }
  return c;
}

}  // namespace

const SizeBandwidth& Calibration::at(std::size_t bytes) const {
  for (const SizeBandwidth& b : bandwidth) {
    if (b.bytes == bytes) return b;
  }
  std::abort();  // every working set of the matrix is calibrated before it is timed
}

Calibration calibrate(const std::vector<std::size_t>& working_sets, std::span<float> memory, bool has_sse4,
                      bool has_avx, bool has_avx2) {
  // Line-aligned start inside the kernels' own buffer, so that the streams see the same pages.
  const auto address = reinterpret_cast<std::uintptr_t>(memory.data());
  char* aligned = reinterpret_cast<char*>(memory.data()) + (kBufferAlignment - address % kBufferAlignment) % kBufferAlignment;
  for (std::size_t bytes : working_sets) {
    if (bytes + kCalibrationSlackBytes > memory.size_bytes()) std::abort();  // the caller's buffer is too small
  }
  Calibration best;
  for (int round = 0; round < kCalibrationRounds; ++round) {
    Calibration c;
    c.scalar_add_latency = scalar_add_latency();
    c.vector_add_latency = narrow_add_latency();
    c.wide_add_latency = has_avx ? wide_add_latency() : c.vector_add_latency;
    c.gather_cycles = has_avx2 ? gather_cycles() : 0.0;
    c.scalar_load_cycles = scalar_load_cycles();
    c.scalar_store_cycles = scalar_store_cycles();
    c.shuffle_cycles = shuffle_cycles();
    c.lane_move_cycles = has_avx ? lane_move_cycles() : 0.0;
    c.blend_cycles = has_sse4 ? blend_cycles() : 0.0;
    for (std::size_t bytes : working_sets) c.bandwidth.push_back(measure_bandwidth(bytes, aligned, has_avx));
    best = round == 0 ? c : best_of(best, c);
  }
  return best;
}

}  // namespace vorn::bench

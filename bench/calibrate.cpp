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
        "addss %%xmm1, %%xmm0\n\t"
        "addss %%xmm1, %%xmm0\n\t"
        "addss %%xmm1, %%xmm0\n\t"
        "addss %%xmm1, %%xmm0\n\t"
        "addss %%xmm1, %%xmm0\n\t"
        "addss %%xmm1, %%xmm0\n\t"
        "addss %%xmm1, %%xmm0\n\t"
        "addss %%xmm1, %%xmm0\n\t"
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
        "addps %%xmm1, %%xmm0\n\t"
        "addps %%xmm1, %%xmm0\n\t"
        "addps %%xmm1, %%xmm0\n\t"
        "addps %%xmm1, %%xmm0\n\t"
        "addps %%xmm1, %%xmm0\n\t"
        "addps %%xmm1, %%xmm0\n\t"
        "addps %%xmm1, %%xmm0\n\t"
        "addps %%xmm1, %%xmm0\n\t"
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
        "vaddps %%ymm1, %%ymm0, %%ymm0\n\t"
        "vaddps %%ymm1, %%ymm0, %%ymm0\n\t"
        "vaddps %%ymm1, %%ymm0, %%ymm0\n\t"
        "vaddps %%ymm1, %%ymm0, %%ymm0\n\t"
        "vaddps %%ymm1, %%ymm0, %%ymm0\n\t"
        "vaddps %%ymm1, %%ymm0, %%ymm0\n\t"
        "vaddps %%ymm1, %%ymm0, %%ymm0\n\t"
        "vaddps %%ymm1, %%ymm0, %%ymm0\n\t"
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
      "addps 0(%0), %%xmm0\n\t"
      "addps 16(%0), %%xmm1\n\t"
      "addps 32(%0), %%xmm2\n\t"
      "addps 48(%0), %%xmm3\n\t"
      "addps 64(%0), %%xmm4\n\t"
      "addps 80(%0), %%xmm5\n\t"
      "addps 96(%0), %%xmm6\n\t"
      "addps 112(%0), %%xmm7\n\t"
      "addps 128(%0), %%xmm8\n\t"
      "addps 144(%0), %%xmm9\n\t"
      "addps 160(%0), %%xmm10\n\t"
      "addps 176(%0), %%xmm11\n\t"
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
  __asm__ volatile(
      "1:\n\t"
      "vmovups 0(%0), %%xmm6\n\t"
      "vinsertf128 $1, 16(%0), %%ymm6, %%ymm6\n\t"
      "vaddps %%ymm6, %%ymm0, %%ymm0\n\t"
      "vmovups 32(%0), %%xmm7\n\t"
      "vinsertf128 $1, 48(%0), %%ymm7, %%ymm7\n\t"
      "vaddps %%ymm7, %%ymm1, %%ymm1\n\t"
      "vmovups 64(%0), %%xmm8\n\t"
      "vinsertf128 $1, 80(%0), %%ymm8, %%ymm8\n\t"
      "vaddps %%ymm8, %%ymm2, %%ymm2\n\t"
      "vmovups 96(%0), %%xmm9\n\t"
      "vinsertf128 $1, 112(%0), %%ymm9, %%ymm9\n\t"
      "vaddps %%ymm9, %%ymm3, %%ymm3\n\t"
      "vmovups 128(%0), %%xmm10\n\t"
      "vinsertf128 $1, 144(%0), %%ymm10, %%ymm10\n\t"
      "vaddps %%ymm10, %%ymm4, %%ymm4\n\t"
      "vmovups 160(%0), %%xmm11\n\t"
      "vinsertf128 $1, 176(%0), %%ymm11, %%ymm11\n\t"
      "vaddps %%ymm11, %%ymm5, %%ymm5\n\t"
      "add $192, %0\n\t"
      "cmp %1, %0\n\t"
      "jb 1b\n\t"
      "vzeroupper\n\t"
      : "+r"(begin)
      : "r"(end)
      : "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "xmm8", "xmm9", "xmm10",
        "xmm11", "cc", "memory");
}

void read_wide(const char* begin, const char* end) {
  __asm__ volatile(
      "1:\n\t"
      "vaddps 0(%0), %%ymm0, %%ymm0\n\t"
      "vaddps 32(%0), %%ymm1, %%ymm1\n\t"
      "vaddps 64(%0), %%ymm2, %%ymm2\n\t"
      "vaddps 96(%0), %%ymm3, %%ymm3\n\t"
      "vaddps 128(%0), %%ymm4, %%ymm4\n\t"
      "vaddps 160(%0), %%ymm5, %%ymm5\n\t"
      "vaddps 192(%0), %%ymm6, %%ymm6\n\t"
      "vaddps 224(%0), %%ymm7, %%ymm7\n\t"
      "vaddps 256(%0), %%ymm8, %%ymm8\n\t"
      "vaddps 288(%0), %%ymm9, %%ymm9\n\t"
      "vaddps 320(%0), %%ymm10, %%ymm10\n\t"
      "vaddps 352(%0), %%ymm11, %%ymm11\n\t"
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
      "movups %%xmm0, 0(%0)\n\t"
      "movups %%xmm0, 16(%0)\n\t"
      "movups %%xmm0, 32(%0)\n\t"
      "movups %%xmm0, 48(%0)\n\t"
      "movups %%xmm0, 64(%0)\n\t"
      "movups %%xmm0, 80(%0)\n\t"
      "movups %%xmm0, 96(%0)\n\t"
      "movups %%xmm0, 112(%0)\n\t"
      "movups %%xmm0, 128(%0)\n\t"
      "movups %%xmm0, 144(%0)\n\t"
      "movups %%xmm0, 160(%0)\n\t"
      "movups %%xmm0, 176(%0)\n\t"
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
      "vmovups %%ymm0, 0(%0)\n\t"
      "vmovups %%ymm0, 32(%0)\n\t"
      "vmovups %%ymm0, 64(%0)\n\t"
      "vmovups %%ymm0, 96(%0)\n\t"
      "vmovups %%ymm0, 128(%0)\n\t"
      "vmovups %%ymm0, 160(%0)\n\t"
      "vmovups %%ymm0, 192(%0)\n\t"
      "vmovups %%ymm0, 224(%0)\n\t"
      "vmovups %%ymm0, 256(%0)\n\t"
      "vmovups %%ymm0, 288(%0)\n\t"
      "vmovups %%ymm0, 320(%0)\n\t"
      "vmovups %%ymm0, 352(%0)\n\t"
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
        "vmovdqu (%2), %%ymm15\n\t"
        "vpcmpeqd %%ymm14, %%ymm14, %%ymm14\n\t"
        "1:\n\t"
        "vmovdqa %%ymm14, %%ymm4\n\t"
        "vxorps %%ymm0, %%ymm0, %%ymm0\n\t"
        "vgatherdps %%ymm4, 0(%1, %%ymm15, 1), %%ymm0\n\t"
        "vmovdqa %%ymm14, %%ymm5\n\t"
        "vxorps %%ymm1, %%ymm1, %%ymm1\n\t"
        "vgatherdps %%ymm5, 32(%1, %%ymm15, 1), %%ymm1\n\t"
        "vmovdqa %%ymm14, %%ymm6\n\t"
        "vxorps %%ymm2, %%ymm2, %%ymm2\n\t"
        "vgatherdps %%ymm6, 64(%1, %%ymm15, 1), %%ymm2\n\t"
        "vmovdqa %%ymm14, %%ymm7\n\t"
        "vxorps %%ymm3, %%ymm3, %%ymm3\n\t"
        "vgatherdps %%ymm7, 96(%1, %%ymm15, 1), %%ymm3\n\t"
        "dec %0\n\t"
        "jnz 1b\n\t"
        "vzeroupper\n\t"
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
        "movss 0(%1), %%xmm0\n\t"
        "movss 4(%1), %%xmm1\n\t"
        "movss 8(%1), %%xmm2\n\t"
        "movss 12(%1), %%xmm3\n\t"
        "movss 16(%1), %%xmm4\n\t"
        "movss 20(%1), %%xmm5\n\t"
        "movss 24(%1), %%xmm6\n\t"
        "movss 28(%1), %%xmm7\n\t"
        "movss 32(%1), %%xmm8\n\t"
        "movss 36(%1), %%xmm9\n\t"
        "movss 40(%1), %%xmm10\n\t"
        "movss 44(%1), %%xmm11\n\t"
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
        "movss %%xmm0, 0(%1)\n\t"
        "movss %%xmm0, 4(%1)\n\t"
        "movss %%xmm0, 8(%1)\n\t"
        "movss %%xmm0, 12(%1)\n\t"
        "movss %%xmm0, 16(%1)\n\t"
        "movss %%xmm0, 20(%1)\n\t"
        "movss %%xmm0, 24(%1)\n\t"
        "movss %%xmm0, 28(%1)\n\t"
        "movss %%xmm0, 32(%1)\n\t"
        "movss %%xmm0, 36(%1)\n\t"
        "movss %%xmm0, 40(%1)\n\t"
        "movss %%xmm0, 44(%1)\n\t"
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
        "shufps $0x4e, %%xmm12, %%xmm0\n\t"
        "shufps $0x4e, %%xmm12, %%xmm1\n\t"
        "shufps $0x4e, %%xmm12, %%xmm2\n\t"
        "shufps $0x4e, %%xmm12, %%xmm3\n\t"
        "shufps $0x4e, %%xmm12, %%xmm4\n\t"
        "shufps $0x4e, %%xmm12, %%xmm5\n\t"
        "shufps $0x4e, %%xmm12, %%xmm6\n\t"
        "shufps $0x4e, %%xmm12, %%xmm7\n\t"
        "shufps $0x4e, %%xmm12, %%xmm8\n\t"
        "shufps $0x4e, %%xmm12, %%xmm9\n\t"
        "shufps $0x4e, %%xmm12, %%xmm10\n\t"
        "shufps $0x4e, %%xmm12, %%xmm11\n\t"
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
        "vxorps %%ymm12, %%ymm12, %%ymm12\n\t"
        "1:\n\t"
        "vinsertf128 $1, %%xmm12, %%ymm12, %%ymm0\n\t"
        "vextractf128 $1, %%ymm12, %%xmm1\n\t"
        "vinsertf128 $1, %%xmm12, %%ymm12, %%ymm2\n\t"
        "vextractf128 $1, %%ymm12, %%xmm3\n\t"
        "vinsertf128 $1, %%xmm12, %%ymm12, %%ymm4\n\t"
        "vextractf128 $1, %%ymm12, %%xmm5\n\t"
        "vinsertf128 $1, %%xmm12, %%ymm12, %%ymm6\n\t"
        "vextractf128 $1, %%ymm12, %%xmm7\n\t"
        "vinsertf128 $1, %%xmm12, %%ymm12, %%ymm8\n\t"
        "vextractf128 $1, %%ymm12, %%xmm9\n\t"
        "vinsertf128 $1, %%xmm12, %%ymm12, %%ymm10\n\t"
        "vextractf128 $1, %%ymm12, %%xmm11\n\t"
        "dec %0\n\t"
        "jnz 1b\n\t"
        "vzeroupper\n\t"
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
        "blendps $8, %%xmm12, %%xmm0\n\t"
        "blendps $8, %%xmm12, %%xmm1\n\t"
        "blendps $8, %%xmm12, %%xmm2\n\t"
        "blendps $8, %%xmm12, %%xmm3\n\t"
        "blendps $8, %%xmm12, %%xmm4\n\t"
        "blendps $8, %%xmm12, %%xmm5\n\t"
        "blendps $8, %%xmm12, %%xmm6\n\t"
        "blendps $8, %%xmm12, %%xmm7\n\t"
        "blendps $8, %%xmm12, %%xmm8\n\t"
        "blendps $8, %%xmm12, %%xmm9\n\t"
        "blendps $8, %%xmm12, %%xmm10\n\t"
        "blendps $8, %%xmm12, %%xmm11\n\t"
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

#include <cpuid.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "dispatch/dispatch.h"
#include "dispatch/features.h"
#include "core/targets.h"

namespace vorn {
namespace {

constexpr std::uint32_t kEdx1Sse2 = 1u << 26;

constexpr std::uint32_t kEcx1Sse3 = 1u << 0;
constexpr std::uint32_t kEcx1Ssse3 = 1u << 9;
constexpr std::uint32_t kEcx1Fma = 1u << 12;
constexpr std::uint32_t kEcx1Sse41 = 1u << 19;
constexpr std::uint32_t kEcx1Osxsave = 1u << 27;
constexpr std::uint32_t kEcx1Avx = 1u << 28;
constexpr std::uint32_t kEcx1F16c = 1u << 29;
constexpr std::uint32_t kEcx1Rdrand = 1u << 30;

constexpr std::uint32_t kEbx7Avx2 = 1u << 5;
constexpr std::uint32_t kEbx7Avx512f = 1u << 16;
constexpr std::uint32_t kEbx7Avx512dq = 1u << 17;
constexpr std::uint32_t kEbx7Avx512pf = 1u << 26;
constexpr std::uint32_t kEbx7Avx512er = 1u << 27;
constexpr std::uint32_t kEbx7Avx512cd = 1u << 28;
constexpr std::uint32_t kEbx7Avx512bw = 1u << 30;
constexpr std::uint32_t kEbx7Avx512vl = 1u << 31;

// XCR0: SSE and AVX register state, then opmask and both halves of the ZMM file.
constexpr std::uint64_t kXcr0SseAvx = 0x6;
constexpr std::uint64_t kXcr0Avx512 = 0xE6;

constexpr std::uint32_t kEbx7Avx512DqCdBwVl = kEbx7Avx512dq | kEbx7Avx512cd | kEbx7Avx512bw | kEbx7Avx512vl;
constexpr std::uint32_t kEbx7Avx512PfErCd = kEbx7Avx512pf | kEbx7Avx512er | kEbx7Avx512cd;

constexpr std::uint32_t kCpuidFeatures = 1;
constexpr std::uint32_t kCpuidExtendedFeatures = 7;
constexpr std::uint32_t kXcr0Register = 0;

bool all_set(std::uint64_t word, std::uint64_t bits) { return (word & bits) == bits; }

CpuidWords read_cpuid(std::uint32_t leaf, std::uint32_t subleaf) {
  CpuidWords words{};
  __cpuid_count(leaf, subleaf, words.eax, words.ebx, words.ecx, words.edx);
  return words;
}

std::uint64_t read_xcr(std::uint32_t xcr) {
  std::uint32_t low = 0;
  std::uint32_t high = 0;
  // Encoded by hand so that this baseline translation unit needs no -mxsave.
  __asm__ volatile(".byte 0x0f, 0x01, 0xd0" : "=a"(low), "=d"(high) : "c"(xcr));
  return (std::uint64_t{high} << 32) | low;
}

}  // namespace

std::atomic<TargetLevel> g_target_level{kUndetected};

TargetLevel target_level_from_features(std::uint32_t edx1, std::uint32_t ecx1, std::uint32_t ebx7,
                                       std::uint64_t xcr0) {
  if (all_set(ecx1, kEcx1Osxsave)) {
    // FMA is required for every AVX2 level: the AVX2 rescale variants use it, and a
    // (virtual) processor reporting AVX2 without FMA must not reach them.
    const bool avx2_fma = all_set(ebx7, kEbx7Avx2) && all_set(ecx1, kEcx1Fma);
    if (avx2_fma && all_set(ebx7, kEbx7Avx512f) && all_set(xcr0, kXcr0Avx512)) {
      if (all_set(ebx7, kEbx7Avx512DqCdBwVl)) return 6;
      if (all_set(ebx7, kEbx7Avx512PfErCd)) return 5;
    }
    if (all_set(ecx1, kEcx1Osxsave | kEcx1Avx) && all_set(xcr0, kXcr0SseAvx)) {
      if (!all_set(ecx1, kEcx1F16c | kEcx1Rdrand)) return 2;
      return avx2_fma ? 4 : 3;
    }
  }
  // The SSE4 variants also run SSE3 (haddps in their lane sums) and SSSE3 (palignr in their
  // shuffles), so level 1 needs all three; the AVX tests above need none of them (VEX encoding).
  if (all_set(ecx1, kEcx1Sse3 | kEcx1Ssse3 | kEcx1Sse41)) return 1;
  if (all_set(edx1, kEdx1Sse2)) return 0;
  return -1;
}

FeatureWords read_feature_words(CpuidReader cpuid, XcrReader xgetbv) {
  FeatureWords words{};
  const CpuidWords features = cpuid(kCpuidFeatures, 0);
  words.edx1 = features.edx;
  words.ecx1 = features.ecx;
  // Leaf 7 is read without consulting the highest leaf: its EBX only counts once OSXSAVE is seen,
  // and every processor with XSAVE has leaves up to 0xD, so leaf 7 is real there.
  words.ebx7 = cpuid(kCpuidExtendedFeatures, 0).ebx;
  // XGETBV only once OSXSAVE is seen, and once for both state tests: XCR0 does not change
  // while the process runs.
  words.xcr0 = all_set(words.ecx1, kEcx1Osxsave) ? xgetbv(kXcr0Register) : 0;
  return words;
}

FeatureWords read_feature_words() { return read_feature_words(read_cpuid, read_xcr); }

TargetLevel detect_target_level(CpuidReader cpuid, XcrReader xgetbv) {
  const FeatureWords words = read_feature_words(cpuid, xgetbv);
  const TargetLevel level = target_level_from_features(words.edx1, words.ecx1, words.ebx7, words.xcr0);
  if (level < 0) std::abort();
  return level;
}

TargetLevel detect_target_level() { return detect_target_level(read_cpuid, read_xcr); }

// Relaxed: two threads that race to the first call both detect and store the same level, and
// the level guards no other data.
void ensure_target_level() {
  if (g_target_level.load(std::memory_order_relaxed) == kUndetected) {
    g_target_level.store(detect_target_level(), std::memory_order_relaxed);
  }
}

const char* target_level_name(TargetLevel level) {
  if (level < 0 || level >= static_cast<TargetLevel>(kLevelNames.size())) return "undetected";
  return kLevelNames[static_cast<std::size_t>(level)];
}

bool runs_avx512_variants() { return detect_target_level() >= target_info(Target::avx512).lowest_level; }

const char* variant_name(TargetLevel level) {
  if (level < 0) return "none";
  return target_info(target_of_level(level)).variant_name;
}

}  // namespace vorn

// The detection decision over hand-made feature words, the real detection on this machine, and
// the dispatchers' one-time detection.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "dispatch/dispatch.h"
#include "tests/support.h"
#include "dispatch/features.h"
#include "core/targets.h"

namespace vorn {
namespace {

// CPUID leaf 1 EDX / ECX, leaf 7 EBX and XCR0 bits, written out independently of dispatch/detect.cpp.
constexpr std::uint32_t kSse2 = 1u << 26;

constexpr std::uint32_t kSse3 = 1u << 0;
constexpr std::uint32_t kSsse3 = 1u << 9;
constexpr std::uint32_t kFma = 1u << 12;
constexpr std::uint32_t kSse41 = 1u << 19;
constexpr std::uint32_t kOsxsave = 1u << 27;
constexpr std::uint32_t kAvx = 1u << 28;
constexpr std::uint32_t kF16c = 1u << 29;
constexpr std::uint32_t kRdrand = 1u << 30;

constexpr std::uint32_t kAvx2 = 1u << 5;
constexpr std::uint32_t kAvx512f = 1u << 16;
constexpr std::uint32_t kAvx512dq = 1u << 17;
constexpr std::uint32_t kAvx512pf = 1u << 26;
constexpr std::uint32_t kAvx512er = 1u << 27;
constexpr std::uint32_t kAvx512cd = 1u << 28;
constexpr std::uint32_t kAvx512bw = 1u << 30;
constexpr std::uint32_t kAvx512vl = 1u << 31;

constexpr std::uint64_t kXcr0X87Sse = 0x3;
constexpr std::uint64_t kXcr0Avx = 0x7;      // x87, SSE, AVX
constexpr std::uint64_t kXcr0Avx512 = 0xE7;  // plus opmask and both halves of the ZMM file
constexpr std::uint64_t kXcr0Everything = ~std::uint64_t{0};

// Level 1 needs all three: the SSE4 variants also run SSE3 and SSSE3 instructions.
constexpr std::uint32_t kEcxLevel1 = kSse3 | kSsse3 | kSse41;
// A processor with everything up to level 4 that the OS fully enables.
constexpr std::uint32_t kEcxLevel4 = kEcxLevel1 | kOsxsave | kAvx | kF16c | kRdrand | kFma;
constexpr std::uint32_t kEbxGroup6 = kAvx2 | kAvx512f | kAvx512dq | kAvx512cd | kAvx512bw | kAvx512vl;
constexpr std::uint32_t kEbxGroup5 = kAvx2 | kAvx512f | kAvx512pf | kAvx512er | kAvx512cd;

struct FeatureCase {
  const char* name;
  std::uint32_t edx1;
  std::uint32_t ecx1;
  std::uint32_t ebx7;
  std::uint64_t xcr0;
  TargetLevel expected;
};

std::ostream& operator<<(std::ostream& out, const FeatureCase& c) { return out << c.name; }

constexpr FeatureCase kFeatureCases[] = {
    {"nothing_at_all", 0, 0, 0, 0, -1},
    {"avx512_usable_without_sse2_or_sse41_bits", 0, kEcxLevel4 & ~kSse41, kEbxGroup6, kXcr0Avx512, 6},
    {"no_sse2_no_sse41_with_avx_but_no_os_state", 0, kEcxLevel4 & ~kSse41, kAvx2, kXcr0X87Sse, -1},
    {"sse2_only", kSse2, 0, 0, 0, 0},
    {"sse3_ssse3_sse41", kSse2, kEcxLevel1, 0, 0, 1},
    {"sse3_ssse3_sse41_without_sse2_bit", 0, kEcxLevel1, 0, 0, 1},
    {"sse41_without_sse3", kSse2, kEcxLevel1 & ~kSse3, 0, 0, 0},
    {"sse41_without_ssse3", kSse2, kEcxLevel1 & ~kSsse3, 0, 0, 0},
    {"sse41_alone", kSse2, kSse41, 0, 0, 0},
    {"sse3_ssse3_without_sse41", kSse2, kSse3 | kSsse3, 0, 0, 0},
    {"avx_os_state_lacks_avx_bit_without_ssse3", kSse2, kEcxLevel4 & ~kSsse3, kAvx2, 0x3, 0},
    // Without OSXSAVE nothing AVX is considered, and XCR0 is not looked at.
    {"no_osxsave_with_all_avx_bits", kSse2, kEcxLevel4 & ~kOsxsave, kEbxGroup6, kXcr0Everything, 1},
    {"no_osxsave_no_sse41", kSse2, kEcxLevel4 & ~(kOsxsave | kSse41), kEbxGroup6 | kEbxGroup5, kXcr0Everything, 0},
    {"no_osxsave_avx512_groups_and_state", kSse2, kEcxLevel1 | kAvx | kFma, kEbxGroup6, kXcr0Avx512, 1},
    // AVX present but the OS does not save its state: the SSE4.1 test decides.
    {"avx_without_os_state", kSse2, kEcxLevel4, kAvx2, kXcr0X87Sse, 1},
    {"avx_os_state_lacks_sse_bit", kSse2, kEcxLevel4, kAvx2, 0x5, 1},
    {"avx_os_state_lacks_avx_bit", kSse2, kEcxLevel4, kAvx2, 0x3, 1},
    {"avx_without_os_state_no_sse41", kSse2, kEcxLevel4 & ~kSse41, kAvx2, kXcr0X87Sse, 0},
    {"osxsave_without_avx_bit", kSse2, kEcxLevel4 & ~kAvx, kAvx2, kXcr0Avx, 1},
    // Levels 2 to 4.
    {"avx_only", kSse2, kEcxLevel1 | kOsxsave | kAvx, 0, kXcr0Avx, 2},
    // The AVX tests need none of SSE3, SSSE3 and SSE4.1: the AVX variants are VEX-encoded.
    {"avx_without_sse3_ssse3_sse41", kSse2, kOsxsave | kAvx, 0, kXcr0Avx, 2},
    {"avx2_fma_without_f16c", kSse2, kEcxLevel4 & ~kF16c, kAvx2, kXcr0Avx, 2},
    {"avx2_fma_without_rdrand", kSse2, kEcxLevel4 & ~kRdrand, kAvx2, kXcr0Avx, 2},
    {"avx_f16c_rdrand", kSse2, kEcxLevel4, 0, kXcr0Avx, 3},
    // Levels 4 to 6 also need FMA: the AVX2 rescale variants fuse.
    {"avx2_without_fma", kSse2, kEcxLevel4 & ~kFma, kAvx2, kXcr0Avx, 3},
    {"avx2_fma", kSse2, kEcxLevel4, kAvx2, kXcr0Avx, 4},
    // AVX-512 without the OS state for it is judged by the AVX tests alone.
    {"avx512_without_os_state", kSse2, kEcxLevel4, kEbxGroup6, kXcr0Avx, 4},
    {"avx512_os_state_lacks_opmask", kSse2, kEcxLevel4, kEbxGroup6, kXcr0Avx512 & ~0x20, 4},
    {"avx512_os_state_lacks_upper_zmm", kSse2, kEcxLevel4, kEbxGroup5, kXcr0Avx512 & ~0x80, 4},
    {"avx512_os_state_lacks_avx_state", kSse2, kEcxLevel4, kEbxGroup6, kXcr0Avx512 & ~0x4, 1},
    // AVX512F without a complete group falls through to the AVX tests.
    {"avx512f_group6_without_vl", kSse2, kEcxLevel4, kEbxGroup6 & ~kAvx512vl, kXcr0Avx512, 4},
    {"avx512f_group5_without_cd", kSse2, kEcxLevel4, kEbxGroup5 & ~kAvx512cd, kXcr0Avx512, 4},
    {"avx512f_alone", kSse2, kEcxLevel4, kAvx2 | kAvx512f, kXcr0Avx512, 4},
    {"avx512_groups_without_f", kSse2, kEcxLevel4, (kEbxGroup6 | kEbxGroup5) & ~kAvx512f, kXcr0Avx512, 4},
    {"avx512_groups_without_avx2", kSse2, kEcxLevel4, (kEbxGroup6 | kEbxGroup5) & ~kAvx2, kXcr0Avx512, 3},
    {"avx512_groups_without_fma", kSse2, kEcxLevel4 & ~kFma, kEbxGroup6 | kEbxGroup5, kXcr0Avx512, 3},
    {"avx512_incomplete_without_f16c", kSse2, kEcxLevel4 & ~kF16c, kAvx2 | kAvx512f, kXcr0Avx512, 2},
    // Levels 5 and 6; 6 is tested first.
    {"avx512_pf_er_cd", kSse2, kEcxLevel4, kEbxGroup5, kXcr0Avx512, 5},
    {"avx512_dq_cd_bw_vl", kSse2, kEcxLevel4, kEbxGroup6, kXcr0Avx512, 6},
    {"both_avx512_groups", kSse2, kEcxLevel4, kEbxGroup6 | kEbxGroup5, kXcr0Avx512, 6},
    // The AVX-512 test does not look at the AVX, F16C or RDRAND bits.
    {"avx512_group6_without_avx_bits", kSse2, kEcxLevel1 | kOsxsave | kFma, kEbxGroup6, kXcr0Avx512, 6},
};

// A processor made of one case's words, in place of CPUID and XGETBV; XGETBV calls are counted.
struct FakeProcessor {
  FeatureCase words;
  int xgetbv_calls = 0;
};
FakeProcessor g_fake{};

CpuidWords fake_cpuid(std::uint32_t leaf, std::uint32_t subleaf) {
  if (leaf == 1 && subleaf == 0) return {0, 0, g_fake.words.ecx1, g_fake.words.edx1};
  if (leaf == 7 && subleaf == 0) return {0, g_fake.words.ebx7, 0, 0};
  return {};
}

std::uint64_t fake_xgetbv(std::uint32_t xcr) {
  ++g_fake.xgetbv_calls;
  return xcr == 0 ? g_fake.words.xcr0 : 0;
}

class DetectionTable : public ::testing::TestWithParam<FeatureCase> {};

TEST_P(DetectionTable, DecidesTheLevel) {
  const FeatureCase& c = GetParam();
  EXPECT_EQ(target_level_from_features(c.edx1, c.ecx1, c.ebx7, c.xcr0), c.expected);
}

// XGETBV faults where the OS has not set OSXSAVE: it must run only when the bit is set, once.
TEST_P(DetectionTable, ReadsXcr0OnlyWhenOsxsaveIsSet) {
  const FeatureCase& c = GetParam();
  g_fake = {c};
  const FeatureWords words = read_feature_words(fake_cpuid, fake_xgetbv);
  const bool osxsave = (c.ecx1 & kOsxsave) != 0;
  EXPECT_EQ(g_fake.xgetbv_calls, osxsave ? 1 : 0);
  EXPECT_EQ(words.xcr0, osxsave ? c.xcr0 : 0);
  EXPECT_EQ(target_level_from_features(words.edx1, words.ecx1, words.ebx7, words.xcr0), c.expected);
  if (c.expected >= 0) {
    EXPECT_EQ(detect_target_level(fake_cpuid, fake_xgetbv), c.expected);
  }
}

INSTANTIATE_TEST_SUITE_P(FeatureWords, DetectionTable, ::testing::ValuesIn(kFeatureCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The level this processor should get, read from the flags the kernel reports in /proc/cpuinfo
// (it clears the AVX and AVX-512 flags where it does not save their register state).
TargetLevel level_from_cpuinfo_flags(const std::set<std::string>& flags) {
  const auto has = [&](std::initializer_list<const char*> names) {
    return std::all_of(names.begin(), names.end(), [&](const char* name) { return flags.count(name) > 0; });
  };
  const bool avx2_fma = has({"avx2", "fma"});
  if (avx2_fma && has({"avx512f", "avx512dq", "avx512cd", "avx512bw", "avx512vl"})) return 6;
  if (avx2_fma && has({"avx512f", "avx512pf", "avx512er", "avx512cd"})) return 5;
  if (has({"avx"})) {
    if (!has({"f16c", "rdrand"})) return 2;
    return avx2_fma ? 4 : 3;
  }
  if (has({"pni", "ssse3", "sse4_1"})) return 1;
  return has({"sse2"}) ? 0 : -1;
}

TEST(Detection, AgreesWithTheOperatingSystemsFlags) {
  std::ifstream cpuinfo("/proc/cpuinfo");
  std::string line;
  while (std::getline(cpuinfo, line) && line.rfind("flags", 0) != 0) {
  }
  if (line.empty()) GTEST_SKIP() << "no flags line in /proc/cpuinfo";
  std::istringstream words(line.substr(line.find(':') + 1));
  const std::set<std::string> flags{std::istream_iterator<std::string>(words), std::istream_iterator<std::string>()};
  EXPECT_EQ(detect_target_level(), level_from_cpuinfo_flags(flags));
}

TEST(Detection, DispatchersDetectOnlyOnce) {
  constexpr std::int32_t kFloats = 48;
  std::vector<float> values(kFloats, 1.0f);
  const std::vector<float> lane_offsets(testing::kOffsetBlockFloats, 0.0f);
  Float3 result{};

  g_target_level = kUndetected;
  read_vector(values.data(), kFloats, lane_offsets.data(), &result);
  EXPECT_EQ(g_target_level, detect_target_level());

  // A level that detection would never give here: a second detection would overwrite it.
  constexpr TargetLevel kPlanted = 0;
  g_target_level = kPlanted;
  read_vector(values.data(), kFloats, lane_offsets.data(), &result);
  EXPECT_EQ(g_target_level, kPlanted);
  g_target_level = kUndetected;
}

struct LevelNames {
  TargetLevel level;
  const char* level_name;
  const char* variant_name;
};

// Written out here rather than taken from the target table, which they check.
constexpr LevelNames kLevelNameCases[] = {
    {0, "sse2", "SSE2"}, {1, "sse4", "SSE4"}, {2, "avx", "AVX"}, {3, "avx_f16c_rdrand", "AVX"},
    {4, "avx2", "AVX2"}, {5, "avx512_pf_er_cd", "AVX2"}, {6, "avx512_dq_cd_bw_vl", "AVX2"},
    {-1, "undetected", "none"},
};

TEST(Detection, NamesEachLevelAndTheVariantsItRuns) {
  for (const LevelNames& c : kLevelNameCases) {
    SCOPED_TRACE(c.level);
    EXPECT_STREQ(target_level_name(c.level), c.level_name);
    EXPECT_STREQ(variant_name(c.level), c.variant_name);
  }
}

// The emulated-processor tests expect vorn-target to print the level names that CMake lists.
TEST(Detection, CMakesLevelNamesAreDetectionsNames) {
  std::istringstream names(VORN_CMAKE_LEVEL_NAMES);
  std::string name;
  TargetLevel level = 0;
  for (; std::getline(names, name, ','); ++level) EXPECT_EQ(name, target_level_name(level)) << "level " << level;
  EXPECT_GT(level, 0);
}

// CMake compiles the kernels once for each target it lists, into the namespace of that name.
TEST(TargetTable, ListsTheTargetsThatCMakeBuilds) {
  std::istringstream names(VORN_CMAKE_TARGETS);
  std::string name;
  std::size_t k = 0;
  for (; std::getline(names, name, ','); ++k) {
    ASSERT_LT(k, kCompiledTargets.size());
    EXPECT_EQ(name, kCompiledTargets[k].name);
  }
  EXPECT_EQ(k, kCompiledTargets.size());
}

TEST(DetectionDeathTest, AbortsOnAProcessorWithoutSse2) {
  g_fake = {{"no_sse2", 0, 0, 0, 0, -1}};
  EXPECT_DEATH(detect_target_level(fake_cpuid, fake_xgetbv), "");
}

TEST(DetectionDeathTest, DispatchersAbortOnANegativeLevel) {
  std::vector<float> values(48, 1.0f);
  const std::vector<float> lane_offsets(testing::kOffsetBlockFloats, 0.0f);
  Float3 result{};
  // -1 would start a detection; any other negative level is one no variant belongs to.
  EXPECT_DEATH(
      {
        g_target_level = -2;
        read_vector(values.data(), 48, lane_offsets.data(), &result);
      },
      "");
}

}  // namespace
}  // namespace vorn

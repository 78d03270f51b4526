// The peers must compute exactly what vorn's AVX2 variants compute: the same result bits and the
// same buffer contents, for whole gangs, tail gangs, empty ranges and per-lane offsets.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "bench/kernel_table.h"
#include "dispatch/dispatch.h"
#include "harness/runner.h"

namespace vorn::bench {
namespace {

// Indexes both a kernel row's variants and kTargets, so it relies on their order: sse2 0, sse4 1,
// avx 2, avx2 3.
constexpr std::size_t kAvx2 = 3;
constexpr std::int32_t kPadding = 64;  // room for the largest offset and a whole last block
constexpr std::uint32_t kGeneratorState = 20240611u;

struct PeerCase {
  std::string_view kernel;
  std::string_view family;
  KernelFn peer;
  KernelFn vorn;
};

void PrintTo(const PeerCase& c, std::ostream* os) { *os << c.family << " " << c.kernel; }

// Joins the two tables by kernel name and makes two cases per match, both against the same AVX2
// variant. A peer whose name equals no row's name adds no case, so the names must agree.
std::vector<PeerCase> peer_cases() {
  std::vector<PeerCase> cases;
  for (const PeerRow& peer : kPeerRows) {
    for (const KernelRow& row : kKernelRows) {
      if (row.name != peer.kernel) continue;
      cases.push_back({peer.kernel, "loops", peer.loops, row.variants[kAvx2]});
      cases.push_back({peer.kernel, "stdsimd", peer.stdsimd, row.variants[kAvx2]});
    }
  }
  return cases;
}

// Values of mixed sign and magnitude, so that any change in the order of additions shows.
std::vector<float> random_values(std::size_t n) {
  // Seeded afresh on each call, so a failing count sees the same values when it is run again.
  std::mt19937 generator(kGeneratorState);
  std::uniform_real_distribution<float> mantissa(-1.0f, 1.0f);
  std::uniform_int_distribution<int> exponent(-12, 12);
  std::vector<float> v(n);
  for (float& x : v) x = std::ldexp(mantissa(generator), exponent(generator));
  return v;
}

std::vector<float> runner_values(std::size_t n) {
  std::vector<float> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<float>(i) * 0x1p-20f;
  return v;
}

// Floats are kept as their bits: comparing integers tells -0.0 from 0.0 and lets identical NaNs
// match, which comparing floats would not.
struct Outcome {
  std::uint32_t x, y, z;
  std::vector<std::uint32_t> buffer;
};

// Takes values by copy because a kernel may write in place: both runs in expect_same start from
// the same input. The outcome holds the whole buffer, padding included, so a store past count
// shows as a difference too.
Outcome run(KernelFn fn, std::vector<float> values, std::int32_t count, const float* lane_offsets) {
  Float3 result{-1.5f, -2.5f, -3.5f};  // members a kernel leaves alone keep these
  fn(values.data(), count, lane_offsets, &result);
  Outcome out{std::bit_cast<std::uint32_t>(result.x), std::bit_cast<std::uint32_t>(result.y),
              std::bit_cast<std::uint32_t>(result.z), {}};
  for (float v : values) out.buffer.push_back(std::bit_cast<std::uint32_t>(v));
  return out;
}

void expect_same(const PeerCase& c, const std::vector<float>& values, std::int32_t count, const float* lane_offsets) {
  const Outcome vorn = run(c.vorn, values, count, lane_offsets);
  const Outcome peer = run(c.peer, values, count, lane_offsets);
  EXPECT_EQ(peer.x, vorn.x) << "count " << count;
  EXPECT_EQ(peer.y, vorn.y) << "count " << count;
  EXPECT_EQ(peer.z, vorn.z) << "count " << count;
  EXPECT_EQ(peer.buffer, vorn.buffer) << "count " << count;
}

class PeerMatchesAvx2 : public ::testing::TestWithParam<PeerCase> {
 protected:
  // A skip in SetUp keeps the test body from running, so below the required level neither kernel
  // of the case is called.
  void SetUp() override {
    if (detect_target_level() < kTargets[kAvx2].minimum_level) GTEST_SKIP() << "no AVX2 on this processor";
  }
};

constexpr float kZeroOffsets[kLaneOffsetFloats] = {};
// Truncated toward zero: 1, 0, 2, 0, 3, 1, 0, 2; lanes 0 and 1 of the scatter then meet.
constexpr float kMixedOffsets[kLaneOffsetFloats] = {1.9f, -0.5f, 2.7f, 0.0f, 3.2f, 1.0f, 0.4f, 2.0f};

TEST_P(PeerMatchesAvx2, OnTheRunnersBuffer) {
  expect_same(GetParam(), runner_values(kBufferFloats), kBufferFloats, kZeroOffsets);
}

TEST_P(PeerMatchesAvx2, OnWholeAndTailGangsWithZeroOffsets) {
  // With eight lanes, 7, 8 and 9 straddle one gang, and 101 is twelve gangs and a tail of 5. In
  // three-float elements, 30 is ten: a gang and a tail of 2. A kernel that reads whole 24-float
  // blocks needs two for those ten, 48 floats, which the padded buffer of 94 holds.
  for (std::int32_t count : {-7, 0, 1, 2, 3, 5, 7, 8, 9, 23, 24, 25, 30, 39, 40, 101, 1000}) {
    expect_same(GetParam(), random_values(std::max(count, 0) + kPadding), count, kZeroOffsets);
  }
}

TEST_P(PeerMatchesAvx2, WithPerLaneOffsets) {
  for (std::int32_t count : {0, 1, 7, 8, 9, 24, 101, 1000}) {
    expect_same(GetParam(), random_values(std::max(count, 0) + kPadding), count, kMixedOffsets);
  }
}

// GoogleTest wants unique names of letters, digits and underscores; the family suffix separates
// the two cases of one kernel.
std::string case_name(const ::testing::TestParamInfo<PeerCase>& info) {
  return std::string(info.param.kernel) + "_" + std::string(info.param.family);
}

INSTANTIATE_TEST_SUITE_P(AllPeers, PeerMatchesAvx2, ::testing::ValuesIn(peer_cases()), case_name);

}  // namespace
}  // namespace vorn::bench

// The peers must compute exactly what vorn's AVX2 variants compute: the same result bits and the
// same buffer contents, for whole gangs, tail gangs, empty ranges and per-lane offsets.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "bench/rows/peers.h"
#include "core/targets.h"
#include "tests/expect_bits.h"
#include "tests/kernels.h"
#include "tests/support.h"
#include "tests/targets.h"

namespace vorn::testing {
namespace {

// The variants that the matrix times the peers against.
constexpr Target kPeerTarget = Target::avx2;
constexpr std::size_t kPadding = 64;  // room for the largest offset and a whole last block
constexpr std::uint32_t kGeneratorState = 20240611u;

struct PeerCase {
  std::string_view kernel;
  std::string_view family;
  KernelFn peer;
  KernelFn vorn;
};

void PrintTo(const PeerCase& c, std::ostream* os) { *os << c.family << " " << c.kernel; }

std::vector<PeerCase> peer_cases() {
  std::vector<PeerCase> cases;
  for (const bench::PeerRow& peer : bench::kPeerRows) {
    const KernelFn vorn = entry_forms(kPeerTarget).*peer.kernel;
    cases.push_back({kernel_name(peer.kernel), "loops", peer.loops, vorn});
    cases.push_back({kernel_name(peer.kernel), "stdsimd", peer.stdsimd, vorn});
  }
  return cases;
}

void expect_same(const PeerCase& c, const std::vector<float>& values, std::int32_t count, const float* lane_offsets) {
  const KernelOutcome vorn = run_kernel(c.vorn, values, 0, count, lane_offsets);
  const KernelOutcome peer = run_kernel(c.peer, values, 0, count, lane_offsets);
  EXPECT_TRUE(same_record(peer.result, vorn.result)) << "count " << count;
  EXPECT_TRUE(same_floats(peer.floats, vorn.floats)) << "count " << count;
}

std::vector<float> padded_random_floats(std::int32_t count) {
  return random_floats(static_cast<std::size_t>(std::max(count, 0)) + kPadding, kGeneratorState);
}

class PeerVariants : public ::testing::TestWithParam<PeerCase> {
 protected:
  void SetUp() override {
    if (!processor_runs(kPeerTarget)) GTEST_SKIP() << skip_reason(kPeerTarget);
  }
};

constexpr float kZeroOffsets[kOffsetBlockFloats] = {};
// Truncated toward zero: 1, 0, 2, 0, 3, 1, 0, 2; lanes 0 and 1 of the scatter then meet.
constexpr float kMixedOffsets[kOffsetBlockFloats] = {1.9f, -0.5f, 2.7f, 0.0f, 3.2f, 1.0f, 0.4f, 2.0f};

TEST_P(PeerVariants, OnTheRunnersBuffer) {
  expect_same(GetParam(), runner_fill(kRunnerCount), kRunnerCount, kZeroOffsets);
}

TEST_P(PeerVariants, OnWholeAndTailGangsWithZeroOffsets) {
  for (std::int32_t count : {-7, 0, 1, 2, 3, 5, 7, 8, 9, 23, 24, 25, 30, 39, 40, 101, 1000}) {
    expect_same(GetParam(), padded_random_floats(count), count, kZeroOffsets);
  }
}

TEST_P(PeerVariants, WithPerLaneOffsets) {
  for (std::int32_t count : {0, 1, 7, 8, 9, 24, 101, 1000}) {
    expect_same(GetParam(), padded_random_floats(count), count, kMixedOffsets);
  }
}

std::string case_name(const ::testing::TestParamInfo<PeerCase>& info) {
  return std::string(info.param.kernel) + "_" + std::string(info.param.family);
}

INSTANTIATE_TEST_SUITE_P(AllPeers, PeerVariants, ::testing::ValuesIn(peer_cases()), case_name);

}  // namespace
}  // namespace vorn::testing

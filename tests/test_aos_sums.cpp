// The three interleaved-layout sums, every variant against the scalar model of its target.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "kernels/kernels.h"
#include "tests/expect_bits.h"
#include "tests/guard_page.h"
#include "tests/model.h"
#include "tests/models/aos_sum.h"
#include "tests/network_probes.h"
#include "tests/targets.h"

namespace vorn::testing {
namespace {

using AosSum = KernelFn EntryForms::*;
constexpr AosSum kCoalesced = &EntryForms::aos_sum_coalesced;
constexpr AosSum kSwizzle = &EntryForms::aos_sum_swizzle;
constexpr AosSum kOffset = &EntryForms::aos_sum_offset;

// Room past the runner's floats: for positive lane offsets, and to show the swizzle never looks there.
constexpr std::size_t kSpareFloats = 64;
constexpr std::uint32_t kGeneratorState = 0x2545f491u;
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Full kernel runs: 0 elements, 1, W multiples, odd and even numbers of full 8-lane gangs, tails.
// 39 and 40: 13 elements, three gangs and one tail lane on 4 lanes, one gang and five on 8.
// 24, 72, 120: 1, 3, 5 full 8-lane gangs; 87 and 57: odd and even 8-lane gang counts with a tail.
constexpr std::int32_t kCounts[] = {kRunnerCount, 5, 2, 0, -7, 39, 40, 3, 12, 24, 72, 120, 87, 57, 48, 200, 196605};

std::vector<float> random_floats(std::size_t n) { return vorn::testing::random_floats(n, kGeneratorState); }

Float3 run(KernelFn kernel, float* values, std::int32_t count, const float* lane_offsets) {
  Float3 result = kUnwritten;
  kernel(values, count, lane_offsets, &result);
  return result;
}

class AosSumVariants : public ::testing::TestWithParam<Target> {
 protected:
  void SetUp() override {
    if (!processor_runs(GetParam())) GTEST_SKIP() << skip_reason(GetParam());
  }
  Target target() const { return GetParam(); }
  int lanes() const { return lane_count(GetParam()); }

  std::vector<float> values_ = random_floats(kRunnerCount + kSpareFloats);
  std::vector<float> zero_block_ = std::vector<float>(kOffsetBlockFloats, 0.0f);
};

TEST_P(AosSumVariants, CoalescedMatchesModelOverCounts) {
  for (const std::int32_t count : kCounts) {
    SCOPED_TRACE(count);
    EXPECT_TRUE(same_record(run(entry_forms(target()).*kCoalesced, values_.data(), count, zero_block_.data()),
                           model_aos_sum_coalesced(target(), values_.data(), count)));
  }
}

TEST_P(AosSumVariants, OffsetWithZeroBlockMatchesModelOverCounts) {
  for (const std::int32_t count : kCounts) {
    SCOPED_TRACE(count);
    EXPECT_TRUE(same_record(run(entry_forms(target()).*kOffset, values_.data(), count, zero_block_.data()),
                           model_aos_sum_offset(target(), values_.data(), count, zero_block_.data())));
  }
}

TEST_P(AosSumVariants, SwizzleSumsTheFirst65536ElementsWhateverTheCount) {
  const Float3 want = model_aos_sum_swizzle(target(), values_.data());
  for (const std::int32_t count : {kRunnerCount, 0, -1, 5, 39, 3}) {
    SCOPED_TRACE(count);
    EXPECT_TRUE(same_record(run(entry_forms(target()).*kSwizzle, values_.data(), count, zero_block_.data()), want));
  }
}

TEST_P(AosSumVariants, SwizzleIgnoresFloatsPastTheRunAndTheBlock) {
  const Float3 want = run(entry_forms(target()).*kSwizzle, values_.data(), kRunnerCount, zero_block_.data());
  for (std::size_t k = kRunnerCount; k < values_.size(); ++k) values_[k] = kNaN;
  const std::vector<float> odd_block(kOffsetBlockFloats, 7.5f);
  EXPECT_TRUE(same_record(run(entry_forms(target()).*kSwizzle, values_.data(), kRunnerCount, odd_block.data()), want));
}

TEST_P(AosSumVariants, RunnerArgumentsGiveTheSameTotalsFromAllThree) {
  std::vector<float> values = runner_fill(kRunnerCount);
  const Float3 want = model_aos_sum_coalesced(target(), values.data(), kRunnerCount);
  EXPECT_TRUE(same_record(run(entry_forms(target()).*kCoalesced, values.data(), kRunnerCount, zero_block_.data()), want));
  EXPECT_TRUE(same_record(run(entry_forms(target()).*kSwizzle, values.data(), kRunnerCount, zero_block_.data()), want));
  EXPECT_TRUE(same_record(run(entry_forms(target()).*kOffset, values.data(), kRunnerCount, zero_block_.data()), want));
}

// Expected offsets written out by hand, so the model's own truncation is not what is checked.
struct Truncation {
  float block_value;
  std::int32_t offset;
};

TEST_P(AosSumVariants, OffsetTruncatesEachLaneTowardZero) {
  // Negative offsets read before the first element: start a few floats into the buffer.
  constexpr std::int32_t kStart = 8;
  constexpr std::int32_t kCount = 87;  // full gangs and a tail on both widths
  float* const values = values_.data() + kStart;
  for (const Truncation& t : {Truncation{0.9f, 0}, Truncation{-0.9f, 0}, Truncation{2.7f, 2}, Truncation{-1.5f, -1}}) {
    for (const int lane : {0, lanes() - 1}) {
      SCOPED_TRACE(::testing::Message() << "value " << t.block_value << " in lane " << lane);
      std::vector<float> block(kOffsetBlockFloats, 0.0f);
      block[lane] = t.block_value;
      LaneOffsets offsets{};
      offsets[lane] = t.offset;
      EXPECT_TRUE(same_record(run(entry_forms(target()).*kOffset, values, kCount, block.data()),
                             model_lane_sums(target(), values, kCount / 3, offsets)));
    }
  }
}

// values[k] = k keeps every sum an exact small integer, so the totals can be written down.
TEST_P(AosSumVariants, OffsetCountsFloatsNotElements) {
  std::vector<float> values(64);
  for (std::size_t k = 0; k < values.size(); ++k) values[k] = static_cast<float>(k);
  values[0] = kNaN;  // lane 0's shifted reads never touch float 0
  std::vector<float> block(kOffsetBlockFloats, 0.0f);
  block[0] = 1.0f;
  // Unshifted, elements 0..7 sum to 84, 92, 100. On 4 lanes lane 0 reads floats 1-3 and 13-15
  // instead of 0-2 and 12-14; on 8 lanes only element 0 moves.
  const Float3 want = lanes() == 4 ? Float3{86.0f, 94.0f, 102.0f} : Float3{85.0f, 93.0f, 101.0f};
  EXPECT_TRUE(same_record(run(entry_forms(target()).*kOffset, values.data(), 24, block.data()), want));
}

// Floats 4 to 7 of the block are the 4-lane targets' next gang and the 8-lane targets' upper
// half; from 8 on they are past every gang but the 16-lane one's.
TEST_P(AosSumVariants, OffsetReadsOnlyTheGangsShareOfTheBlock) {
  const Float3 plain = run(entry_forms(target()).*kOffset, values_.data(), 87, zero_block_.data());
  std::vector<float> block(kOffsetBlockFloats, 0.0f);
  for (int k = lanes(); k < kOffsetBlockFloats; ++k) block[k] = 1.0e6f;  // far outside the buffer if used
  EXPECT_TRUE(same_record(run(entry_forms(target()).*kOffset, values_.data(), 87, block.data()), plain));

  for (const int first : {4, 8}) {
    SCOPED_TRACE(::testing::Message() << "floats " << first << " to " << 2 * first - 1);
    std::vector<float> shifted_block(kOffsetBlockFloats, 0.0f);
    for (int k = first; k < 2 * first; ++k) shifted_block[k] = 3.0f;
    const Float3 shifted = run(entry_forms(target()).*kOffset, values_.data(), 87, shifted_block.data());
    EXPECT_TRUE(same_record(shifted, model_aos_sum_offset(target(), values_.data(), 87, shifted_block.data())));
    if (lanes() <= first) {
      EXPECT_TRUE(same_record(shifted, plain));
    } else {
      EXPECT_FALSE(same_bits(shifted, plain));
    }
  }
}

// The tails of the coalesced and offset kernels stay inside the elements: a buffer of exactly
// 3n floats (and counts that add the one or two floats that belong to no element) next to a
// PROT_NONE page on either side.
TEST_P(AosSumVariants, TailsTouchNothingOutsideTheElements) {
  const int w = lanes();
  for (const std::int32_t n : {1, w - 1, w + 1, 2 * w + 3, 3 * w + 5}) {
    for (const GuardedFloats::Guard guard : {GuardedFloats::Guard::after, GuardedFloats::Guard::before}) {
      GuardedFloats buffer(static_cast<std::size_t>(3 * n), guard);
      ASSERT_TRUE(buffer.ok());
      const std::vector<float> fill = random_floats(buffer.size());
      std::copy(fill.begin(), fill.end(), buffer.data());
      for (const std::int32_t extra : {0, 1, 2}) {
        SCOPED_TRACE(::testing::Message() << "n " << n << " extra " << extra);
        const Float3 want = model_aos_sum_coalesced(target(), buffer.data(), 3 * n);
        EXPECT_TRUE(same_record(run(entry_forms(target()).*kCoalesced, buffer.data(), 3 * n + extra, zero_block_.data()), want));
        EXPECT_TRUE(same_record(run(entry_forms(target()).*kOffset, buffer.data(), 3 * n + extra, zero_block_.data()), want));
      }
    }
  }
}

using NetworkProbe = void (*)(const float* run, float* xyz);
const Variants<NetworkProbe> kSwizzleLoad{sse2::probes::load_xyz_swizzled, sse4::probes::load_xyz_swizzled,
                                          avx::probes::load_xyz_swizzled, avx2::probes::load_xyz_swizzled,
                                          avx512::probes::load_xyz_swizzled};
const Variants<NetworkProbe> kCoalescedLoad{sse2::probes::load_xyz, sse4::probes::load_xyz, avx::probes::load_xyz,
                                            avx2::probes::load_xyz, avx512::probes::load_xyz};

// Float k of the run holds k, so lane j of X, Y and Z must hold 3j, 3j + 1 and 3j + 2: every
// lane is checked, including swaps that a pairwise lane reduction would hide.
void expect_deinterleaved(NetworkProbe network, int lanes) {
  float run[3 * kMaxLanes];
  for (int k = 0; k < 3 * lanes; ++k) run[k] = static_cast<float>(k);
  float xyz[3 * kMaxLanes];
  network(run, xyz);
  for (int component = 0; component < 3; ++component) {
    for (int j = 0; j < lanes; ++j) {
      EXPECT_EQ(xyz[component * lanes + j], static_cast<float>(3 * j + component))
          << "component " << component << " lane " << j;
    }
  }
}

TEST_P(AosSumVariants, SwizzleLoadPutsEveryElementInItsLane) { expect_deinterleaved(kSwizzleLoad[target()], lanes()); }

TEST_P(AosSumVariants, CoalescedLoadPutsEveryElementInItsLane) {
  expect_deinterleaved(kCoalescedLoad[target()], lanes());
}

// The target table's width is the one the gang was compiled with.
const Variants<int (*)()> kGangLanes{sse2::probes::gang_lanes, sse4::probes::gang_lanes, avx::probes::gang_lanes,
                                     avx2::probes::gang_lanes, avx512::probes::gang_lanes};

TEST_P(AosSumVariants, TargetTableHasTheGangsWidth) { EXPECT_EQ(kGangLanes[target()](), lanes()); }

INSTANTIATE_TEST_SUITE_P(Targets, AosSumVariants, ::testing::ValuesIn(kAllTargets),
                         [](const ::testing::TestParamInfo<Target>& info) { return target_name(info.param); });

// Same lanes, same order, same reduction: the two 8-lane targets agree on every input.
TEST(AosSums8Lanes, AvxAndAvx2AgreeBitForBit) {
  if (!processor_runs(Target::avx2)) GTEST_SKIP() << skip_reason(Target::avx2);
  std::vector<float> values = random_floats(kRunnerCount + kSpareFloats);
  std::vector<float> block(kOffsetBlockFloats, 0.0f);
  block[1] = 2.0f;
  block[6] = -1.0f;
  float* const start = values.data() + 4;
  for (const AosSum kernel : {kCoalesced, kSwizzle, kOffset}) {
    for (const std::int32_t count : {kRunnerCount - 12, 5, 39, 40, 24, 72, 87, 57, 200}) {
      SCOPED_TRACE(count);
      EXPECT_TRUE(same_record(run(entry_forms(Target::avx).*kernel, start, count, block.data()),
                             run(entry_forms(Target::avx2).*kernel, start, count, block.data())));
    }
  }
}

}  // namespace
}  // namespace vorn::testing

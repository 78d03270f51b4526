// soa_sum and varying_sum: every target's entry form against the model of that target, bit for bit.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <ostream>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "harness/scalar.h"
#include "kernels/kernels.h"
#include "tests/expect_bits.h"
#include "tests/guard_page.h"
#include "tests/model.h"
#include "tests/models/soa_sum.h"
#include "tests/targets.h"

namespace vorn::testing {
namespace {

struct BlockedSum {
  const char* name;
  KernelFn EntryForms::*entry_form;
};

const BlockedSum kSoaSum{"soa_sum", &EntryForms::soa_sum};
const BlockedSum kVaryingSum{"varying_sum", &EntryForms::varying_sum};

// Readable test names in CTest's list instead of the parameters' bytes.
void PrintTo(const BlockedSum& kernel, std::ostream* os) { *os << kernel.name; }

class SoaSumVariants : public ::testing::TestWithParam<std::tuple<BlockedSum, Target>> {
 protected:
  void SetUp() override {
    if (!processor_runs(target())) GTEST_SKIP() << skip_reason(target());
  }
  Target target() const { return std::get<1>(GetParam()); }
  KernelFn kernel() const { return entry_forms(target()).*std::get<0>(GetParam()).entry_form; }

  Float3 run(float* values, std::int32_t count) const {
    Float3 result = kUnwritten;
    kernel()(values, count, nullptr, &result);
    return result;
  }
  void expect_model(std::vector<float>& values, std::int32_t count) const {
    expect_bits(run(values.data(), count), model_soa_sum(target(), values.data(), count));
  }
};

TEST_P(SoaSumVariants, OneBlockOfIndicesGivesItsGroupSumsForCountsWithEightVectors) {
  std::vector<float> values(kBlockFloats);
  for (std::size_t k = 0; k < values.size(); ++k) values[k] = static_cast<float>(k);
  for (const std::int32_t count : {24, 25, 26}) {
    SCOPED_TRACE(count);
    expect_bits(run(values.data(), count), {28.0f, 92.0f, 156.0f});
    expect_model(values, count);
  }
}

// The buffer ends right after the blocks the count asks for: a read past them would fault.
TEST_P(SoaSumVariants, LastBlockIsAddedWhole) {
  struct Case {
    std::int32_t count, blocks;
    float sum;
  };
  for (const Case& c : {Case{3, 1, 8.0f}, Case{30, 2, 16.0f}}) {
    SCOPED_TRACE(c.count);
    GuardedFloats buffer(static_cast<std::size_t>(c.blocks * kBlockFloats), GuardedFloats::Guard::after);
    ASSERT_TRUE(buffer.ok());
    std::fill_n(buffer.data(), buffer.size(), 1.0f);
    expect_bits(run(buffer.data(), c.count), {c.sum, c.sum, c.sum});
  }
}

TEST_P(SoaSumVariants, CountBelowThreeReadsNothingAndWritesZeros) {
  // Points at an inaccessible page: any read faults.
  GuardedFloats nothing_readable(0, GuardedFloats::Guard::after);
  ASSERT_TRUE(nothing_readable.ok());
  for (const std::int32_t count : {2, 1, 0, -7, std::numeric_limits<std::int32_t>::min()}) {
    SCOPED_TRACE(count);
    expect_bits(run(nothing_readable.data(), count), {0.0f, 0.0f, 0.0f});
  }
}

// One block: SSE2 pairs lane j with j + 2 and AVX-512 folds lanes 0-3 onto 4-7, then j onto
// j + 2; SSE4, AVX and AVX2 add neighbours first.
TEST_P(SoaSumVariants, LanesReduceInTheTargetsOrder) {
  std::vector<float> values(kBlockFloats, 0.0f);
  values[0] = 0x1p24f;
  values[1] = 1.0f;
  values[2] = -0x1p24f;
  values[3] = 1.0f;
  const float expected_x = target() == Target::sse2 || target() == Target::avx512 ? 2.0f : 1.0f;
  expect_bits(run(values.data(), kBlockFloats), {expected_x, 0.0f, 0.0f});
  expect_model(values, kBlockFloats);
}

TEST_P(SoaSumVariants, RunnersBufferMatchesModel) {
  std::vector<float> values = runner_fill(kRunnerCount);
  expect_model(values, kRunnerCount);
}

TEST_P(SoaSumVariants, RandomBuffersMatchModel) {
  for (const std::int32_t blocks : {1, 2, 3, 7, 64, 1001}) {
    std::vector<float> values = random_floats(static_cast<std::size_t>(blocks) * kBlockFloats, 20240 + blocks);
    // The whole count and the smallest count that still reaches the last block.
    for (const std::int32_t count : {blocks * kBlockFloats, blocks * kBlockFloats - 21}) {
      SCOPED_TRACE(::testing::Message() << blocks << " blocks, count " << count);
      expect_model(values, count);
    }
  }
}

// Zeros of both signs, subnormals and infinities of one sign (unusual, never a NaN), and counts of
// no block, partial blocks and whole ones.
TEST_P(SoaSumVariants, UnusualValuesMatchModelForEveryCountShape) {
  std::vector<float> values = random_floats(std::size_t{200} * kBlockFloats, 99);
  values[5] = -0.0f;
  values[30] = std::numeric_limits<float>::denorm_min();
  values[57] = std::numeric_limits<float>::infinity();
  values[100] = std::numeric_limits<float>::max();
  for (const std::int32_t count : {-7, 0, 2, 3, 5, 23, 24, 25, 26, 27, 47, 48, 49, 100, 241, 1000, 3001, 4800}) {
    SCOPED_TRACE(count);
    expect_model(values, count);
  }
}

TEST_P(SoaSumVariants, RecordIsOverwrittenNotAddedTo) {
  std::vector<float> values = random_floats(std::size_t{5} * kBlockFloats, 7);
  const Float3 once = run(values.data(), 5 * kBlockFloats);
  Float3 repeated = kUnwritten;
  for (int call = 0; call < 100; ++call) kernel()(values.data(), 5 * kBlockFloats, nullptr, &repeated);
  expect_bits(repeated, once);
}

// Exactly B blocks, with an inaccessible page right after the last float or right before the
// first: every count that reaches block B - 1 reads all of them, and nothing outside.
TEST_P(SoaSumVariants, ReadsExactlyTheBlocksOfTheCount) {
  constexpr std::int32_t kBlocks = 5;
  constexpr std::int32_t kFloats = kBlocks * kBlockFloats;
  for (const auto guard : {GuardedFloats::Guard::after, GuardedFloats::Guard::before}) {
    GuardedFloats buffer(kFloats, guard);
    ASSERT_TRUE(buffer.ok());
    std::fill_n(buffer.data(), kFloats, 0.0f);
    buffer.data()[0] = 2.0f;
    buffer.data()[kFloats - 1] = 1.0f;  // the last z of the last block
    for (const std::int32_t count : {kFloats, kFloats - 1, kFloats - 21}) {
      SCOPED_TRACE(count);
      expect_bits(run(buffer.data(), count), {2.0f, 0.0f, 1.0f});
    }
  }
}

std::string case_name(const ::testing::TestParamInfo<std::tuple<BlockedSum, Target>>& info) {
  return std::string(std::get<0>(info.param).name) + "_" + target_name(std::get<1>(info.param));
}

INSTANTIATE_TEST_SUITE_P(Targets, SoaSumVariants,
                         ::testing::Combine(::testing::Values(kSoaSum, kVaryingSum), ::testing::ValuesIn(kAllTargets)),
                         case_name);

TEST(BlockedSumAgainstSerialTest, PartialBlockIsSummedWholeUnlikeTheSerialLoop) {
  std::vector<float> values(std::size_t{2} * kBlockFloats, 1.0f);
  Float3 serial = kUnwritten;
  scalar_soa_sum(values.data(), 30, nullptr, &serial);
  expect_bits(serial, {10.0f, 10.0f, 10.0f});
  for (const Target t : kAllTargets) {
    if (!processor_runs(t)) continue;
    SCOPED_TRACE(target_name(t));
    Float3 blocked = kUnwritten;
    entry_forms(t).soa_sum(values.data(), 30, nullptr, &blocked);
    expect_bits(blocked, {16.0f, 16.0f, 16.0f});
  }
}

}  // namespace
}  // namespace vorn::testing

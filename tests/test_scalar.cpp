// The "serial" loops against plain one-vector-at-a-time models: same additions, same order, same bits.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "harness/scalar.h"
#include "tests/expect_bits.h"
#include "tests/guard_page.h"
#include "tests/model.h"

namespace vorn::testing {
namespace {

Float3 model_aos_sum(const std::vector<float>& v, std::int32_t count) {
  Float3 sum{0.0f, 0.0f, 0.0f};
  for (std::int32_t i = 0; i < count; i += 3) {
    sum.x += v[i];
    sum.y += v[i + 1];
    sum.z += v[i + 2];
  }
  return sum;
}

// Vector k of the blocked layout has x at float 24 * (k / 8) + k % 8, y and z 8 and 16 later.
Float3 model_soa_sum(const std::vector<float>& v, std::int32_t count) {
  Float3 sum{0.0f, 0.0f, 0.0f};
  for (std::int32_t k = 0; k < count / 3; ++k) {
    const std::int32_t x = 24 * (k / 8) + k % 8;
    sum.x += v[x];
    sum.y += v[x + 8];
    sum.z += v[x + 16];
  }
  return sum;
}

Float3 run(KernelFn serial, std::vector<float>& v, std::int32_t count) {
  Float3 result = kUnwritten;
  serial(v.data(), count, nullptr, &result);
  return result;
}

// A big first x and ones after it: in vector order each 1 is lost to rounding, while any
// pairing of the ones first (a split or reordered accumulator) would show in the total.
TEST(ScalarSumsTest, AddInVectorOrder) {
  constexpr int kOnes = 7;
  std::vector<float> interleaved(std::size_t{3} * (kOnes + 1), 0.0f);
  interleaved[0] = 0x1p24f;
  for (std::size_t k = 1; k <= kOnes; ++k) interleaved[3 * k] = 1.0f;
  expect_bits(run(scalar_aos_sum, interleaved, 3 * (kOnes + 1)), {0x1p24f, 0.0f, 0.0f});

  std::vector<float> blocked(24, 0.0f);
  blocked[0] = 0x1p24f;
  for (int k = 1; k <= kOnes; ++k) blocked[k] = 1.0f;
  expect_bits(run(scalar_soa_sum, blocked, 24), {0x1p24f, 0.0f, 0.0f});
}

TEST(ScalarSumsTest, AosMatchesPlainModel) {
  std::vector<float> v = random_floats(std::size_t{3} * 1000, 11);
  for (const std::int32_t count : {3, 6, 9, 30, 297, 3000}) {
    SCOPED_TRACE(count);
    expect_bits(run(scalar_aos_sum, v, count), model_aos_sum(v, count));
  }
}

// Every vector count from 1 to 40 covers each remainder of the unrolled-by-four loop, and counts
// that are not multiples of 3 give the same vector count.
TEST(ScalarSumsTest, SoaUnrolledLoopEqualsPlainLoop) {
  std::vector<float> v = random_floats(std::size_t{24} * 5, 12);
  for (std::int32_t vectors = 1; vectors <= 40; ++vectors) {
    for (const std::int32_t count : {3 * vectors, 3 * vectors + 1, 3 * vectors + 2}) {
      SCOPED_TRACE(count);
      expect_bits(run(scalar_soa_sum, v, count), model_soa_sum(v, count));
    }
  }
}

TEST(ScalarSumsTest, CountsWithoutAVectorReadNothingAndWriteZeros) {
  // Points at an inaccessible page: any read faults.
  GuardedFloats nothing_readable(0, GuardedFloats::Guard::after);
  ASSERT_TRUE(nothing_readable.ok());
  struct Case {
    KernelFn serial;
    std::int32_t count;
  };
  constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
  for (const Case& c : {Case{scalar_aos_sum, 0}, Case{scalar_aos_sum, -3}, Case{scalar_aos_sum, -7},
                        Case{scalar_aos_sum, kMin}, Case{scalar_soa_sum, 2}, Case{scalar_soa_sum, 1},
                        Case{scalar_soa_sum, 0}, Case{scalar_soa_sum, -7}, Case{scalar_soa_sum, kMin}}) {
    SCOPED_TRACE(c.count);
    Float3 result = kUnwritten;
    c.serial(nothing_readable.data(), c.count, nullptr, &result);
    expect_bits(result, {0.0f, 0.0f, 0.0f});
  }
}

TEST(ScalarSumsTest, RecordIsOverwrittenNotAddedTo) {
  std::vector<float> v = random_floats(std::size_t{24} * 4, 13);
  for (const KernelFn serial : {scalar_aos_sum, scalar_soa_sum}) {
    const Float3 once = run(serial, v, 24 * 4);
    Float3 repeated = kUnwritten;
    for (int call = 0; call < 100; ++call) serial(v.data(), 24 * 4, nullptr, &repeated);
    expect_bits(repeated, once);
  }
}

// Both loops sum the same floats, grouped into different vectors.
TEST(ScalarSumsTest, RunnersBufferGivesEachLayoutItsOwnTotals) {
  std::vector<float> v = runner_fill(kRunnerCount);
  const Float3 aos = run(scalar_aos_sum, v, kRunnerCount);
  const Float3 soa = run(scalar_soa_sum, v, kRunnerCount);
  expect_bits(aos, model_aos_sum(v, kRunnerCount));
  expect_bits(soa, model_soa_sum(v, kRunnerCount));
  EXPECT_NE(bits_of(aos.x), bits_of(soa.x));
  EXPECT_NE(bits_of(aos.y), bits_of(soa.y));
  EXPECT_NE(bits_of(aos.z), bits_of(soa.z));
}

}  // namespace
}  // namespace vorn::testing

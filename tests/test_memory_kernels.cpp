// Every variant of the four memory kernels against the scalar model of its target, bit for bit.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <ostream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "core/kernel_facts.h"
#include "dispatch/dispatch.h"
#include "kernels/kernels.h"
#include "tests/expect_bits.h"
#include "tests/guard_page.h"
#include "tests/kernels.h"
#include "tests/model_check.h"
#include "tests/support.h"
#include "tests/targets.h"

namespace vorn::testing {

using MemoryKernel = TestedKernel<KernelFn>;

// Readable parameter names in test listings (found by argument-dependent lookup, so not in the
// anonymous namespace).
void PrintTo(const MemoryKernel& k, std::ostream* os) { *os << k.name; }

namespace {

// The kernels of the memory family, a row each.
// NOLINTNEXTLINE(cert-err58-cpp): only a failed allocation throws, before any test runs
const MemoryKernel kMemoryKernels[] = {tested_kernel(&EntryForms::read_gather), tested_kernel(&EntryForms::read_vector),
                                       tested_kernel(&EntryForms::write_scatter),
                                       tested_kernel(&EntryForms::write_vector)};

// Floats on either side of the kernel's range: every offset below keeps its accesses inside.
constexpr std::size_t kSlack = 16;
// Floats of the offset block beyond the widest gang's: an offset that would still land inside the
// slack, so that a kernel reading it gives a wrong result rather than a fault.
constexpr float kUnreadOffset = 5.0f;

bool is_read(const MemoryKernel& k) { return kernel_facts(k.name).stores == AccessShape::none; }
bool scatters(const MemoryKernel& k) { return kernel_facts(k.name).stores == AccessShape::per_lane; }

struct OffsetSet {
  const char* name;
  std::array<float, kMaxLanes> lanes;
};

constexpr std::array<float, kMaxLanes> every_lane(float offset) {
  std::array<float, kMaxLanes> lanes{};
  lanes.fill(offset);
  return lanes;
}

constexpr OffsetSet kOffsetSets[] = {
    {"zero", {}},
    {"1.9", every_lane(1.9f)},
    {"-1.9", every_lane(-1.9f)},
    {"2.7", every_lane(2.7f)},
    {"1,0,0,0", {1, 0, 0, 0, 0, 0, 0, 0}},
    // Lane 2 (+2) meets lane 1 (-1) of the next 4-lane gang; lanes from W on must not matter.
    {"mixed", {1.9f, -1.9f, 2.7f, 0.0f, -2.7f, 3.5f, -0.5f, 1.0f, 2.5f, -3.5f, 0.5f, 1.9f, -1.0f, 3.0f, -2.0f, 0.9f}},
};

bool is_zero(const OffsetSet& set) {
  return std::all_of(set.lanes.begin(), set.lanes.end(), [](float f) { return f == 0.0f; });
}

using OffsetBlock = std::array<float, kOffsetBlockFloats>;

// The runner's block: the set's eight floats, then floats that no kernel may read.
OffsetBlock offset_block(const OffsetSet& set) {
  OffsetBlock block;
  block.fill(kUnreadOffset);
  std::copy(set.lanes.begin(), set.lanes.end(), block.begin());
  return block;
}

enum class Fill { runner, random };

// values[i] = i * 2^-20 relative to the kernel's base, or random floats of widely spread
// magnitudes (so that the order of additions shows) from a fixed generator state.
std::vector<float> make_floats(Fill fill, std::int32_t count) {
  const std::size_t n = kSlack + static_cast<std::size_t>(std::max(count, 0)) + kSlack;
  if (fill == Fill::runner) return runner_fill(n, -static_cast<std::int64_t>(kSlack));
  return random_floats(n, 20261222u, {.low = -12, .high = 20});
}

std::vector<std::int32_t> counts_for(Target t) {
  const std::int32_t w = lane_count(t);
  return {0, -7, 1, w - 1, w, w + 1, 39, 40, kRunnerCount};
}

bool runs_here(Target t) { return processor_runs(t); }

std::string describe(const MemoryKernel& k, Target t, const char* fill, std::int32_t count, const char* offsets) {
  return std::string(k.name) + " on " + target_name(t) + ", " + fill + " fill, count " +
         std::to_string(count) + ", offsets " + offsets;
}

void expect_matches_model(const KernelOutcome& got, const KernelOutcome& want) {
  EXPECT_TRUE(same_floats(got.floats, want.floats, kSlack)) << "counted from the base";
  EXPECT_TRUE(same_record(got.result, want.result));
}

// Independent of the model: what a kernel must leave alone.
void expect_untouched_outside_contract(const MemoryKernel& k, const std::vector<float>& before, const KernelOutcome& got,
                                       std::int32_t count, bool zero_offsets) {
  if (is_read(k)) {
    EXPECT_EQ(first_mismatch(got.floats, before), -1) << "a read kernel wrote the buffer";
    EXPECT_EQ(bits_of(got.result.y), bits_of(kUnwritten.y));
    EXPECT_EQ(bits_of(got.result.z), bits_of(kUnwritten.z));
    return;
  }
  EXPECT_TRUE(same_bits(got.result, kUnwritten)) << "a write kernel wrote the result record";
  if (scatters(k) && !zero_offsets) return;  // offsets may reach past the range
  const std::size_t end = kSlack + static_cast<std::size_t>(std::max(count, 0));
  for (std::size_t f = 0; f < before.size(); ++f) {
    if (f >= kSlack && f < end) continue;
    ASSERT_EQ(bits_of(got.floats[f]), bits_of(before[f]))
        << "float " << static_cast<std::ptrdiff_t>(f) - static_cast<std::ptrdiff_t>(kSlack) << " from the base";
  }
}

class MemoryKernelVariants : public ::testing::TestWithParam<std::tuple<Target, MemoryKernel>> {
 protected:
  void SetUp() override {
    if (!runs_here(target())) GTEST_SKIP() << skip_reason(target());
  }
  Target target() const { return std::get<0>(GetParam()); }
  const MemoryKernel& kernel() const { return std::get<1>(GetParam()); }
  KernelFn variant() const { return kernel().variant(target()); }
};

TEST_P(MemoryKernelVariants, MatchesModelOverCountsOffsetsAndFills) {
  const std::pair<Fill, const char*> fills[] = {{Fill::runner, "runner"}, {Fill::random, "random"}};
  for (const auto& [fill, fill_name] : fills) {
    for (const std::int32_t count : counts_for(target())) {
      const std::vector<float> before = make_floats(fill, count);
      for (const OffsetSet& set : kOffsetSets) {
        SCOPED_TRACE(describe(kernel(), target(), fill_name, count, set.name));
        const OffsetBlock block = offset_block(set);
        const KernelOutcome got = run_kernel(variant(), before, kSlack, count, block.data());
        const KernelOutcome want = run_model(kernel(), target(), before, kSlack, count, block.data());
        expect_matches_model(got, want);
        expect_untouched_outside_contract(kernel(), before, got, count, is_zero(set));
      }
    }
  }
}

TEST_P(MemoryKernelVariants, FloatsOfTheOffsetBlockBeyondTheGangHaveNoEffect) {
  const std::int32_t count = 39;
  const std::vector<float> before = make_floats(Fill::random, count);
  OffsetBlock block = offset_block(kOffsetSets[5]);
  const KernelOutcome with_block = run_kernel(variant(), before, kSlack, count, block.data());
  std::fill(block.begin() + lane_count(target()), block.end(), -3.0f);
  const KernelOutcome with_changed_tail = run_kernel(variant(), before, kSlack, count, block.data());
  expect_matches_model(with_changed_tail, with_block);
}

// Both guard sides, every tail shape behind zero, one and two full gangs: any access outside the
// floats [values, values + count) faults.
TEST_P(MemoryKernelVariants, StaysInsideBuffersBetweenInaccessiblePages) {
  const std::int32_t max_count = 3 * lane_count(target()) - 1;
  const OffsetBlock zero_offsets = offset_block(kOffsetSets[0]);
  for (const auto guard : {GuardedFloats::Guard::after, GuardedFloats::Guard::before}) {
    GuardedFloats buffer(static_cast<std::size_t>(max_count), guard);
    ASSERT_TRUE(buffer.ok());
    for (std::int32_t count = 1; count <= max_count; ++count) {
      SCOPED_TRACE(describe(kernel(), target(), guard == GuardedFloats::Guard::after ? "page after" : "page before",
                            count, "zero"));
      float* values = guard == GuardedFloats::Guard::after ? buffer.data() + buffer.size() - count : buffer.data();
      std::vector<float> floats = runner_fill(static_cast<std::size_t>(count));
      std::copy(floats.begin(), floats.end(), values);
      Float3 result = kUnwritten;
      variant()(values, count, zero_offsets.data(), &result);
      const KernelOutcome want = run_model(kernel(), target(), floats, 0, count, zero_offsets.data());
      EXPECT_TRUE(same_bits(result, want.result));
      EXPECT_EQ(first_mismatch(std::vector<float>(values, values + count), want.floats), -1);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Targets, MemoryKernelVariants,
                         ::testing::Combine(::testing::ValuesIn(kAllTargets), ::testing::ValuesIn(kMemoryKernels)),
                         [](const auto& info) {
                           return std::string(target_name(std::get<0>(info.param))) + "_" + std::string(std::get<1>(info.param).name);
                         });

class MemoryKernelTargets : public ::testing::TestWithParam<Target> {
 protected:
  void SetUp() override {
    if (!runs_here(target())) GTEST_SKIP() << skip_reason(target());
  }
  Target target() const { return GetParam(); }
};

struct ReductionExample {
  std::int32_t count;
  std::array<float, kMaxLanes> values;
  float sum;
};

// The same lanes reduce differently per target: a pairing of lane j with lane j + 4 would give 2
// on the 8-lane targets, one of neighbours first 0 on the 16-lane target.
ReductionExample reduction_example(Target t) {
  switch (t) {
    case Target::sse2: return {4, {0x1p24f, 1, -0x1p24f, 1}, 2.0f};
    case Target::sse4: return {4, {0x1p24f, 1, -0x1p24f, 1}, 1.0f};
    case Target::avx:
    case Target::avx2: return {8, {0x1p24f, 1, 0, 0, -0x1p24f, 1, 0, 0}, 1.0f};
    case Target::avx512: return {16, {0x1p24f, 1, 0, 0, 0, 0, 0, 0, -0x1p24f, 1, 0, 0, 0, 0, 0, 0}, 2.0f};
  }
  return {};
}

TEST_P(MemoryKernelTargets, ReadsAddTheirLanesInTheTargetsOrder) {
  const OffsetBlock zero_offsets{};
  const ReductionExample example = reduction_example(target());
  for (const MemoryKernel& k : {tested_kernel(&EntryForms::read_vector), tested_kernel(&EntryForms::read_gather)}) {
    SCOPED_TRACE(k.name);
    std::array<float, kMaxLanes> values = example.values;
    Float3 result = kUnwritten;
    k.variant(target())(values.data(), example.count, zero_offsets.data(), &result);
    EXPECT_EQ(bits_of(result.x), bits_of(example.sum)) << result.x;
  }
}

// Lane 0 shifted onto lane 1's element or onto the last lane's: the higher lane's store stays, in
// full gangs and in a tail gang (where the two lanes are the first and the last active one), and
// the element at each gang's base is never written.
TEST_P(MemoryKernelTargets, ScatterKeepsTheHigherLanesStoreAndSkipsTheGangBase) {
  constexpr float kUntouched = 9.0f;
  const std::int32_t w = lane_count(target());
  for (const std::int32_t shift : {1, w - 1}) {
    OffsetBlock offsets = offset_block(kOffsetSets[0]);
    offsets[0] = static_cast<float>(shift);
    for (const std::int32_t count : {3 * w, 2 * w + shift + 1}) {
      SCOPED_TRACE(::testing::Message() << "lane 0 shifted by " << shift << ", count " << count);
      std::vector<float> values(static_cast<std::size_t>(3 * w + 1), kUntouched);
      entry_forms(target()).write_scatter(values.data(), count, offsets.data(), nullptr);
      for (std::int32_t k = 0; k < static_cast<std::int32_t>(values.size()); ++k) {
        const bool written = k < count && k % w != 0;
        EXPECT_EQ(bits_of(values[k]), bits_of(written ? 0.0f : kUntouched)) << "element " << k;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Targets, MemoryKernelTargets, ::testing::ValuesIn(kAllTargets),
                         [](const ::testing::TestParamInfo<Target>& info) { return target_name(info.param); });

// Values on which the three 4- and 8-lane orders give three different sums (SSE2 4, SSE4 5, AVX 3;
// AVX-512 folds its halves to 4).
std::vector<float> target_telling_floats() {
  std::vector<float> floats = make_floats(Fill::runner, 13);
  const float head[] = {0x1p24f, 1, -0x1p24f, 1, 2, 0, 0, 0};
  std::copy(std::begin(head), std::end(head), floats.begin() + kSlack);
  return floats;
}

// Forces the cached target level and puts back whatever was cached before.
class CachedTargetLevel : public ::testing::Test {
 protected:
  void TearDown() override { g_target_level = saved_; }

 private:
  TargetLevel saved_ = g_target_level;
};

// The level tests below lean on this: each target's read_vector sums the case its own way.
TEST(TargetTellingCase, EachTargetSumsItItsOwnWay) {
  const std::vector<float> floats = target_telling_floats();
  const OffsetBlock zero_offsets{};
  const std::pair<Target, float> expected_sums[] = {
      {Target::sse2, 4.0f}, {Target::sse4, 5.0f}, {Target::avx, 3.0f}, {Target::avx2, 3.0f}, {Target::avx512, 4.0f}};
  for (const auto& [t, sum] : expected_sums) {
    if (!runs_here(t)) continue;
    SCOPED_TRACE(target_name(t));
    const KernelOutcome got = run_kernel(entry_forms(t).read_vector, floats, kSlack, 8, zero_offsets.data());
    EXPECT_EQ(got.result.x, sum);
  }
}

TEST_F(CachedTargetLevel, FirstDispatcherCallDetectsAndLaterCallsUseTheCachedLevel) {
  const std::vector<float> floats = target_telling_floats();
  const OffsetBlock zero_offsets{};
  g_target_level = kUndetected;
  const KernelOutcome first = run_kernel(read_vector, floats, kSlack, 8, zero_offsets.data());
  const TargetLevel detected = detect_target_level();
  ASSERT_EQ(g_target_level, detected);
  const MemoryKernel read_vector_kernel = tested_kernel(&EntryForms::read_vector);
  const auto model_sum = [&](Target t) {
    return bits_of(run_model(read_vector_kernel, t, floats, kSlack, 8, zero_offsets.data()).result.x);
  };
  EXPECT_EQ(bits_of(first.result.x), model_sum(target_of_level(detected)));

  // A second call does not detect again: it follows whatever level the cache holds.
  g_target_level = 0;
  const KernelOutcome second = run_kernel(read_vector, floats, kSlack, 8, zero_offsets.data());
  EXPECT_EQ(g_target_level, 0);
  EXPECT_EQ(bits_of(second.result.x), model_sum(Target::sse2));
}

// Every kernel's dispatcher, the rescale kernels' telling AVX2 (fused squared lengths) from AVX,
// which the memory kernels cannot.
void expect_dispatchers_call(Target t) { EXPECT_EQ(dispatcher_mismatches(t), std::vector<std::string>{}); }

TEST_F(CachedTargetLevel, DispatchersCallTheVariantsOfTheDetectedLevel) {
  g_target_level = kUndetected;
  const Target t = target_of_level(detect_target_level());
  SCOPED_TRACE(target_name(t));
  expect_dispatchers_call(t);
}

// Written out here rather than taken from the target table, whose rule it checks.
const std::pair<TargetLevel, Target> kTargetOfLevel[] = {
    {0, Target::sse2}, {1, Target::sse4}, {2, Target::avx}, {3, Target::avx},
    {4, Target::avx2}, {5, Target::avx2}, {6, Target::avx2},
};

TEST_F(CachedTargetLevel, EveryLevelSelectsItsTarget) {
  for (const auto& [level, t] : kTargetOfLevel) {
    if (!runs_here(t)) continue;
    SCOPED_TRACE("level " + std::to_string(level) + ": " + target_name(t));
    g_target_level = level;
    expect_dispatchers_call(t);
  }
}

}  // namespace
}  // namespace vorn::testing

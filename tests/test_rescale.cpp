// The rescale kernels of every target against the scalar model of that target, bit for bit.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "tests/expect_bits.h"
#include "tests/guard_page.h"
#include "tests/model.h"
#include "tests/models/rescale.h"
#include "tests/targets.h"

namespace vorn::testing {
namespace {


// Readable floats on both sides of the elements: writes outside them show, and shifted reads
// a few floats before the first or after the last element stay inside the buffer.
constexpr int kPad = 8;
constexpr std::uint32_t kGeneratorState = 20261222;
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// Elements in [-4, 4), with kPad floats before and after them.
std::vector<float> padded_random_elements(std::int32_t count) {
  return uniform_floats(static_cast<std::size_t>(std::max(count, 0)) + std::size_t{2} * kPad, -4.0f, 4.0f, kGeneratorState);
}

// The literal expectations below state the IEEE outcome; they accept any NaN where a NaN is due,
// while the model comparisons pin the exact NaN bits the hardware produces.
bool same_value(float actual, float expected) {
  return std::isnan(expected) ? std::isnan(actual) : bits_of(actual) == bits_of(expected);
}

class RescaleVariants : public ::testing::TestWithParam<Target> {
 protected:
  void SetUp() override {
    if (!processor_runs(target())) GTEST_SKIP() << skip_reason(target());
  }
  Target target() const { return GetParam(); }
  int lanes() const { return lane_count(target()); }

  // No element, one element, tails of every length, whole gangs only, and odd remainders.
  std::vector<std::int32_t> counts() const {
    const std::int32_t gang_floats = 3 * lanes();
    return {0, 1, 2, -1, -3, -100, 3, 14, gang_floats, 4 * gang_floats, 4 * gang_floats + 1, 4 * gang_floats + 2,
            4 * gang_floats + 3, 4 * gang_floats + gang_floats - 1, 3 * 1001 + 1};
  }

  std::vector<float> rescaled(std::vector<float> v, std::int32_t count, const void* third = nullptr) const {
    entry_forms(target()).aos_rescale(v.data() + kPad, count, third);
    return v;
  }
  std::vector<float> rescaled_offset(std::vector<float> v, std::int32_t count, const float* offsets) const {
    entry_forms(target()).aos_rescale_offset(v.data() + kPad, count, offsets);
    return v;
  }
  std::vector<float> model(std::vector<float> v, std::int32_t count) const {
    model_aos_rescale(target(), v.data() + kPad, count);
    return v;
  }
  std::vector<float> model_offset(std::vector<float> v, std::int32_t count, const float* offsets) const {
    model_aos_rescale_offset(target(), v.data() + kPad, count, offsets);
    return v;
  }
  float squared_length(float x, float y, float z) const { return model_squared_length(target(), x, y, z); }
};

TEST_P(RescaleVariants, PlainMatchesModelForEveryCountShape) {
  for (const std::int32_t count : counts()) {
    SCOPED_TRACE("count " + std::to_string(count));
    const std::vector<float> v = padded_random_elements(count);
    EXPECT_TRUE(same_floats(rescaled(v, count), model(v, count)));
  }
}

TEST_P(RescaleVariants, CountBelowOneElementChangesNothing) {
  for (const std::int32_t count : {0, 1, 2, -1, -2147483647 - 1}) {
    SCOPED_TRACE("count " + std::to_string(count));
    const std::vector<float> v = padded_random_elements(2);
    const std::vector<float> offsets(kOffsetBlockFloats, 0.0f);
    EXPECT_TRUE(same_floats(rescaled(v, count), v));
    EXPECT_TRUE(same_floats(rescaled_offset(v, count, offsets.data()), v));
  }
}

// The offsets are read at every call, before the count is looked at: from an inaccessible page
// that read faults even when there is no element to rescale.
TEST_P(RescaleVariants, OffsetsAreReadEvenWithoutAnElement) {
  GuardedFloats no_offsets(0, GuardedFloats::Guard::after);
  ASSERT_TRUE(no_offsets.ok());
  std::vector<float> v = padded_random_elements(2);
  for (const std::int32_t count : {0, 1, 2, -1}) {
    SCOPED_TRACE("count " + std::to_string(count));
    EXPECT_DEATH(entry_forms(target()).aos_rescale_offset(v.data() + kPad, count, no_offsets.data()), "");
  }
}

TEST_P(RescaleVariants, FourElementsLeaveTheLastTwoFloatsAlone) {
  const std::vector<float> v = padded_random_elements(14);
  const std::vector<float> offsets(kOffsetBlockFloats, 0.0f);
  for (const std::vector<float>& out : {rescaled(v, 14), rescaled_offset(v, 14, offsets.data())}) {
    EXPECT_EQ(bits_of(out[kPad + 12]), bits_of(v[kPad + 12]));
    EXPECT_EQ(bits_of(out[kPad + 13]), bits_of(v[kPad + 13]));
    EXPECT_NE(bits_of(out[kPad + 11]), bits_of(v[kPad + 11]));
  }
}

TEST_P(RescaleVariants, ThirdArgumentIsNeverRead) {
  const std::int32_t count = 3 * (2 * lanes() + 3);
  const std::vector<float> v = padded_random_elements(count);
  // NOLINTNEXTLINE(performance-no-int-to-ptr): an address no kernel may read is the point of the test
  const void* dangling = reinterpret_cast<const void*>(std::uintptr_t{16});
  EXPECT_TRUE(same_floats(rescaled(v, count, nullptr), model(v, count)));
  EXPECT_TRUE(same_floats(rescaled(v, count, dangling), model(v, count)));
}

TEST_P(RescaleVariants, OffsetMatchesModelForEveryCountShape) {
  // Fractional shifts of up to six floats either way, different per lane.
  const std::vector<float> offsets = uniform_floats(kOffsetBlockFloats, -6.0f, 6.0f, kGeneratorState + 1);
  for (const std::int32_t count : counts()) {
    SCOPED_TRACE("count " + std::to_string(count));
    const std::vector<float> v = padded_random_elements(count);
    EXPECT_TRUE(same_floats(rescaled_offset(v, count, offsets.data()), model_offset(v, count, offsets.data())));
  }
}

TEST_P(RescaleVariants, ZeroOffsetsRescaleLikeThePlainKernel) {
  const std::vector<float> zero_offsets(kOffsetBlockFloats, 0.0f);
  for (const std::int32_t count : counts()) {
    SCOPED_TRACE("count " + std::to_string(count));
    const std::vector<float> v = padded_random_elements(count);
    EXPECT_TRUE(same_floats(rescaled_offset(v, count, zero_offsets.data()), rescaled(v, count)));
  }
}

struct ElementCase {
  const char* name;
  Float3 element;
  Float3 expected;
};

const ElementCase kElementCases[] = {
    {"three_four_zero", {3.0f, 4.0f, 0.0f}, {0.12f, 0.16f, 0.0f}},
    {"signed_zeros_and_five", {0.0f, -0.0f, 5.0f}, {0.0f, -0.0f, 0.2f}},
    {"zero_element", {0.0f, 0.0f, 0.0f}, {kNaN, kNaN, kNaN}},
    {"squares_underflow", {1e-23f, -2e-23f, 0.0f}, {kInf, -kInf, kNaN}},
    {"square_overflows", {1e20f, -2.0f, 0.5f}, {0.0f, -0.0f, 0.0f}},
    {"infinite_component", {-kInf, 1.0f, -3.0f}, {kNaN, 0.0f, -0.0f}},
};

// The element in every lane of full gangs and of a tail gang, through both kernels.
TEST_P(RescaleVariants, SpecialElementsGiveTheirIeeeQuotients) {
  const std::int32_t elements = 2 * lanes() + 3;
  const std::int32_t count = 3 * elements;
  const std::vector<float> zero_offsets(kOffsetBlockFloats, 0.0f);
  for (const ElementCase& c : kElementCases) {
    SCOPED_TRACE(c.name);
    std::vector<float> v(count + 2 * kPad, 0.0f);
    for (std::int32_t i = 0; i < elements; ++i) {
      v[kPad + 3 * i] = c.element.x;
      v[kPad + 3 * i + 1] = c.element.y;
      v[kPad + 3 * i + 2] = c.element.z;
    }
    for (const std::vector<float>& out : {rescaled(v, count), rescaled_offset(v, count, zero_offsets.data())}) {
      EXPECT_TRUE(same_floats(out, model(v, count)));
      for (std::int32_t i = 0; i < elements; ++i) {
        const float* e = &out[kPad + 3 * i];
        EXPECT_TRUE(same_value(e[0], c.expected.x) && same_value(e[1], c.expected.y) && same_value(e[2], c.expected.z))
            << "element " << i << ": " << e[0] << " " << e[1] << " " << e[2];
      }
    }
  }
}

TEST_P(RescaleVariants, OnlyAvx2AndAvx512FuseTheSquaredLength) {
  const std::array<float, 3> e = element_where_fusing_matters();
  const std::int32_t elements = 2 * lanes() + 1;
  const std::int32_t count = 3 * elements;
  std::vector<float> v(count + 2 * kPad, 1.0f);
  for (std::int32_t i = 0; i < count; ++i) v[kPad + i] = e[i % 3];
  const Target other_kind = fuses(target()) ? Target::sse2 : Target::avx2;
  const float s = squared_length(e[0], e[1], e[2]);
  const float other_s = model_squared_length(other_kind, e[0], e[1], e[2]);
  const std::vector<float> zero_offsets(kOffsetBlockFloats, 0.0f);
  for (const std::vector<float>& out : {rescaled(v, count), rescaled_offset(v, count, zero_offsets.data())}) {
    for (std::int32_t i = 0; i < elements; ++i) {
      SCOPED_TRACE("element " + std::to_string(i));
      EXPECT_EQ(bits_of(out[kPad + 3 * i]), bits_of(e[0] / s));
      EXPECT_NE(bits_of(out[kPad + 3 * i]), bits_of(e[0] / other_s));
    }
  }
}

std::vector<float> offsets_with(int lane, float o) {
  std::vector<float> offsets(kOffsetBlockFloats, 0.0f);
  offsets[lane] = o;
  return offsets;
}

// Each component of the element, as it was before the call, divided by s.
void expect_element_divided(const std::vector<float>& out, const std::vector<float>& before, std::int32_t element,
                            float s) {
  for (int k = 0; k < 3; ++k) {
    const std::size_t at = kPad + 3 * element + k;
    EXPECT_EQ(bits_of(out[at]), bits_of(before[at] / s)) << "element " << element << " component " << k;
  }
}

TEST_P(RescaleVariants, OffsetOneTakesSumInputsFromTheNextFloats) {
  const std::int32_t count = 3 * (2 * lanes() + 1);
  const std::vector<float> v = padded_random_elements(count);
  const std::vector<float> offsets = offsets_with(0, 1.0f);
  const std::vector<float> out = rescaled_offset(v, count, offsets.data());
  EXPECT_TRUE(same_floats(out, model_offset(v, count, offsets.data())));
  const float* f = v.data() + kPad;
  expect_element_divided(out, v, 0, squared_length(f[1], f[2], f[3]));
  // Lane 0 of the second gang: its own y and z and the next element's x, none written yet.
  const std::int32_t q = 3 * lanes();
  expect_element_divided(out, v, lanes(), squared_length(f[q + 1], f[q + 2], f[q + 3]));
}

// Element W reads floats 3W - 1, 3W and 3W + 1 (floats 11, 12, 13 on 4 lanes); float 3W - 1 is
// the z of element W - 1, which the first gang has already rescaled.
TEST_P(RescaleVariants, NegativeHalfOffsetSeesTheEarlierGangsResult) {
  const std::int32_t w = lanes();
  const std::int32_t count = 3 * (2 * w);
  const std::vector<float> v = padded_random_elements(count);
  const std::vector<float> offsets = offsets_with(0, -0.5f);
  const std::vector<float> out = rescaled_offset(v, count, offsets.data());
  EXPECT_TRUE(same_floats(out, model_offset(v, count, offsets.data())));
  const float* f = v.data() + kPad;
  expect_element_divided(out, v, 0, squared_length(f[0], f[0], f[1]));
  const std::int32_t q = 3 * w;
  const float rescaled_z = f[q - 1] / squared_length(f[q - 3], f[q - 2], f[q - 1]);
  EXPECT_EQ(bits_of(out[kPad + q - 1]), bits_of(rescaled_z));
  expect_element_divided(out, v, w, squared_length(rescaled_z, f[q], f[q + 1]));
}

TEST_P(RescaleVariants, NanOrOutOfRangeOffsetReadsFloatZero) {
  std::vector<float> offsets(kOffsetBlockFloats, 0.0f);
  offsets[1] = kNaN;
  offsets[2] = 3e9f;
  offsets[3] = -3e9f;
  // One full gang, then a gang of lanes - 1 elements (a tail gang).
  for (const std::int32_t elements : {lanes(), lanes() - 1}) {
    SCOPED_TRACE("elements " + std::to_string(elements));
    const std::int32_t count = 3 * elements;
    const std::vector<float> v = padded_random_elements(count);
    const std::vector<float> out = rescaled_offset(v, count, offsets.data());
    EXPECT_TRUE(same_floats(out, model_offset(v, count, offsets.data())));
    const float x0 = v[kPad];
    for (std::int32_t element = 1; element <= 3 && element < elements; ++element) {
      expect_element_divided(out, v, element, squared_length(x0, x0, x0));
    }
  }
}

// From 2^22 to 2^23 floats are 0.5 apart: p + 0.75 is a tie between p + 0.5 and p + 1 and rounds
// to p + 1, the even one, before the truncation.
TEST_P(RescaleVariants, ThreeQuarterOffsetRoundsUpBeforeTruncation) {
  constexpr std::int32_t kElement = 1398112;  // a multiple of 16 with 3 * kElement just above 2^22
  static_assert(3 * kElement >= (1 << 22) && 3 * kElement + 3 < (1 << 23) && kElement % kMaxLanes == 0);
  const std::vector<float> offsets = offsets_with(0, 0.75f);
  // kElement in lane 0 of a full gang, then in a tail gang of one lane.
  for (const std::int32_t elements : {kElement + lanes(), kElement + 1}) {
    SCOPED_TRACE("elements " + std::to_string(elements));
    const std::int32_t count = 3 * elements;
    const std::vector<float> v = padded_random_elements(count);
    const std::vector<float> out = rescaled_offset(v, count, offsets.data());
    const float* f = &v[kPad + 3 * kElement];
    expect_element_divided(out, v, kElement, squared_length(f[1], f[2], f[3]));
  }
}

// Buffers that end right before, or start right after, an inaccessible page: neither kernel
// touches a float outside the elements, for every tail shape and for no element at all.
TEST_P(RescaleVariants, NoAccessOutsideTheElementsForAnyTailShape) {
  GuardedFloats offsets(lanes(), GuardedFloats::Guard::after);  // exactly one lane vector
  ASSERT_TRUE(offsets.ok());
  std::fill(offsets.data(), offsets.data() + lanes(), 0.0f);
  std::vector<std::int32_t> counts = {-5, 0};
  for (std::int32_t count = 3; count <= 3 * (3 * lanes() - 1) + 2; ++count) counts.push_back(count);
  for (const std::int32_t count : counts) {
    for (const auto guard : {GuardedFloats::Guard::after, GuardedFloats::Guard::before}) {
      SCOPED_TRACE("count " + std::to_string(count) + (guard == GuardedFloats::Guard::after ? " after" : " before"));
      const std::size_t floats = static_cast<std::size_t>(std::max(count, 0));
      const std::vector<float> v = uniform_floats(floats, -4.0f, 4.0f, kGeneratorState);
      std::vector<float> expected = v;
      model_aos_rescale(target(), expected.data(), count);
      for (const bool with_offsets : {false, true}) {
        GuardedFloats buffer(floats, guard);
        ASSERT_TRUE(buffer.ok());
        std::copy(v.begin(), v.end(), buffer.data());
        if (with_offsets) {
          entry_forms(target()).aos_rescale_offset(buffer.data(), count, offsets.data());
        } else {
          entry_forms(target()).aos_rescale(buffer.data(), count, nullptr);
        }
        EXPECT_TRUE(same_floats({buffer.data(), floats}, {expected.data(), floats})) << (with_offsets ? "offset" : "plain");
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Targets, RescaleVariants, ::testing::ValuesIn(kAllTargets),
                         [](const ::testing::TestParamInfo<Target>& info) { return target_name(info.param); });

}  // namespace
}  // namespace vorn::testing

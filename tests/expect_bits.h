#pragma once
// GoogleTest checks that result records and buffers are equal bit for bit.

#include <gtest/gtest.h>

#include <span>
#include <string>

#include "core/types.h"
#include "tests/support.h"

namespace vorn::testing {

inline ::testing::AssertionResult same_record(const Float3& got, const Float3& want) {
  const std::string mismatch = record_mismatch(got, want);
  if (mismatch.empty()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << mismatch;
}

// origin: the index that failure messages count from.
inline ::testing::AssertionResult same_floats(std::span<const float> got, std::span<const float> want,
                                              std::ptrdiff_t origin = 0) {
  const std::string mismatch = span_mismatch(got, want, origin);
  if (mismatch.empty()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << mismatch;
}

inline void expect_bits(const Float3& actual, const Float3& expected) { EXPECT_TRUE(same_record(actual, expected)); }

}  // namespace vorn::testing

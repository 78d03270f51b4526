#pragma once
// A GoogleTest check that two result records are equal bit for bit, member by member.

#include <gtest/gtest.h>

#include "dispatch/dispatch.h"
#include "tests/model.h"

namespace vorn::testing {

inline void expect_bits(const Float3& actual, const Float3& expected) {
  EXPECT_EQ(bits_of(actual.x), bits_of(expected.x)) << actual.x << " vs " << expected.x;
  EXPECT_EQ(bits_of(actual.y), bits_of(expected.y)) << actual.y << " vs " << expected.y;
  EXPECT_EQ(bits_of(actual.z), bits_of(expected.z)) << actual.z << " vs " << expected.z;
}

}  // namespace vorn::testing

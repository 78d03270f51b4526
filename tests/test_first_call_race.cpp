// Two threads making their first dispatcher calls at once: both must get the detected level's
// variant. Built with ThreadSanitizer too, where any race on the cached level fails the run.
#include <gtest/gtest.h>

#include <cstdint>
#include <latch>
#include <thread>
#include <vector>

#include "dispatch/dispatch.h"
#include "tests/support.h"

namespace vorn {
namespace {

TEST(FirstCall, TwoThreadsRaceToDetect) {
  constexpr int kRounds = 20;
  constexpr std::int32_t kFloats = 48;
  const std::vector<float> lane_offsets(testing::kOffsetBlockFloats, 0.0f);
  for (int round = 0; round < kRounds; ++round) {
    g_target_level = kUndetected;
    std::latch start(2);
    std::vector<float> values[2] = {std::vector<float>(kFloats, 1.0f), std::vector<float>(kFloats, 1.0f)};
    Float3 results[2] = {};
    auto first_call = [&](int t) {
      start.arrive_and_wait();
      read_vector(values[t].data(), kFloats, lane_offsets.data(), &results[t]);
    };
    std::thread a(first_call, 0), b(first_call, 1);
    a.join();
    b.join();
    const TargetLevel level = g_target_level;
    EXPECT_EQ(level, detect_target_level());
    // 48 ones, one sum per gang lane reduced: every target gets 48 exactly.
    EXPECT_EQ(results[0].x, 48.0f);
    EXPECT_EQ(results[1].x, 48.0f);
  }
}

}  // namespace
}  // namespace vorn

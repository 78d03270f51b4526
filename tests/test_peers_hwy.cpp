// The Highway peers against a scalar model of their own, on every target Highway compiled that this
// processor runs and through its dynamic dispatch: stores bit for bit, sums within the error that
// their order of additions allows.
//
// The tolerance: a peer adds lane by lane (a value reaches its lane's sum after at most
// ceil(n / N) additions), then joins the N lanes in log2(N) rounds (SumOfLanes), then adds the tail
// of fewer than N values, each added once to a running sum and that sum once to the rest: no value
// passes through more than k = ceil(n / N) + log2(N) + N additions. Any order of additions in which
// no value passes through more than k of them rounds to within gamma_k * sum(|x|) of the exact sum,
// gamma_k = k u / (1 - k u), u = 2^-24 (the unit roundoff of float). The model sums in double, whose
// own error is below 2^-53 * n * sum(|x|), far inside that.
#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "bench/rows/peers_hwy.h"
#include "tests/expect_bits.h"
#include "tests/kernels.h"
#include "tests/support.h"

namespace vorn::testing {
namespace {

namespace hwy_peers = vorn::peers::highway;

constexpr std::int32_t kPadding = 64;  // room for the largest offset and a whole last block
constexpr std::uint32_t kGeneratorState = 20270105u;
constexpr double kUnitRoundoff = 0x1p-24;
constexpr int kBlockGroup = 8;  // soa_sum's groups of eight x, y or z
constexpr std::int32_t kBlockFloats = 3 * kBlockGroup;

// The lanes of a Highway target's float vectors.
int target_lanes(std::string_view target) {
  if (target == "ssse3" || target == "sse4") return 4;
  if (target == "avx2") return 8;
  if (target.starts_with("avx3")) return 16;
  std::abort();  // a new Highway target needs its lanes here
}

struct HwyCase {
  std::string target;  // Highway's name; "dynamic" for its dynamic dispatch
  const hwy_peers::CompiledTarget* compiled;  // nullptr for "dynamic"
  hwy_peers::PeerKernel kernel;
};

void PrintTo(const HwyCase& c, std::ostream* os) { *os << c.target << " " << kernel_name(c.kernel.kernel); }

std::vector<HwyCase> hwy_cases() {
  std::vector<HwyCase> cases;
  for (const hwy_peers::CompiledTarget& target : hwy_peers::compiled_targets()) {
    for (const hwy_peers::PeerKernel& kernel : hwy_peers::kKernels) cases.push_back({std::string(target.name), &target, kernel});
  }
  for (const hwy_peers::PeerKernel& kernel : hwy_peers::kKernels) cases.push_back({"dynamic", nullptr, kernel});
  return cases;
}

// An exact-enough sum, the magnitude its rounding error scales with, and the values summed.
struct ModelSum {
  double sum = 0.0;
  double magnitude = 0.0;
  std::int32_t terms = 0;

  void add(float v) {
    sum += v;
    magnitude += std::fabs(v);
    ++terms;
  }
};

// The error bound of the header for a sum of `terms` values on `lanes` lanes.
double tolerance(const ModelSum& model, int lanes) {
  const int rounds = std::countr_zero(static_cast<unsigned>(lanes));
  const double chain = std::ceil(static_cast<double>(model.terms) / lanes) + rounds + lanes;
  const double gamma = chain * kUnitRoundoff / (1.0 - chain * kUnitRoundoff);
  return gamma * model.magnitude;
}

// Lane j's offset: lane_offsets[j] truncated toward zero.
std::int32_t offset_of(const float* lane_offsets, std::int32_t j) { return static_cast<std::int32_t>(lane_offsets[j]); }

struct Expected {
  std::vector<ModelSum> sums;  // x, then y and z where the kernel writes them
  std::vector<float> floats;   // the buffer after the call
  int lanes;                   // whose chains the sums' tolerance counts
};

Expected model_of(std::string_view kernel, int lanes, const std::vector<float>& values, std::int32_t count,
                  const float* lane_offsets) {
  Expected e{{}, values, lanes};
  if (kernel == "read_vector" || kernel == "read_gather") {
    ModelSum x;
    for (std::int32_t i = 0; i < count; ++i) {
      const std::int32_t lane = i % lanes;
      x.add(values[i + (kernel == "read_gather" ? offset_of(lane_offsets, lane) : 0)]);
    }
    e.sums = {x};
  } else if (kernel == "write_vector" || kernel == "write_scatter") {
    // Lane by lane in order, so that of two lanes that meet the later one's value stays.
    for (std::int32_t i = 0; i < count; ++i) {
      const std::int32_t offset = offset_of(lane_offsets, i % lanes);
      e.floats[i + (kernel == "write_scatter" ? offset : 0)] = static_cast<float>(offset);
    }
  } else if (kernel == "aos_sum_coalesced") {
    e.sums.resize(3);
    for (std::int32_t element = 0; element < count / 3; ++element) {
      for (int c = 0; c < 3; ++c) e.sums[c].add(values[3 * element + c]);
    }
  } else {  // soa_sum: the whole blocks that hold count / 3 vectors, at most eight lanes each
    e.sums.resize(3);
    e.lanes = std::min(lanes, kBlockGroup);
    const std::int32_t vectors = count >= 3 ? count / 3 : 0;
    for (std::int32_t block = 0; block * kBlockGroup < vectors; ++block) {
      for (int c = 0; c < 3; ++c) {
        for (int k = 0; k < kBlockGroup; ++k) e.sums[c].add(values[block * kBlockFloats + c * kBlockGroup + k]);
      }
    }
  }
  return e;
}

class HwyPeers : public ::testing::TestWithParam<HwyCase> {
 protected:
  void SetUp() override {
    const HwyCase& c = GetParam();
    if (c.compiled && !hwy_peers::supported(*c.compiled)) {
      GTEST_SKIP() << "Highway says this processor does not run its " << c.target << " target";
    }
  }

  static KernelFn peer() {
    const HwyCase& c = GetParam();
    return (c.compiled ? *c.compiled->kernels : hwy_peers::dispatched()).*c.kernel.peer;
  }

  static int lanes() {
    const HwyCase& c = GetParam();
    return target_lanes(c.compiled ? c.target : hwy_peers::dispatched_target());
  }

  static void expect_model(const std::vector<float>& values, std::int32_t count, const float* lane_offsets) {
    const std::string_view kernel = kernel_name(GetParam().kernel.kernel);
    const Expected want = model_of(kernel, lanes(), values, count, lane_offsets);
    const KernelOutcome got = run_kernel(peer(), values, 0, count, lane_offsets);
    EXPECT_TRUE(same_floats(got.floats, want.floats)) << "count " << count;
    const float got_sums[] = {got.result.x, got.result.y, got.result.z};
    const float unwritten[] = {kUnwritten.x, kUnwritten.y, kUnwritten.z};
    for (std::size_t c = 0; c < 3; ++c) {
      if (c < want.sums.size()) {
        EXPECT_NEAR(got_sums[c], want.sums[c].sum, tolerance(want.sums[c], want.lanes)) << "component " << c << ", count "
                                                                                       << count;
      } else {
        EXPECT_EQ(bits_of(got_sums[c]), bits_of(unwritten[c])) << "component " << c << " written, count " << count;
      }
    }
  }
};

std::vector<float> padded_random_floats(std::int32_t count) {
  return random_floats(static_cast<std::size_t>(std::max(count, 0)) + kPadding, kGeneratorState);
}

// Truncated toward zero: 1, 0, 2, 0, 3, 1, 0, 2 and again; lanes 0 and 1 of a scatter then meet.
std::vector<float> mixed_offsets() {
  constexpr float kPattern[] = {1.9f, -0.5f, 2.7f, 0.0f, 3.2f, 1.0f, 0.4f, 2.0f};
  std::vector<float> offsets(kOffsetBlockFloats);
  for (std::size_t j = 0; j < offsets.size(); ++j) offsets[j] = kPattern[j % std::size(kPattern)];
  return offsets;
}

constexpr std::array<float, kOffsetBlockFloats> kZeroOffsets = {};

TEST_P(HwyPeers, OnWholeAndTailVectorsWithZeroOffsets) {
  for (std::int32_t count : {-7, 0, 1, 2, 3, 5, 7, 8, 9, 15, 16, 17, 23, 24, 25, 47, 48, 49, 50, 101, 1000}) {
    expect_model(padded_random_floats(count), count, kZeroOffsets.data());
  }
}

TEST_P(HwyPeers, WithPerLaneOffsets) {
  const std::vector<float> offsets = mixed_offsets();
  for (std::int32_t count : {0, 1, 7, 8, 9, 16, 17, 24, 101, 1000}) {
    expect_model(padded_random_floats(count), count, offsets.data());
  }
}

TEST_P(HwyPeers, OnTheRunnersBuffer) {
  expect_model(runner_fill(kRunnerCount + kPadding), kRunnerCount, kZeroOffsets.data());
}

// Highway's dispatch picks one of the targets compiled here that the processor runs, the best.
TEST(HwyDispatch, PicksTheBestSupportedTarget) {
  std::string best = "scalar";
  for (const hwy_peers::CompiledTarget& target : hwy_peers::compiled_targets()) {
    if (hwy_peers::supported(target)) best = std::string(target.name);
  }
  EXPECT_EQ(hwy_peers::dispatched_target(), best);
}

std::string case_name(const ::testing::TestParamInfo<HwyCase>& info) {
  return std::string(kernel_name(info.param.kernel.kernel)) + "_" + info.param.target;
}

INSTANTIATE_TEST_SUITE_P(AllTargets, HwyPeers, ::testing::ValuesIn(hwy_cases()), case_name);

}  // namespace
}  // namespace vorn::testing

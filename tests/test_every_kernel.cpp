// Every variant of every kernel of the kernel list against the model of its target, on the cases
// that suit any kernel: a kernel is tested from its line and its model on, its own rows aside.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/kernels.h"
#include "tests/model_check.h"
#include "tests/targets.h"

namespace vorn::testing {
namespace {

class EveryKernel : public ::testing::TestWithParam<Target> {
 protected:
  void SetUp() override {
    if (!processor_runs(GetParam())) GTEST_SKIP() << skip_reason(GetParam());
  }
};

TEST_P(EveryKernel, VariantsMatchTheirModels) {
  const Target t = GetParam();
  for_each_kernel([&](const auto& kernel) {
    SCOPED_TRACE(kernel.name);
    EXPECT_EQ(model_mismatches(kernel, kernel.variant(t), t), std::vector<std::string>{});
  });
}

INSTANTIATE_TEST_SUITE_P(Targets, EveryKernel, ::testing::ValuesIn(kAllTargets),
                         [](const ::testing::TestParamInfo<Target>& info) { return target_name(info.param); });

}  // namespace
}  // namespace vorn::testing

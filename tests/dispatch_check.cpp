// Proves the variants that this processor's detected level selects, not only that they run: every
// kernel's dispatcher against the model of that level's target. Run natively and under emulated
// processors, one per target.
#include <cstdio>
#include <string>
#include <vector>

#include "core/targets.h"
#include "dispatch/dispatch.h"
#include "dispatch/features.h"
#include "tests/kernels.h"
#include "tests/model_check.h"

// NOLINTNEXTLINE(bugprone-exception-escape): only a failed allocation throws, and it should end the check
int main() {
  const vorn::TargetLevel level = vorn::detect_target_level();
  const vorn::Target target = vorn::target_of_level(level);
  std::printf("level %d (%s), target %s\n", static_cast<int>(level), vorn::target_level_name(level),
              vorn::target_name(target));
  bool all_passed = true;
  vorn::testing::for_each_kernel([&](const auto& kernel) {
    const std::vector<std::string> mismatches = vorn::testing::model_mismatches(kernel, kernel.dispatcher, target);
    for (const std::string& mismatch : mismatches) std::printf("FAIL %s\n", mismatch.c_str());
    std::printf("%.*s: %s\n", static_cast<int>(kernel.name.size()), kernel.name.data(),
                mismatches.empty() ? "pass" : "FAIL");
    all_passed = all_passed && mismatches.empty();
  });
  return all_passed ? 0 : 1;
}

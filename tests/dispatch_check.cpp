// Proves the variants that this processor's detected level selects, not only that they run: every
// family's dispatchers against the model of that level's target. Run natively and under emulated
// processors, one per target.
#include <cstdio>
#include <string>

#include "dispatch/dispatch.h"
#include "dispatch/features.h"
#include "tests/dispatch_check.h"
#include "core/targets.h"

namespace {

struct FamilyCheck {
  const char* family;
  bool (*check)(vorn::Target target);
};

// One line per kernel family.
constexpr FamilyCheck kFamilyChecks[] = {
    {"memory kernels", check_memory_kernels},
    {"interleaved-layout sums", check_aos_sums},
    {"blocked-layout sums", check_soa_sums},
    {"rescale kernels", check_rescale},
};

}  // namespace

bool passed(const std::string& what, const std::string& mismatch) {
  if (mismatch.empty()) return true;
  std::printf("FAIL %s: %s\n", what.c_str(), mismatch.c_str());
  return false;
}

int main() {
  const vorn::TargetLevel level = vorn::detect_target_level();
  const vorn::Target target = vorn::target_of_level(level);
  std::printf("level %d (%s), target %s\n", static_cast<int>(level), vorn::target_level_name(level),
              vorn::target_name(target));
  bool all_passed = true;
  for (const FamilyCheck& family : kFamilyChecks) {
    const bool passed = family.check(target);
    std::printf("%s: %s\n", family.family, passed ? "pass" : "FAIL");
    all_passed = all_passed && passed;
  }
  return all_passed ? 0 : 1;
}

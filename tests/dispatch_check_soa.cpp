// soa_sum and varying_sum through their dispatchers, against the model of the detected target.
#include <cstdint>
#include <string>
#include <vector>

#include "dispatch/dispatch.h"
#include "tests/dispatch_check.h"
#include "tests/guard_page.h"
#include "tests/model.h"
#include "tests/models/soa_sum.h"
#include "tests/support.h"

namespace {

using vorn::Float3;
using vorn::KernelFn;
using vorn::Target;

struct Dispatcher {
  const char* name;
  KernelFn call;
};

constexpr Dispatcher kDispatchers[] = {{"soa_sum", vorn::soa_sum}, {"varying_sum", vorn::varying_sum}};

// The record starts as kUnwritten, so a total the kernel fails to store is compared as that value.
// Neither kernel uses lane offsets, hence the nullptr.
bool check_case(Target target, const Dispatcher& kernel, float* values, std::int32_t count, const char* what) {
  Float3 result = vorn::testing::kUnwritten;
  kernel.call(values, count, nullptr, &result);
  const Float3 expected = vorn::testing::model_soa_sum(target, values, count);
  return passed(std::string(kernel.name) + ", " + what + ", count " + std::to_string(count),
                vorn::testing::record_mismatch(result, expected));
}

}  // namespace

bool check_soa_sums(Target target) {
  using vorn::kBlockFloats;
  std::vector<float> indices(kBlockFloats);
  // The groups total 28, 92 and 156, so mixing up x, y and z shows.
  for (std::size_t k = 0; k < indices.size(); ++k) indices[k] = static_cast<float>(k);
  // Two blocks, because blocks are read whole: count 3 is one vector but sums eight ones per
  // component, and count 30 is ten vectors and sums sixteen.
  std::vector<float> ones(std::size_t{2} * kBlockFloats, 1.0f);
  // Reduces to 2 with SSE2's pairing of lanes and to 1 with every other target's.
  std::vector<float> reduction_order(kBlockFloats, 0.0f);
  // Adding lane 2 to lane 0 first, as SSE2 and fold_halves do, gives 0 + (1 + 1) = 2. Adding
  // neighbours first loses a 1, since 2^24 + 1 rounds to 2^24, and leaves 2^24 - 16777215 = 1.
  reduction_order[0] = 0x1p24f;
  reduction_order[1] = 1.0f;
  reduction_order[2] = -0x1p24f;
  reduction_order[3] = 1.0f;
  std::vector<float> runner = vorn::testing::runner_fill(vorn::testing::kRunnerCount);
  // Any read through this pointer faults.
  vorn::testing::GuardedFloats nothing_readable(0, vorn::testing::GuardedFloats::Guard::after);

  // Joined with &=, which does not short-circuit, so every case runs after a failure.
  bool ok = true;
  for (const Dispatcher& kernel : kDispatchers) {
    for (const std::int32_t count : {24, 26}) ok &= check_case(target, kernel, indices.data(), count, "indices");
    for (const std::int32_t count : {3, 30}) ok &= check_case(target, kernel, ones.data(), count, "ones");
    ok &= check_case(target, kernel, reduction_order.data(), kBlockFloats, "reduction order");
    ok &= check_case(target, kernel, runner.data(), vorn::testing::kRunnerCount, "runner's buffer");
    // Division by 3 truncates toward zero, giving 0, 0 and -2 vectors, so neither the kernel nor
    // the model may touch the buffer.
    for (const std::int32_t count : {2, 0, -7}) {
      ok &= check_case(target, kernel, nothing_readable.data(), count, "nothing to read");
    }
  }
  return ok;
}

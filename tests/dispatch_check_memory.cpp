// The four memory dispatchers on small cases, against the model of the detected level's target.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <iterator>
#include <vector>

#include "dispatch/dispatch.h"
#include "tests/dispatch_check.h"
#include "tests/model.h"
#include "tests/models/memory.h"
#include "tests/support.h"

namespace {

using vorn::testing::MemoryKernel;
using vorn::testing::KernelOutcome;
using vorn::Target;

// Floats on either side of the kernel's range, so that the offsets below stay inside (and no
// masked-off lane of a masked move lands on an unmapped page under emulation).
constexpr std::size_t kSlack = 16;

struct Dispatcher {
  MemoryKernel kernel;
  vorn::KernelFn call;
};

constexpr Dispatcher kDispatchers[] = {
    {MemoryKernel::read_gather, vorn::read_gather},
    {MemoryKernel::read_vector, vorn::read_vector},
    {MemoryKernel::write_scatter, vorn::write_scatter},
    {MemoryKernel::write_vector, vorn::write_vector},
};

struct OffsetSet {
  const char* name;
  std::array<float, vorn::testing::kOffsetBlockFloats> block;
};

const OffsetSet kOffsetSets[] = {
    {"zero", {}},
    {"mixed", {1.9f, -1.9f, 2.7f, 0.0f, -2.7f, 3.5f, -0.5f, 1.0f}},
};

constexpr std::int32_t kCounts[] = {0, 5, 13, 40};

// values[i] = i * 2^-20 around the base, with a head on which SSE2, SSE4 and AVX sum differently.
std::vector<float> case_floats(std::int32_t count) {
  std::vector<float> floats =
      vorn::testing::runner_fill(kSlack + static_cast<std::size_t>(count) + kSlack, -static_cast<std::int64_t>(kSlack));
  const float head[] = {0x1p24f, 1, -0x1p24f, 1, 2, 0, 0, 0};
  for (std::size_t k = 0; k < std::size(head) && k < static_cast<std::size_t>(count); ++k) floats[kSlack + k] = head[k];
  return floats;
}

}  // namespace

bool check_memory_kernels(Target target) {
  bool all_passed = true;
  for (const Dispatcher& dispatcher : kDispatchers) {
    for (const std::int32_t count : kCounts) {
      const std::vector<float> floats = case_floats(count);
      for (const OffsetSet& offsets : kOffsetSets) {
        const KernelOutcome got = vorn::testing::run_kernel(dispatcher.call, floats, kSlack, count, offsets.block.data());
        const KernelOutcome want =
            vorn::testing::run_model(dispatcher.kernel, target, floats, kSlack, count, offsets.block.data());
        const std::string what = std::string(vorn::testing::kernel_name(dispatcher.kernel)) + " count " +
                                 std::to_string(count) + " offsets " + offsets.name;
        all_passed &= passed(what, vorn::testing::span_mismatch(got.floats, want.floats, kSlack));
        all_passed &= passed(what, vorn::testing::record_mismatch(got.result, want.result));
      }
    }
  }
  return all_passed;
}

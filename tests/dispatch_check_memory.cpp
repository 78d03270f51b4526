// The four memory dispatchers on small cases, against the model of the detected level's target.
#include <array>
#include <cinttypes>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <vector>

#include "dispatch/dispatch.h"
#include "tests/dispatch_check.h"
#include "tests/model.h"
#include "tests/models/memory.h"

namespace {

using vorn::testing::MemoryKernel;
using vorn::testing::MemoryOutcome;
using vorn::testing::Target;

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
  std::array<float, 32> block;
};

const OffsetSet kOffsetSets[] = {
    {"zero", {}},
    {"mixed", {1.9f, -1.9f, 2.7f, 0.0f, -2.7f, 3.5f, -0.5f, 1.0f}},
};

constexpr std::int32_t kCounts[] = {0, 5, 13, 40};

// values[i] = i * 2^-20 around the base, with a head on which SSE2, SSE4 and AVX sum differently.
std::vector<float> case_floats(std::int32_t count) {
  std::vector<float> floats(kSlack + static_cast<std::size_t>(count) + kSlack);
  for (std::size_t k = 0; k < floats.size(); ++k) {
    floats[k] = static_cast<float>(static_cast<std::int64_t>(k) - static_cast<std::int64_t>(kSlack)) * 0x1p-20f;
  }
  const float head[] = {0x1p24f, 1, -0x1p24f, 1, 2, 0, 0, 0};
  for (std::size_t k = 0; k < std::size(head) && k < static_cast<std::size_t>(count); ++k) floats[kSlack + k] = head[k];
  return floats;
}

void report_failure(MemoryKernel kernel, std::int32_t count, const char* offsets, const MemoryOutcome& got,
                    const MemoryOutcome& want) {
  std::printf("FAIL %s count %d offsets %s:", vorn::testing::kernel_name(kernel), static_cast<int>(count), offsets);
  const std::ptrdiff_t k = vorn::testing::first_mismatch(got.floats, want.floats);
  if (k >= 0) {
    std::printf(" float %td from the base is 0x%08" PRIx32 ", want 0x%08" PRIx32, k - static_cast<std::ptrdiff_t>(kSlack),
                vorn::testing::bits_of(got.floats[k]), vorn::testing::bits_of(want.floats[k]));
  }
  if (!vorn::testing::same_bits(got.result, want.result)) {
    std::printf(" result.x 0x%08" PRIx32 ", want 0x%08" PRIx32, vorn::testing::bits_of(got.result.x),
                vorn::testing::bits_of(want.result.x));
  }
  std::printf("\n");
}

}  // namespace

bool check_memory_kernels(Target target) {
  bool all_passed = true;
  for (const Dispatcher& dispatcher : kDispatchers) {
    for (const std::int32_t count : kCounts) {
      const std::vector<float> floats = case_floats(count);
      for (const OffsetSet& offsets : kOffsetSets) {
        const MemoryOutcome got = vorn::testing::run_kernel(dispatcher.call, floats, kSlack, count, offsets.block.data());
        const MemoryOutcome want =
            vorn::testing::run_model(dispatcher.kernel, target, floats, kSlack, count, offsets.block.data());
        if (vorn::testing::first_mismatch(got.floats, want.floats) >= 0 ||
            !vorn::testing::same_bits(got.result, want.result)) {
          report_failure(dispatcher.kernel, count, offsets.name, got, want);
          all_passed = false;
        }
      }
    }
  }
  return all_passed;
}

#pragma once
// Every kernel of the kernel list against its model on a few cases that suit any kernel: what
// vorn-dispatch-check runs on the dispatchers, natively and under emulated processors, and the
// unit tests on every variant and on the dispatchers at every level they force.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

#include "core/kernel_facts.h"
#include "tests/kernels.h"
#include "tests/support.h"

namespace vorn::testing {

// Floats on either side of the kernel's range: the offsets below keep every access inside, and so
// does a blocked sum's last block, at most 24 floats past the count.
inline constexpr std::size_t kCheckSlack = 32;

struct CheckOffsets {
  const char* name;
  std::array<float, kOffsetBlockFloats> block;
};

// Fractional, negative and lane-dependent shifts on every width; the zero block for the others.
inline const CheckOffsets kCheckOffsets[] = {
    {"zero", {}},
    {"mixed", {1.9f, -1.9f, 2.7f, 0.0f, -2.7f, 3.5f, -0.5f, 1.0f, 2.5f, -3.5f, 0.5f, 1.9f, -1.0f, 3.0f, -2.0f, 0.9f}},
};

// Nothing, tails on every width, odd and even numbers of gangs, and the runner's count.
inline constexpr std::int32_t kCheckCounts[] = {-7, 0, 2, 5, 13, 14, 26, 39, 40, 87, 120, kRunnerCount};

enum class CheckFill { runner, uniform };

// The runner's fill with a head that SSE2, SSE4 and AVX sum three ways; or floats in [0.5, 2),
// on many of which a fused squared length rounds otherwise than a separately rounded one.
inline std::vector<float> check_floats(CheckFill fill, std::size_t n) {
  constexpr std::uint32_t kGeneratorState = 20261222;
  if (fill == CheckFill::uniform) return uniform_floats(n, 0.5f, 2.0f, kGeneratorState);
  std::vector<float> floats = runner_fill(n, -static_cast<std::int64_t>(kCheckSlack));
  const float head[] = {0x1p24f, 1, -0x1p24f, 1, 2, 0, 0, 0};
  std::copy(std::begin(head), std::end(head), floats.begin() + kCheckSlack);
  return floats;
}

// One line per case where `function`, a variant or the dispatcher of `kernel`, and the model of
// target t differ; none where they agree bit for bit.
template <class Fn>
std::vector<std::string> model_mismatches(const TestedKernel<Fn>& kernel, Fn function, Target t) {
  std::vector<std::string> mismatches;
  const bool fixed_run = kernel_facts(kernel.name).extent == Extent::fixed;
  for (const std::int32_t count : kCheckCounts) {
    const auto reach = static_cast<std::size_t>(fixed_run ? kRunnerCount : std::max(count, 0));
    for (const CheckFill fill : {CheckFill::runner, CheckFill::uniform}) {
      const std::vector<float> before = check_floats(fill, kCheckSlack + reach + kCheckSlack);
      for (const CheckOffsets& offsets : kCheckOffsets) {
        const KernelOutcome got = run_kernel(function, before, kCheckSlack, count, offsets.block.data());
        const KernelOutcome want = run_model(kernel, t, before, kCheckSlack, count, offsets.block.data());
        std::string mismatch = span_mismatch(got.floats, want.floats, kCheckSlack);
        if (mismatch.empty()) mismatch = record_mismatch(got.result, want.result);
        if (mismatch.empty()) continue;
        mismatches.push_back(std::string(kernel.name) + " on " + target_name(t) + ", count " + std::to_string(count) +
                             (fill == CheckFill::runner ? ", runner's fill" : ", uniform fill") + ", offsets " +
                             offsets.name + ": " + mismatch);
      }
    }
  }
  return mismatches;
}

// Every dispatcher against the model of target t.
inline std::vector<std::string> dispatcher_mismatches(Target t) {
  std::vector<std::string> mismatches;
  for_each_kernel([&](const auto& kernel) {
    const std::vector<std::string> found = model_mismatches(kernel, kernel.dispatcher, t);
    mismatches.insert(mismatches.end(), found.begin(), found.end());
  });
  return mismatches;
}

}  // namespace vorn::testing

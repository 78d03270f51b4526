// Both rescale dispatchers against the model of the target that the detected level selects.
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "dispatch/dispatch.h"
#include "tests/dispatch_check.h"
#include "tests/model.h"
#include "tests/models/rescale.h"
#include "tests/support.h"
#include "tests/targets.h"

namespace vorn::testing {
namespace {

// Readable floats around the elements, so that shifted reads next to them stay in bounds.
constexpr int kPad = 8;
constexpr std::uint32_t kGeneratorState = 20261222;

// kPad floats lie on both sides of the elements: count 14 gives 30 floats, with the first element
// at index 8.
std::vector<float> padded_random_elements(std::int32_t count) {
  return uniform_floats(static_cast<std::size_t>(count) + std::size_t{2} * kPad, -4.0f, 4.0f, kGeneratorState);
}

// Compares the whole buffer, padding included, so a store outside the elements counts as a
// mismatch too. Passing kPad as origin makes reported indices count from the first element.
bool report_if_different(const char* kernel, Target target, std::int32_t count, const std::vector<float>& actual,
                         const std::vector<float>& expected) {
  return passed(std::string(kernel) + " on " + target_name(target) + ", count " + std::to_string(count),
                span_mismatch(actual, expected, kPad));
}

}  // namespace
}  // namespace vorn::testing

bool check_rescale(vorn::Target target) {
  using namespace vorn::testing;
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const std::vector<float> zero_offsets(kOffsetBlockFloats, 0.0f);
  // Whole-float, fractional, NaN and out-of-range shifts (the last two read float 0).
  std::vector<float> shifted_offsets_block = {1.0f, -0.5f, 0.75f, -2.25f, 2.5f, -1.0f, nan, 3e9f};
  // Lanes from 8 up get no shift. A 4-lane target loads only the first four offsets, so NaN and
  // 3e9 take part from 8 lanes up.
  shifted_offsets_block.resize(kOffsetBlockFloats, 0.0f);
  const std::vector<float>& shifted_offsets = shifted_offsets_block;
  const std::int32_t gang_floats = 3 * lane_count(target);
  bool ok = true;
  // 14 is four elements and two leftover floats, which must stay as they were; gang_floats leaves
  // no tail; 2 * gang_floats + 7 adds a two-element tail and one leftover float.
  for (const std::int32_t count : {0, 3, 14, gang_floats, 2 * gang_floats + 7, 3 * 37 + 2}) {
    const std::vector<float> v = padded_random_elements(count);

    // Kernel and model both work in place, so each needs its own copy of v.
    std::vector<float> plain = v;
    std::vector<float> plain_model = v;
    vorn::aos_rescale(plain.data() + kPad, count, nullptr);
    model_aos_rescale(target, plain_model.data() + kPad, count);
    // The call stands left of &&, so a failed case does not keep later ones from being reported.
    ok = report_if_different("aos_rescale", target, count, plain, plain_model) && ok;

    // The offset is added before truncation: lane 1's first x is at position 3, and 3 - 0.5 = 2.5
    // reads float 2.
    for (const std::vector<float>* offsets : {&zero_offsets, &shifted_offsets}) {
      std::vector<float> shifted = v;
      std::vector<float> shifted_model = v;
      vorn::aos_rescale_offset(shifted.data() + kPad, count, offsets->data());
      model_aos_rescale_offset(target, shifted_model.data() + kPad, count, offsets->data());
      ok = report_if_different("aos_rescale_offset", target, count, shifted, shifted_model) && ok;
    }
  }
  return ok;
}

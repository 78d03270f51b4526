// Whole-buffer reads and writes: per-lane gather and scatter against contiguous load and store.
// Compiled once per target; lane j of the gang at base i handles index i + j.
#include "core/layout.h"
#include "gang/gang.h"
#include "kernels/kernels.h"

namespace vorn::VORN_TARGET {
namespace {

// Lane j's offset: lane_offsets[j] truncated toward zero, read once per call.
Ints load_lane_offsets(const float* lane_offsets) { return truncate_to_int(load(lane_offsets)); }

}  // namespace

void read_gather(float* values, std::int32_t count, const float* lane_offsets, Float3* result) {
  // Byte offsets of lanes from the gang's base: j + o_j floats. The base moves, the offsets stay.
  const Ints offsets = byte_offsets(add(lane_indices(), load_lane_offsets(lane_offsets)));
  Floats sum = zeros();
  for_each_gang(
      count, [&](std::int32_t i) { sum = add(sum, gather(values + i, offsets)); },
      [&](std::int32_t i, Mask active) {
        // Offsets from values itself, so that an inactive lane's cleared offset reads values[0].
        const Ints tail_offsets = add(offsets, splat_int(kFloatBytes * i));
        sum = add_masked(active, sum, gather_masked(values, tail_offsets, active));
      });
  result->x = reduce_add(sum);
  clear_upper_halves();
}

void read_vector(float* values, std::int32_t count, const float*, Float3* result) {
  Floats sum = zeros();
  for_each_gang(
      count, [&](std::int32_t i) { sum = add(sum, load(values + i)); },
      [&](std::int32_t i, Mask active) { sum = add_masked(active, sum, load_masked(values + i, active)); });
  result->x = reduce_add(sum);
  clear_upper_halves();
}

void write_scatter(float* values, std::int32_t count, const float* lane_offsets, Float3*) {
  const Ints lane_offset = load_lane_offsets(lane_offsets);
  const Floats lane_value = to_float(lane_offset);
  const Ints offsets = byte_offsets(add(lane_indices(), lane_offset));
  for_each_gang(
      count, [&](std::int32_t i) { scatter(values + i, offsets, lane_value); },
      [&](std::int32_t i, Mask active) { scatter_masked(values + i, offsets, lane_value, active); });
  clear_upper_halves();
}

void write_vector(float* values, std::int32_t count, const float* lane_offsets, Float3*) {
  const Floats lane_value = to_float(load_lane_offsets(lane_offsets));
  for_each_gang(
      count, [&](std::int32_t i) { store(values + i, lane_value); },
      [&](std::int32_t i, Mask active) { store_masked(values + i, lane_value, active); });
  clear_upper_halves();
}

}  // namespace vorn::VORN_TARGET

// In-place rescaling of interleaved three-float elements: each component divided by a sum of
// three squares. Compiled once per target; lane j of the gang at element g0 handles element g0 + j.
// Quotients are written lane by lane, all x, then all y, then all z, and every numerator is
// read again after the previous component's stores: no vector store ever writes a result.
#include "gang/gang.h"
#include "kernels/kernels.h"

namespace vorn::VORN_TARGET {
namespace {

constexpr std::int32_t kComponents = 3;
constexpr std::int32_t kFloatBytes = sizeof(float);
constexpr std::int32_t kElementBytes = kComponents * kFloatBytes;

// Byte offsets of component k of the gang's elements from the gang's block.
Ints own_offsets(std::int32_t k) { return lane_ramp(k * kFloatBytes, kElementBytes); }

// Float positions of the tail gang's elements: 3 * (base + j).
Ints tail_positions(std::int32_t base) { return mul_lo(add(splat_int(base), lane_indices()), splat_int(kComponents)); }

Ints component_offsets(Ints element_offsets, std::int32_t k) {
  return add(element_offsets, splat_int(k * kFloatBytes));
}

// Rescales components from_k.. of a full gang; component k's numerators come from the block.
void store_full_quotients(float* block, Floats s, std::int32_t from_k) {
  for (std::int32_t k = from_k; k < kComponents; ++k) {
    scatter(block, own_offsets(k), div(load_component(block, k), s));
  }
}

// Rescales components from_k.. of the tail gang's active lanes.
void store_tail_quotients(float* values, Ints element_offsets, Floats s, Mask active, std::int32_t from_k) {
  for (std::int32_t k = from_k; k < kComponents; ++k) {
    const Ints offsets = component_offsets(element_offsets, k);
    scatter_masked(values, offsets, div(gather_masked(values, offsets, active), s), active);
  }
}

// Byte offset of the sum input for float position q: trunc(float(q) + o); a NaN or
// out-of-range sum truncates to INT32_MIN, which the 32-bit shift turns into byte 0.
Ints shifted_offsets(Ints positions, Floats lane_offsets) {
  return byte_offsets(truncate_to_int(add(to_float(positions), lane_offsets)));
}

// Sum input k of the full gang at g0, at positions 3*g0 + {k, k + 3, ...} shifted by the offsets.
Floats full_sum_input(const float* values, std::int32_t g0, std::int32_t k, Floats lane_offsets) {
  const Ints positions = add(splat_int(kComponents * g0), lane_ramp(k, kComponents));
  return gather(values, shifted_offsets(positions, lane_offsets));
}

Floats tail_sum_input(const float* values, Ints positions, std::int32_t k, Floats lane_offsets, Mask active) {
  return gather_masked(values, shifted_offsets(add(positions, splat_int(k)), lane_offsets), active);
}

}  // namespace

void aos_rescale_offset(float* values, std::int32_t count, const float* lane_offsets) {
  const Floats o = load(lane_offsets);
  for_each_gang(
      count / kComponents,
      [&](std::int32_t g0) {
        const Floats s = squared_length(full_sum_input(values, g0, 0, o), full_sum_input(values, g0, 1, o),
                                        full_sum_input(values, g0, 2, o));
        store_full_quotients(values + kComponents * g0, s, 0);
      },
      [&](std::int32_t base, Mask active) {
        const Ints positions = tail_positions(base);
        const Floats s = squared_length(tail_sum_input(values, positions, 0, o, active),
                                        tail_sum_input(values, positions, 1, o, active),
                                        tail_sum_input(values, positions, 2, o, active));
        store_tail_quotients(values, byte_offsets(positions), s, active, 0);
      });
  clear_upper_halves();
}

void aos_rescale(float* values, std::int32_t count, const void*) {
  for_each_gang(
      count / kComponents,
      [&](std::int32_t g0) {
        float* block = values + kComponents * g0;
        const Xyz v = load_xyz(block);
        const Floats s = squared_length(v.x, v.y, v.z);
        scatter(block, own_offsets(0), div(v.x, s));
        store_full_quotients(block, s, 1);
      },
      [&](std::int32_t base, Mask active) {
        const Ints elements = byte_offsets(tail_positions(base));
        const Floats x = gather_masked(values, elements, active);
        const Floats s = squared_length(x, gather_masked(values, component_offsets(elements, 1), active),
                                        gather_masked(values, component_offsets(elements, 2), active));
        scatter_masked(values, elements, div(x, s), active);
        store_tail_quotients(values, elements, s, active, 1);
      });
  clear_upper_halves();
}

}  // namespace vorn::VORN_TARGET

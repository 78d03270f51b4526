// In-place rescaling of interleaved three-float elements: each component divided by a sum of
// three squares. Compiled once per target; lane j of the gang at element g0 handles element g0 + j.
// Quotients are written lane by lane, all x, then all y, then all z, and every numerator is
// read again after the previous component's stores: no vector store ever writes a result.
#include "core/layout.h"
#include "gang/gang.h"
#include "kernels/kernels.h"

namespace vorn::VORN_TARGET {
namespace {

// Byte offsets of component k of the gang's elements from the gang's block.
Ints own_offsets(std::int32_t k) { return lane_ramp(k * kFloatBytes, kElementBytes); }

// Float positions of the tail gang's elements: 3 * (base + j).
Ints tail_positions(std::int32_t base) {
  return mul_lo(add(splat_int(base), lane_indices()), splat_int(kElementFloats));
}

Ints component_offsets(Ints element_offsets, std::int32_t k) {
  return add(element_offsets, splat_int(k * kFloatBytes));
}

// Component k's quotients of a full gang, stored lane by lane at the elements' own positions.
void store_quotients(float* block, std::int32_t k, Floats numerators, Floats s) {
  scatter(block, own_offsets(k), div(numerators, s));
}

// Component k of the tail gang's elements; inactive lanes read float 0 or nothing.
Floats tail_component(const float* values, Ints element_offsets, std::int32_t k, Mask active) {
  return gather_masked(values, component_offsets(element_offsets, k), active);
}

void store_tail_quotients(float* values, Ints element_offsets, std::int32_t k, Floats numerators, Floats s,
                          Mask active) {
  scatter_masked(values, component_offsets(element_offsets, k), div(numerators, s), active);
}

// Byte offset of the sum input for float position q: trunc(float(q) + o); a NaN or
// out-of-range sum truncates to INT32_MIN, which the 32-bit shift turns into byte 0.
Ints shifted_offsets(Ints positions, Floats lane_offsets) {
  return byte_offsets(truncate_to_int(add(to_float(positions), lane_offsets)));
}

// Sum input k of the full gang at g0, at positions 3*g0 + {k, k + 3, ...} shifted by the offsets.
Floats full_sum_input(const float* values, std::int32_t g0, std::int32_t k, Floats lane_offsets) {
  const Ints positions = add(splat_int(kElementFloats * g0), lane_ramp(k, kElementFloats));
  return gather(values, shifted_offsets(positions, lane_offsets));
}

Floats tail_sum_input(const float* values, Ints positions, std::int32_t k, Floats lane_offsets, Mask active) {
  return gather_masked(values, shifted_offsets(add(positions, splat_int(k)), lane_offsets), active);
}

}  // namespace

// flatten: everything below is inlined, so the loops make no calls and each k folds into
// constant offsets.
[[gnu::flatten]] void aos_rescale_offset(float* values, std::int32_t count, const float* lane_offsets) {
  const Floats o = load(lane_offsets);
  for_each_gang(
      count / kElementFloats,
      [&](std::int32_t g0) {
        const Floats s = squared_length(full_sum_input(values, g0, 0, o), full_sum_input(values, g0, 1, o),
                                        full_sum_input(values, g0, 2, o));
        // NOLINTNEXTLINE(bugprone-implicit-widening-of-multiplication-result): indices stay below 2^29
        float* block = values + kElementFloats * g0;
        store_quotients(block, 0, load_component(block, 0), s);
        store_quotients(block, 1, load_component(block, 1), s);
        store_quotients(block, 2, load_component(block, 2), s);
      },
      [&](std::int32_t base, Mask active) {
        const Ints positions = tail_positions(base);
        const Floats s = squared_length(tail_sum_input(values, positions, 0, o, active),
                                        tail_sum_input(values, positions, 1, o, active),
                                        tail_sum_input(values, positions, 2, o, active));
        const Ints elements = byte_offsets(positions);
        store_tail_quotients(values, elements, 0, tail_component(values, elements, 0, active), s, active);
        store_tail_quotients(values, elements, 1, tail_component(values, elements, 1, active), s, active);
        store_tail_quotients(values, elements, 2, tail_component(values, elements, 2, active), s, active);
      });
  clear_upper_halves();
}

[[gnu::flatten]] void aos_rescale(float* values, std::int32_t count, const void*) {
  for_each_gang(
      count / kElementFloats,
      [&](std::int32_t g0) {
        // NOLINTNEXTLINE(bugprone-implicit-widening-of-multiplication-result): indices stay below 2^29
        float* block = values + kElementFloats * g0;
        const Xyz v = load_xyz(block);
        const Floats s = squared_length(v.x, v.y, v.z);
        store_quotients(block, 0, v.x, s);
        store_quotients(block, 1, load_component(block, 1), s);
        store_quotients(block, 2, load_component(block, 2), s);
      },
      [&](std::int32_t base, Mask active) {
        const Ints elements = byte_offsets(tail_positions(base));
        const Floats x = tail_component(values, elements, 0, active);
        const Floats s = squared_length(x, tail_component(values, elements, 1, active),
                                        tail_component(values, elements, 2, active));
        store_tail_quotients(values, elements, 0, x, s, active);
        store_tail_quotients(values, elements, 1, tail_component(values, elements, 1, active), s, active);
        store_tail_quotients(values, elements, 2, tail_component(values, elements, 2, active), s, active);
      });
  clear_upper_halves();
}

}  // namespace vorn::VORN_TARGET

// Component sums of interleaved three-float elements (x0 y0 z0 x1 ...), three ways of loading
// them: contiguous loads and a shuffle network, contiguous loads and deinterleave3 over a fixed
// run, and per-lane loads at lane offsets. Compiled once per target; lane j of the gang that
// starts at element i handles element i + j.
#include "core/layout.h"
#include "gang/gang.h"
#include "kernels/kernels.h"

namespace vorn::VORN_TARGET {
namespace {

inline void accumulate(Xyz& sum, const Xyz& v) {
  sum.x = add(sum.x, v.x);
  sum.y = add(sum.y, v.y);
  sum.z = add(sum.z, v.z);
}

inline void accumulate_masked(Xyz& sum, Mask active, const Xyz& v) {
  sum.x = add_masked(active, sum.x, v.x);
  sum.y = add_masked(active, sum.y, v.y);
  sum.z = add_masked(active, sum.z, v.z);
}

inline void write_totals(const Xyz& sum, Float3* result) {
  result->x = reduce_add(sum.x);
  result->y = reduce_add(sum.y);
  result->z = reduce_add(sum.z);
}

// Lane j's element starts 3j floats into the gang's run.
inline Ints lane_element_starts() { return lane_ramp(0, kElementFloats); }

// x, y and z of lane j at run + lane_bytes_j, + 4 and + 8. The component step rides on the base
// pointer, so one offset vector (its lanes extracted once, outside the loop) serves all three.
inline Xyz gather_xyz(const float* run, Ints lane_bytes) {
  return {gather(run, lane_bytes), gather(run + 1, lane_bytes), gather(run + 2, lane_bytes)};
}

// Tail gang: offsets from values itself, so that an inactive lane's cleared offset, component
// step included, reads float 0 on the emulated gathers. Forced inline: out of line, the AVX
// form would return to its kernel with the upper halves dirty, outside the kernel's one exit.
[[gnu::always_inline]] inline Xyz gather_xyz_masked(const float* values, Ints float_positions, Mask active) {
  const Ints x_bytes = byte_offsets(float_positions);
  return {gather_masked(values, x_bytes, active),
          gather_masked(values, add(x_bytes, splat_int(kFloatBytes)), active),
          gather_masked(values, add(x_bytes, splat_int(2 * kFloatBytes)), active)};
}

// Float position 3(s + j) of lane j's element in the tail gang at s.
inline Ints tail_element_starts(std::int32_t s) { return lane_ramp(kElementFloats * s, kElementFloats); }

}  // namespace

void aos_sum_coalesced(float* values, std::int32_t count, const float*, Float3* result) {
  Xyz sum{zeros(), zeros(), zeros()};
  for_each_gang<kGatherGangsPerStep>(
      count / kElementFloats,
      // NOLINTNEXTLINE(bugprone-implicit-widening-of-multiplication-result): indices stay below 2^29
      [&](std::int32_t i) { accumulate(sum, load_xyz(values + kElementFloats * i)); },
      [&](std::int32_t s, Mask active) {
        accumulate_masked(sum, active, gather_xyz_masked(values, tail_element_starts(s), active));
      });
  write_totals(sum, result);
  clear_upper_halves();
}

// Always the first 65,536 elements, whatever count says: a fixed trip count and no tail.
void aos_sum_swizzle(float* values, std::int32_t, const float*, Float3* result) {
  Xyz sum{zeros(), zeros(), zeros()};
  for (std::int32_t i = 0; i < kSwizzleElements; i += kLanes) {
    // NOLINTNEXTLINE(bugprone-implicit-widening-of-multiplication-result): indices stay below 2^29
    accumulate(sum, load_xyz_swizzled(values + kElementFloats * i));
  }
  write_totals(sum, result);
  clear_upper_halves();
}

// Lane j reads element e's floats at 3e + off_j + 0, 1, 2, off_j = lane_offsets[j] truncated.
void aos_sum_offset(float* values, std::int32_t count, const float* lane_offsets, Float3* result) {
  const Ints lane_offset = truncate_to_int(load(lane_offsets));
  const Ints lane_bytes = byte_offsets(add(lane_element_starts(), lane_offset));
  Xyz sum{zeros(), zeros(), zeros()};
  for_each_gang<kGatherGangsPerStep>(
      count / kElementFloats,
      // NOLINTNEXTLINE(bugprone-implicit-widening-of-multiplication-result): indices stay below 2^29
      [&](std::int32_t i) { accumulate(sum, gather_xyz(values + kElementFloats * i, lane_bytes)); },
      [&](std::int32_t s, Mask active) {
        const Ints positions = add(tail_element_starts(s), lane_offset);
        accumulate_masked(sum, active, gather_xyz_masked(values, positions, active));
      });
  write_totals(sum, result);
  clear_upper_halves();
}

}  // namespace vorn::VORN_TARGET

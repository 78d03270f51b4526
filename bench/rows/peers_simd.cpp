// std::experimental::simd from GCC's library, written the way its documentation suggests:
// fixed_size_simd<float, 8> values, copy_from / copy_to for contiguous data, the generator
// constructor where lanes fetch from their own addresses.
#include <experimental/simd>

#include "bench/rows/peers.h"

namespace vorn::peers::stdsimd {
namespace {

namespace stdx = std::experimental;

// reduce() names eight lanes one by one, so this number cannot change alone. The callers'
// lane_offsets must also point to eight readable floats, since load_offsets takes a full vector
// whatever the count is.
constexpr std::int32_t kLanes = 8;
using Floats = stdx::fixed_size_simd<float, kLanes>;
using Ints = stdx::fixed_size_simd<std::int32_t, kLanes>;

// The AVX2 order; stdx::reduce promises no order, so the lanes are added by hand.
float reduce(const Floats& l) { return ((l[0] + l[1]) + (l[2] + l[3])) + ((l[4] + l[5]) + (l[6] + l[7])); }

// The division truncates before the multiplication: 19 gives 16, leaving a tail of 3, and 7 gives
// 0, so the full-gang loop is skipped.
std::int32_t full_gangs_end(std::int32_t n) { return n / kLanes * kLanes; }

Ints load_offsets(const float* lane_offsets) {
  // The conversion drops any fraction, and element_aligned asks for no more than a float's own
  // alignment.
  return stdx::static_simd_cast<Ints>(Floats(lane_offsets, stdx::element_aligned));
}

// Lanes below `active` read from fetch(j); the others hold +0.0 and are masked off by the caller.
template <class Fetch>
Floats load_active(std::int32_t active, Fetch&& fetch) {
  // The test comes before the fetch, so an inactive lane never touches its address: with active 3,
  // only lanes 0 to 2 read and nothing beyond the array's end is loaded.
  return Floats([&](auto j) { return static_cast<std::int32_t>(j) < active ? fetch(j) : 0.0f; });
}

stdx::simd_mask<float, stdx::simd_abi::fixed_size<kLanes>> lanes_below(std::int32_t active) {
  // Lane numbers 0 to 7 are exact as floats, so active 3 sets lanes 0, 1 and 2 alone.
  return Floats([](auto j) { return static_cast<float>(j); }) < static_cast<float>(active);
}

}  // namespace

void read_vector(float* values, std::int32_t count, const float*, Float3* result) {
  Floats acc = 0.0f;
  const std::int32_t n_full = full_gangs_end(count);
  std::int32_t i = 0;
  for (; i < n_full; i += kLanes) acc += Floats(values + i, stdx::element_aligned);
  if (i < count) {
    // With count 19 the loop stops at i = 16, and this reads values[16] to values[18].
    const Floats tail = load_active(count - i, [&](auto j) { return values[i + j]; });
    stdx::where(lanes_below(count - i), acc) += tail;
  }
  result->x = reduce(acc);
}

void read_gather(float* values, std::int32_t count, const float* lane_offsets, Float3* result) {
  const Ints offsets = load_offsets(lane_offsets);
  Floats acc = 0.0f;
  const std::int32_t n_full = full_gangs_end(count);
  std::int32_t i = 0;
  // Each lane keeps its one offset for the whole loop, so the caller must choose offsets that keep
  // i + j + offsets[j] inside the array.
  for (; i < n_full; i += kLanes) acc += Floats([&](auto j) { return values[i + j + offsets[j]]; });
  if (i < count) {
    const Floats tail = load_active(count - i, [&](auto j) { return values[i + j + offsets[j]]; });
    stdx::where(lanes_below(count - i), acc) += tail;
  }
  result->x = reduce(acc);
}

void write_vector(float* values, std::int32_t count, const float* lane_offsets, Float3*) {
  // Going through integers makes the stored values whole numbers: an offset of 2.7 is written as
  // 2.0.
  const Floats lane_value = stdx::static_simd_cast<Floats>(load_offsets(lane_offsets));
  const std::int32_t n_full = full_gangs_end(count);
  std::int32_t i = 0;
  for (; i < n_full; i += kLanes) lane_value.copy_to(values + i, stdx::element_aligned);
  // The tail is written float by float, because a whole copy_to here would store past count.
  for (std::int32_t j = 0; i + j < count; ++j) values[i + j] = lane_value[j];
}

void write_scatter(float* values, std::int32_t count, const float* lane_offsets, Float3*) {
  const Ints offsets = load_offsets(lane_offsets);
  const Floats lane_value = stdx::static_simd_cast<Floats>(offsets);
  const std::int32_t n_full = full_gangs_end(count);
  std::int32_t i = 0;
  for (; i < n_full; i += kLanes) {
    // Lanes store in ascending order, so where two hit one address the higher lane's value stays:
    // offsets 1 and 0 in lanes 0 and 1 both reach i + 1, which keeps 0.
    for (std::int32_t j = 0; j < kLanes; ++j) values[i + j + offsets[j]] = lane_value[j];
  }
  for (std::int32_t j = 0; i + j < count; ++j) values[i + j + offsets[j]] = lane_value[j];
}

// The offsets stay below count, an int32 of floats, as a user's plain loop would write them.
// NOLINTBEGIN(bugprone-implicit-widening-of-multiplication-result)
void aos_sum_coalesced(float* values, std::int32_t count, const float*, Float3* result) {
  Floats x = 0.0f, y = 0.0f, z = 0.0f;
  // From here on n and i count Float3 elements, not floats: count 32 gives n = 10, and the last
  // two floats are not read.
  const std::int32_t n = count / 3;
  const std::int32_t n_full = full_gangs_end(n);
  std::int32_t i = 0;
  for (; i < n_full; i += kLanes) {
    const float* gang = values + 3 * i;
    x += Floats([&](auto j) { return gang[3 * j]; });
    y += Floats([&](auto j) { return gang[3 * j + 1]; });
    z += Floats([&](auto j) { return gang[3 * j + 2]; });
  }
  if (i < n) {
    const float* gang = values + 3 * i;
    // With n = 10 the loop ends at i = 8, so two lanes are active and gang starts at float 24.
    const auto active = lanes_below(n - i);
    stdx::where(active, x) += load_active(n - i, [&](auto j) { return gang[3 * j]; });
    stdx::where(active, y) += load_active(n - i, [&](auto j) { return gang[3 * j + 1]; });
    stdx::where(active, z) += load_active(n - i, [&](auto j) { return gang[3 * j + 2]; });
  }
  result->x = reduce(x);
  result->y = reduce(y);
  result->z = reduce(z);
}

void soa_sum(float* values, std::int32_t count, const float*, Float3* result) {
  Floats x = 0.0f, y = 0.0f, z = 0.0f;
  if (count >= 3) {
    const std::int32_t m = count / 3;
    for (std::int32_t i = 0; i < m; i += kLanes) {
      // A block is eight x, then eight y, then eight z, 24 floats in all: i = 8 starts at float
      // 24, with y at 32 and z at 40.
      const float* block = values + 3 * i;
      x += Floats(block, stdx::element_aligned);
      y += Floats(block + kLanes, stdx::element_aligned);
      z += Floats(block + 2 * kLanes, stdx::element_aligned);
    }
  }
  result->x = reduce(x);
  result->y = reduce(y);
  result->z = reduce(z);
}
// NOLINTEND(bugprone-implicit-widening-of-multiplication-result)

}  // namespace vorn::peers::stdsimd

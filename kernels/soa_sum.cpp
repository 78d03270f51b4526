// Sums of the x, y and z components in the blocked layout: blocks of 24 floats holding the x, y
// and z components of eight vectors as three groups of eight. Compiled once per target.
#include "core/layout.h"
#include "gang/gang.h"
#include "kernels/kernels.h"

namespace vorn::VORN_TARGET {
namespace {

// One component group is two gangs in a row on the 4-lane targets, one gang on the 8-lane ones
// (the 16-lane target sums pairs of blocks instead).
constexpr std::int32_t kGangsPerGroup = kBlockVectors / kLanes;

struct Accumulators {
  Floats x = zeros(), y = zeros(), z = zeros();
};

// Every gang of the group into the same accumulator, first gang first.
void add_group(Floats& acc, const float* group) {
  // NOLINTNEXTLINE(bugprone-implicit-widening-of-multiplication-result): at most 4
  for (std::int32_t gang = 0; gang < kGangsPerGroup; ++gang) acc = add(acc, load(group + gang * kLanes));
}

void add_block(Accumulators& acc, const float* block) {
  add_group(acc.x, block);
  add_group(acc.y, block + kBlockVectors);
  // NOLINTNEXTLINE(bugprone-implicit-widening-of-multiplication-result): a constant, 16
  add_group(acc.z, block + 2 * kBlockVectors);
}

// Whole blocks only: the block holding vector m - 1 is added in full, with no tail gang and no
// mask. A count below 3 makes m <= 0, so nothing is read.
void sum_whole_blocks(const float* values, std::int32_t count, Float3* result) {
  const std::int32_t m = count / kElementFloats;
  Accumulators acc;
  const float* block = values;
  for (std::int32_t i = 0; i < m; i += kBlockVectors, block += kBlockFloats) add_block(acc, block);
  result->x = reduce_add(acc.x);
  result->y = reduce_add(acc.y);
  result->z = reduce_add(acc.z);
  clear_upper_halves();
}

// A gang wider than a group spans two blocks: three gangs hold (x y), (z x') and (y' z') as they
// are loaded and are summed so, then the halves are paired up, lane j of each component holding
// vector 16p + j. A pair runs while its second block holds a vector; a last odd block is the
// first gang and the z half of the second. A template, so that only the 16-lane target, the one
// that instantiates it, compiles its half moves.
template <class Vector>
void sum_block_pairs(const float* values, std::int32_t count, Float3* result) {
  constexpr std::int32_t kPairVectors = 2 * kBlockVectors;
  const std::int32_t m = count / kElementFloats;
  Vector xy = zeros(), zx = zeros(), yz = zeros();
  const float* pair = values;
  std::int32_t i = 0;
  // NOLINTNEXTLINE(bugprone-implicit-widening-of-multiplication-result): a constant, 48
  for (; i < m - kBlockVectors; i += kPairVectors, pair += 2 * kBlockFloats) {
    xy = add(xy, load(pair));
    zx = add(zx, load(pair + kLanes));
    // NOLINTNEXTLINE(bugprone-implicit-widening-of-multiplication-result): a constant, 32
    yz = add(yz, load(pair + 2 * kLanes));
  }
  if (i < m) {
    const Mask z_half = tail_mask(0, kBlockVectors);
    xy = add(xy, load(pair));
    zx = add_masked(z_half, zx, load_masked(pair + kLanes, z_half));
  }
  result->x = reduce_add(join(low_half(xy), high_half(zx)));
  result->y = reduce_add(join(high_half(xy), low_half(yz)));
  result->z = reduce_add(join(low_half(zx), high_half(yz)));
  clear_upper_halves();
}

// The walk of this target's gang width.
void sum_blocks(const float* values, std::int32_t count, Float3* result) {
  if constexpr (kLanes > kBlockVectors) {
    sum_block_pairs<Floats>(values, count, result);
  } else {
    sum_whole_blocks(values, count, result);
  }
}

}  // namespace

void soa_sum(float* values, std::int32_t count, const float*, Float3* result) {
  sum_blocks(values, count, result);
}

// Every lane is active in an entry form, so reading the groups in full whatever the mask is
// exactly what soa_sum reads.
void varying_sum(float* values, std::int32_t count, const float*, Float3* result) {
  sum_blocks(values, count, result);
}

}  // namespace vorn::VORN_TARGET

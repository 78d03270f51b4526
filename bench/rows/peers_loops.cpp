// Plain C++ over lane arrays: the vectoriser is expected to keep each float[8] in one ymm
// register. No intrinsics and no fast-math, so this is what a careful user gets from GCC.
#include "bench/rows/peers.h"

namespace vorn::peers::loops {
namespace {

constexpr std::int32_t kLanes = 8;

using Lanes = float[kLanes];

// The AVX2 order: pairs, then quads, then the two halves.
float reduce(const Lanes& l) { return ((l[0] + l[1]) + (l[2] + l[3])) + ((l[4] + l[5]) + (l[6] + l[7])); }

std::int32_t full_gangs_end(std::int32_t n) { return n / kLanes * kLanes; }

// Lane j's offset, truncated toward zero like cvttps2dq for every value inside the contract.
void load_offsets(const float* lane_offsets, std::int32_t (&offsets)[kLanes]) {
  for (std::int32_t j = 0; j < kLanes; ++j) offsets[j] = static_cast<std::int32_t>(lane_offsets[j]);
}

}  // namespace

void read_vector(float* values, std::int32_t count, const float*, Float3* result) {
  Lanes acc = {};
  const std::int32_t n_full = full_gangs_end(count);
  std::int32_t i = 0;
  for (; i < n_full; i += kLanes) {
    for (std::int32_t j = 0; j < kLanes; ++j) acc[j] += values[i + j];
  }
  for (std::int32_t j = 0; i + j < count; ++j) acc[j] += values[i + j];
  result->x = reduce(acc);
}

void read_gather(float* values, std::int32_t count, const float* lane_offsets, Float3* result) {
  std::int32_t offsets[kLanes];
  load_offsets(lane_offsets, offsets);
  Lanes acc = {};
  const std::int32_t n_full = full_gangs_end(count);
  std::int32_t i = 0;
  for (; i < n_full; i += kLanes) {
    for (std::int32_t j = 0; j < kLanes; ++j) acc[j] += values[i + j + offsets[j]];
  }
  for (std::int32_t j = 0; i + j < count; ++j) acc[j] += values[i + j + offsets[j]];
  result->x = reduce(acc);
}

void write_vector(float* values, std::int32_t count, const float* lane_offsets, Float3*) {
  std::int32_t offsets[kLanes];
  load_offsets(lane_offsets, offsets);
  Lanes lane_value;
  for (std::int32_t j = 0; j < kLanes; ++j) lane_value[j] = static_cast<float>(offsets[j]);
  const std::int32_t n_full = full_gangs_end(count);
  std::int32_t i = 0;
  for (; i < n_full; i += kLanes) {
    for (std::int32_t j = 0; j < kLanes; ++j) values[i + j] = lane_value[j];
  }
  for (std::int32_t j = 0; i + j < count; ++j) values[i + j] = lane_value[j];
}

void write_scatter(float* values, std::int32_t count, const float* lane_offsets, Float3*) {
  std::int32_t offsets[kLanes];
  load_offsets(lane_offsets, offsets);
  Lanes lane_value;
  for (std::int32_t j = 0; j < kLanes; ++j) lane_value[j] = static_cast<float>(offsets[j]);
  const std::int32_t n_full = full_gangs_end(count);
  std::int32_t i = 0;
  for (; i < n_full; i += kLanes) {
    for (std::int32_t j = 0; j < kLanes; ++j) values[i + j + offsets[j]] = lane_value[j];
  }
  for (std::int32_t j = 0; i + j < count; ++j) values[i + j + offsets[j]] = lane_value[j];
}

// The offsets stay below count, an int32 of floats, as a user's plain loop would write them.
// NOLINTBEGIN(bugprone-implicit-widening-of-multiplication-result)
void aos_sum_coalesced(float* values, std::int32_t count, const float*, Float3* result) {
  Lanes x = {}, y = {}, z = {};
  const std::int32_t n = count / 3;
  const std::int32_t n_full = full_gangs_end(n);
  std::int32_t i = 0;
  for (; i < n_full; i += kLanes) {
    for (std::int32_t j = 0; j < kLanes; ++j) {
      const float* element = values + 3 * (i + j);
      x[j] += element[0];
      y[j] += element[1];
      z[j] += element[2];
    }
  }
  for (std::int32_t j = 0; i + j < n; ++j) {
    const float* element = values + 3 * (i + j);
    x[j] += element[0];
    y[j] += element[1];
    z[j] += element[2];
  }
  result->x = reduce(x);
  result->y = reduce(y);
  result->z = reduce(z);
}

void soa_sum(float* values, std::int32_t count, const float*, Float3* result) {
  Lanes x = {}, y = {}, z = {};
  if (count >= 3) {
    const std::int32_t m = count / 3;
    for (std::int32_t i = 0; i < m; i += kLanes) {
      const float* block = values + 3 * i;  // x, y and z groups of eight floats
      for (std::int32_t j = 0; j < kLanes; ++j) {
        x[j] += block[j];
        y[j] += block[kLanes + j];
        z[j] += block[2 * kLanes + j];
      }
    }
  }
  result->x = reduce(x);
  result->y = reduce(y);
  result->z = reduce(z);
}
// NOLINTEND(bugprone-implicit-widening-of-multiplication-result)

}  // namespace vorn::peers::loops

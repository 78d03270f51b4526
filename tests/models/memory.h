#pragma once
// Scalar model of what each target's memory kernels must produce: lane j of the gang at base i
// handles index i + j, lanes whose index reaches `count` do nothing, every lane keeps its own
// accumulator, and the lanes are reduced in the target's order. Plain scalar code.

#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "dispatch/dispatch.h"
#include "tests/model.h"
#include "tests/support.h"
#include "tests/targets.h"

namespace vorn::testing {

using LaneInts = std::array<std::int32_t, kMaxLanes>;

// Lane j's offset: lane_offsets[j] truncated toward zero; only the first W floats count.
inline LaneInts model_lane_offsets(Target t, const float* lane_offsets) {
  LaneInts offsets{};
  for (int j = 0; j < lane_count(t); ++j) offsets[j] = truncate_like_cvtt(lane_offsets[j]);
  return offsets;
}

// Lane j of the gang at base i fetches values[i + j + offsets[j]].
inline float model_read(Target t, const float* values, std::int32_t count, const LaneInts& offsets) {
  const int lanes = lane_count(t);
  std::array<float, kMaxLanes> acc{};
  for (std::int32_t base = 0; base < count; base += lanes) {
    for (int j = 0; j < lanes && base + j < count; ++j) acc[j] += values[base + j + offsets[j]];
  }
  return reduce_lanes(t, acc.data());
}

inline float model_read_gather(Target t, const float* values, std::int32_t count, const float* lane_offsets) {
  return model_read(t, values, count, model_lane_offsets(t, lane_offsets));
}

inline float model_read_vector(Target t, const float* values, std::int32_t count) {
  return model_read(t, values, count, LaneInts{});
}

// Stores in ascending lane order, gang after gang: where two stores meet, the later one stays.
inline void model_write_scatter(Target t, float* values, std::int32_t count, const float* lane_offsets) {
  const int lanes = lane_count(t);
  const LaneInts offsets = model_lane_offsets(t, lane_offsets);
  for (std::int32_t base = 0; base < count; base += lanes) {
    for (int j = 0; j < lanes && base + j < count; ++j) {
      values[base + j + offsets[j]] = static_cast<float>(offsets[j]);
    }
  }
}

inline void model_write_vector(Target t, float* values, std::int32_t count, const float* lane_offsets) {
  const int lanes = lane_count(t);
  const LaneInts offsets = model_lane_offsets(t, lane_offsets);
  for (std::int32_t k = 0; k < count; ++k) values[k] = static_cast<float>(offsets[k % lanes]);
}

enum class MemoryKernel { read_gather, read_vector, write_scatter, write_vector };

inline constexpr std::array<MemoryKernel, 4> kMemoryKernels = {MemoryKernel::read_gather, MemoryKernel::read_vector,
                                                               MemoryKernel::write_scatter, MemoryKernel::write_vector};

inline const char* kernel_name(MemoryKernel k) {
  switch (k) {
    case MemoryKernel::read_gather: return "read_gather";
    case MemoryKernel::read_vector: return "read_vector";
    case MemoryKernel::write_scatter: return "write_scatter";
    case MemoryKernel::write_vector: return "write_vector";
  }
  return "?";
}

// The model's outcome of run_kernel's call; the record starts as kUnwritten.
inline KernelOutcome run_model(MemoryKernel k, Target t, std::vector<float> floats, std::size_t base,
                               std::int32_t count, const float* lane_offsets) {
  KernelOutcome out{std::move(floats), kUnwritten};
  float* values = out.floats.data() + base;
  switch (k) {
    case MemoryKernel::read_gather: out.result.x = model_read_gather(t, values, count, lane_offsets); break;
    case MemoryKernel::read_vector: out.result.x = model_read_vector(t, values, count); break;
    case MemoryKernel::write_scatter: model_write_scatter(t, values, count, lane_offsets); break;
    case MemoryKernel::write_vector: model_write_vector(t, values, count, lane_offsets); break;
  }
  return out;
}

}  // namespace vorn::testing

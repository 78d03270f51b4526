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

// What the result record holds before a call; a read kernel replaces x only, a write kernel nothing.
inline constexpr Float3 kResultSentinel = {-1234.5f, 6789.25f, -0.125f};

// Everything a kernel call can change: the floats around its base pointer and the result record.
struct MemoryOutcome {
  std::vector<float> floats;
  Float3 result;
};

// The kernel's base pointer is floats.data() + base, so accesses below it stay inside the vector.
inline MemoryOutcome run_kernel(KernelFn kernel, std::vector<float> floats, std::size_t base, std::int32_t count,
                                const float* lane_offsets) {
  MemoryOutcome out{std::move(floats), kResultSentinel};
  kernel(out.floats.data() + base, count, lane_offsets, &out.result);
  return out;
}

inline MemoryOutcome run_model(MemoryKernel k, Target t, std::vector<float> floats, std::size_t base,
                               std::int32_t count, const float* lane_offsets) {
  MemoryOutcome out{std::move(floats), kResultSentinel};
  float* values = out.floats.data() + base;
  switch (k) {
    case MemoryKernel::read_gather: out.result.x = model_read_gather(t, values, count, lane_offsets); break;
    case MemoryKernel::read_vector: out.result.x = model_read_vector(t, values, count); break;
    case MemoryKernel::write_scatter: model_write_scatter(t, values, count, lane_offsets); break;
    case MemoryKernel::write_vector: model_write_vector(t, values, count, lane_offsets); break;
  }
  return out;
}

// Index of the first float whose bits differ, or -1 if the buffers match bit for bit.
inline std::ptrdiff_t first_mismatch(const std::vector<float>& got, const std::vector<float>& want) {
  for (std::size_t k = 0; k < want.size(); ++k) {
    if (bits_of(got[k]) != bits_of(want[k])) return static_cast<std::ptrdiff_t>(k);
  }
  return -1;
}

}  // namespace vorn::testing

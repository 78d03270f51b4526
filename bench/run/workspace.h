#pragma once
// What one thread times its rows on: a buffer of its own, which it touched first, the zero lane
// offsets, a result record and the calibration loops' scratch.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>

#include "bench/loops/calibration_loops.h"
#include "bench/host/host.h"
#include "bench/measure/repetition.h"
#include "bench/rows/rows.h"
#include "harness/runner.h"
#include "core/types.h"

namespace vorn::bench {

// A buffer that could not be allocated, and how many bytes it asked for.
class AllocationFailure : public std::bad_alloc {
 public:
  explicit AllocationFailure(std::size_t bytes) : bytes_(bytes) {}
  std::size_t bytes() const { return bytes_; }

 private:
  std::size_t bytes_;
};

struct FreeDeleter {
  void operator()(void* p) const;
};
using AlignedBuffer = std::unique_ptr<char, FreeDeleter>;

// `bytes` (a multiple of kBufferAlignment) on a line of their own, zeroed by the calling thread so
// that it touches them first. Throws AllocationFailure.
AlignedBuffer first_touched_buffer(std::size_t bytes);

// A thread's view of its workspace, as the timed calls and the probes use it.
struct Workspace {
  float* values;
  const float* lane_offsets;
  Float3* result;
  char* scratch;
};

// The calibration's streams load whole aligned vectors: they start on the line that holds the
// buffers' start, which lies inside the buffer whatever the offset.
char* stream_start(float* values);

// A workspace and what it holds, allocated and first touched by the thread that makes it.
class OwnWorkspace {
 public:
  // Throws AllocationFailure.
  explicit OwnWorkspace(const Host& host);
  Workspace view() { return {values_, lane_offsets_.data(), &result_, scratch_.get()}; }

 private:
  AlignedBuffer buffer_;
  AlignedBuffer scratch_;
  float* values_;
  std::array<float, kLaneOffsetFloats> lane_offsets_{};
  Float3 result_{};
};

// Calls the job's kernel `calls` times on `ws`: the timed part of a repetition.
void call_kernel(const Job& job, const Workspace& ws, std::int64_t calls, ChunkTimer& timer);

// What a repetition of `job` on `ws` needs, for a thread pinned to `cpu`; `earlier`: the fastest
// probe of that thread's earlier repetitions of the row.
RepetitionPlan repetition_plan(const Job& job, const Workspace& ws, TargetLevel level, int cpu, std::int64_t calls,
                               const Probe& earlier);

}  // namespace vorn::bench

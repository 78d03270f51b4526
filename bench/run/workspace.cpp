/*
 * Gives a benchmark thread its own memory and turns a job into timed calls and a probe request on
 * it. OwnWorkspace allocates and zeroes the buffers on the constructing thread; call_kernel and
 * repetition_plan then work through the raw pointers of its view. The workspace must therefore
 * outlive every view and plan made from it.
 */
#include "bench/run/workspace.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>

namespace vorn::bench {

void FreeDeleter::operator()(void* p) const { std::free(p); }

AlignedBuffer first_touched_buffer(std::size_t bytes) {
  char* buffer = static_cast<char*>(std::aligned_alloc(kBufferAlignment, bytes));
  if (!buffer) throw AllocationFailure(bytes);
  std::fill(buffer, buffer + bytes, char{0});  // first touch: its pages go to the calling thread's node
  return AlignedBuffer(buffer);
}

char* stream_start(float* values) {
  const auto past_line = reinterpret_cast<std::uintptr_t>(values) % kBufferAlignment;
  return reinterpret_cast<char*>(values) - past_line;
}

// values_ is derived from buffer_, which works because the class declares buffer_ first; members
// initialize in declaration order.
OwnWorkspace::OwnWorkspace(const Host& host)
    : buffer_(first_touched_buffer(host.buffer_bytes())), scratch_(first_touched_buffer(kScratchBytes)),
      values_(reinterpret_cast<float*>(buffer_.get() + host.offset_bytes)) {}

void call_kernel(const Job& job, const Workspace& ws, std::int64_t calls, ChunkTimer& timer) {
  const CallOn call_on{ws.values, job.count, ws.lane_offsets, ws.result};
  for (std::int64_t call = 0; call < calls; ++call) {
    std::visit(call_on, job.fn);
    timer.after_call();
  }
}

RepetitionPlan repetition_plan(const Job& job, const Workspace& ws, TargetLevel level, int cpu, std::int64_t calls,
                               const Probe& earlier) {
  RepetitionPlan plan;
  plan.bound = job.bound;
  plan.level = level;
  plan.cpu = cpu;
  plan.elements_per_call = job.elements;
  plan.calls = calls;
  plan.earlier = earlier;
  ProbeRequest& request = plan.probe;
  request.clock = job.clock;
  request.scratch = ws.scratch;
  // Without a bound the request carries only the clock and scratch set above.
  if (!job.bound.has_bound) return plan;
  request.terms = terms_used(job.bound.counts);
  if (job.bound.elements_per_call > 0.0) {
    // Copies the view's pointers, not the buffers behind them; count 0 leaves a counted kernel no
    // elements to process.
    request.empty_call = [fn = job.fn, ws] { std::visit(CallOn{ws.values, 0, ws.lane_offsets, ws.result}, fn); };
  }
  request.stream_bytes = job.working_set_bytes;
  request.shape = job.shape;
  request.start = stream_start(ws.values);
  request.gathers = job.gathers;
  return plan;
}

}  // namespace vorn::bench

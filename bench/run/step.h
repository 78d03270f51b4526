#pragma once
// One thread's part of a pass, the same on the calling thread and on every thread of the team:
// the buffer filled, the repetition planned and timed, and its result kept from the optimiser.

#include <benchmark/benchmark.h>

#include <cstdint>

#include "bench/host/host.h"
#include "bench/measure/repetition.h"
#include "bench/rows/rows.h"
#include "bench/run/workspace.h"
#include "harness/runner.h"

namespace vorn::bench {

// The job's kernel called `calls` times on `ws`: the timed calls of every attempt but the calling
// thread's first, which Google Benchmark's loop counts.
struct KernelCalls {
  const Job& job;
  const Workspace& ws;
  std::int64_t calls;
  void operator()(ChunkTimer& timer) const { call_kernel(job, ws, calls, timer); }
};

// A repetition of `job` on `ws` by the thread pinned to `cpu`, its first attempt's calls made by
// `first_calls`, paced by `pacer` (repetition.h); `earlier`: the fastest probe of the thread's
// earlier repetitions of the row.
template <class FirstCalls, class Pacer>
Repetition thread_step(const Job& job, const Workspace& ws, TargetLevel level, int cpu, std::int64_t calls,
                       const Probe& earlier, FirstCalls&& first_calls, Pacer&& pacer) {
  // The buffer is filled before the timed calls, not between them; the write kernels' time does
  // not depend on what they overwrite. The rescale kernels divide each element by its squared
  // length, which a second call undoes; no element of these values is zero or squares below the
  // normal floats, so they stay finite however often.
  fill_values(ws.values, job.count);
  const RepetitionPlan plan = repetition_plan(job, ws, level, cpu, calls, earlier);
  Repetition r = time_repetition(plan, first_calls, KernelCalls{job, ws, calls}, pacer);
  benchmark::DoNotOptimize(*ws.result);
  return r;
}

}  // namespace vorn::bench

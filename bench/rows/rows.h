#pragma once
// The rows the matrix times: every kernel row on every target the processor runs, the scalar loops
// and the peers, at every working set that fits each kernel, with what their bounds are made of.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bench/measure/calibrate.h"
#include "bench/model/kernel_table.h"
#include "bench/measure/repetition.h"
#include "bench/host/host.h"
#include "bench/host/working_sets.h"

namespace vorn::bench {

struct Job {
  std::size_t index = 0;  // in the rows
  std::string key;        // kernel/target/size, also the benchmark's name
  std::string kernel, target, size;
  EntryForm fn;
  std::int32_t count;
  double elements;
  std::size_t working_set_bytes;
  RowBound bound;
  StreamShape shape;  // of the bandwidth probe
  GatherStream gathers;  // of the gather probe over the working set, for the rows that gather
  Clock clock;        // what the probes and the chunks read the core clock with
  std::optional<std::size_t> partner;    // the job of the row this one's speedup is over
  std::optional<std::size_t> reference;  // peers: the job of the vorn variant of the same task
  std::string entry_form;     // vorn::<target>::<kernel>, its row of the model table; "" for no row
  std::optional<std::size_t> loop_past_line;  // where its timed loop starts past a 64-byte line, if known
  // The function whose code holds the timed loop where fn only dispatches to it (Highway's dynamic
  // dispatch); nullptr where fn holds it.
  const void* loop_code = nullptr;
  std::string no_bound;  // why a row that could have a bound has none: "" for the others
};

// The code that holds the job's timed loop.
inline const void* loop_code_of(const Job& job) { return job.loop_code ? job.loop_code : address_of(job.fn); }

// The start of every Highway row's target: hwy_avx2, hwy@avx3dl.
inline constexpr std::string_view kHighwayTargetPrefix = "hwy";

// What Highway's detection says of this processor; nothing built where Highway was not.
HighwayTargets highway_here();

// The rows at `sets`, each partner before the rows that name it, their bounds' latencies and
// clock from `calibration`; `cached_bytes`: the largest cache, 0 where unknown; the Highway rows of
// `highway`'s targets, those of them that this build compiled.
std::deque<Job> rows_on(const std::vector<WorkingSet>& sets, const Calibration& calibration, TargetLevel level,
                        std::size_t cached_bytes, const HighwayTargets& highway = {});

}  // namespace vorn::bench

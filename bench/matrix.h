#pragma once
// The variant matrix: every variant of every kernel on this processor, the scalar loops and the
// peers, at several working-set sizes, each repetition judged against a bound converted with the
// clock and host state measured next to it.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "bench/aggregation.h"
#include "bench/bound_model.h"
#include "bench/calibrate.h"
#include "bench/kernel_table.h"
#include "bench/loop_places.h"
#include "bench/machine.h"
#include "bench/model_table.h"
#include "bench/progress.h"
#include "bench/repetition.h"
#include "bench/rows.h"
#include "bench/shortfall.h"
#include "bench/working_sets.h"
#include "harness/runner.h"
#include "harness/timer.h"

namespace vorn::bench {

inline constexpr std::size_t kBufferAlignment = 64;  // a cache line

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

struct MatrixOptions {
  int cpu;                    // the CPU the matrix's thread is pinned to
  std::size_t offset_bytes;   // shift of the buffers' start past a 64-byte line, a multiple of 4
  std::string model_table;    // llvm-mca's predictions, made with the library; "" for none
  bool calibrate = true;      // false: the rows are only listed, never timed
  std::vector<std::size_t> sizes = {};  // the working sets; empty: from the caches
};

// What one thread times its repetitions on: a buffer of its own, the zero lane offsets, a result
// record and the calibration loops' scratch.
struct Workspace {
  float* values;
  const float* lane_offsets;
  Float3* result;
  char* scratch;
};

// Calls the row's kernel `calls` times: the timed part of a repetition.
void call_kernel(const Job& job, const Workspace& ws, std::int64_t calls, ChunkTimer& timer);

// A repetition's bound, as its counters and label show it.
struct BoundFigures {
  double core_cycles_per_element;
  double tsc_cycles_per_element;
  double efficiency;
  std::string limit;
};

// The bound's counters and the row's limit; false, and the label "no bound", where the row has none.
bool count_bound(benchmark::State& state, const Job& job, const BoundFigures& bound);

// The counters and label of one repetition of a single-thread row.
void count_repetition(benchmark::State& state, const Job& job, const Repetition& r);

// What a repetition of `job` on `ws` needs, for a thread pinned to `cpu`.
RepetitionPlan repetition_plan(const Job& job, const Workspace& ws, TargetLevel level, int cpu, std::int64_t calls);

// One row's medians, and the ratios taken from them.
struct RowResult : RowAggregate {
  const Job* job = nullptr;
  double speedup = 0.0;       // partner's core cycles over this row's, 0 without a partner
  double vorn_speedup = 0.0;  // peers: this row's core cycles over vorn AVX2's
  ModelCell model;
  std::optional<Shortfall> shortfall;  // why a row below the band falls short of its bound
};

class Matrix {
 public:
  Matrix(const MatrixOptions& options, TargetLevel level);

  const Calibration& calibration() const { return calibration_; }
  const MatrixOptions& options() const { return options_; }
  TargetLevel level() const { return level_; }
  // The model table's processor and llvm-mca version, or why there is none.
  const std::string& model_source() const { return model_source_; }
  const std::deque<Job>& jobs() const { return jobs_; }
  const CacheSizes& caches() const { return caches_; }
  const std::vector<WorkingSet>& working_sets() const { return sets_; }
  // Whether every loop it times starts on a 64-byte line in this process.
  const LoopAlignment& loop_alignment() const { return loop_alignment_; }
  // The matrix's own thread's buffer, lane offsets, result and scratch.
  Workspace workspace() { return {values_, lane_offsets_.data(), &result_, scratch_.get()}; }
  // What one thread's buffer holds: the largest working set past the offset, whole lines.
  std::size_t buffer_bytes() const { return buffer_bytes_; }

  void register_benchmarks();
  // Called after every pass of a row's timed calls with their thread CPU time in seconds.
  void observe_passes(PassObserver observer) { observe_pass_ = std::move(observer); }
  const PassObserver& pass_observer() const { return observe_pass_; }

  // Once, after the run: the rows' medians from whichever reports `runs` holds, then the ratios.
  void conclude(const std::vector<benchmark::BenchmarkReporter::Run>& runs);
  // Puts the ratios of conclude() on the runs of every row.
  void annotate(std::vector<benchmark::BenchmarkReporter::Run>& runs) const;
  const std::vector<RowResult>& results() const { return results_; }
  // The result of the job at `index` of jobs(), null where its row did not run.
  const RowResult* result_of_job(std::size_t index) const;
  // The shortfall text of the row named `row`, "" for none.
  std::string shortfall_text(const std::string& row) const;
  bool concluded() const { return concluded_; }

 private:
  void add_scalar_jobs();
  void add_kernel_jobs();
  void add_peer_jobs();
  Job kernel_job(const KernelRow& row, Target target, const WorkingSet& set) const;
  void add_job(Job job);
  // The job of a row added before, if there is one.
  std::optional<std::size_t> find_job(std::string_view kernel, std::string_view target, const std::string& size) const;
  Job base_job(std::string_view kernel, std::string_view target, const WorkingSet& set, EntryForm fn,
               std::int32_t floats, std::string_view element, double bytes_per_element) const;
  double add_latency(std::int32_t lanes) const;
  void run_row(benchmark::State& state, const Job& job);
  ModelCell model_cell_of(const RowResult& row, double bound_core_cycles) const;
  ShortfallFacts shortfall_facts(const RowResult& row) const;

  MatrixOptions options_;
  TargetLevel level_;
  CacheSizes caches_;
  std::vector<WorkingSet> sets_;
  LoopAlignment loop_alignment_;
  std::size_t buffer_bytes_ = 0;
  AlignedBuffer buffer_;
  AlignedBuffer scratch_;
  float* values_ = nullptr;
  std::array<float, kLaneOffsetFloats> lane_offsets_{};
  Float3 result_{};
  Calibration calibration_;
  std::optional<ModelTable> models_;
  std::string model_source_;
  std::deque<Job> jobs_;  // stable addresses for the registered benchmarks
  std::map<const Job*, Probe> fastest_seen_;  // per row, over its repetitions so far
  std::vector<RowResult> results_;
  std::map<std::string, std::size_t> result_index_;    // by the row's name
  std::vector<std::optional<std::size_t>> job_results_;  // by the job's index
  bool concluded_ = false;
  PassObserver observe_pass_;
};

// What the pass's calls processed on `threads` threads, so that Google Benchmark reports
// bytes_per_second and items_per_second (elements per second) like any of its benchmarks.
inline void set_processed(benchmark::State& state, const Job& job, int threads) {
  const double elements = static_cast<double>(state.iterations()) * job.elements * threads;
  state.SetItemsProcessed(static_cast<std::int64_t>(elements));
  state.SetBytesProcessed(static_cast<std::int64_t>(elements * job.bound.bytes_per_element));
}

// The calls of a repetition's first attempt, inside Google Benchmark's loop, which counts them;
// `observe` (if set) learns how long the pass of the benchmark named `row` took.
inline auto benchmark_calls(benchmark::State& state, const std::string& row, const Job& job, const Workspace& ws,
                            const PassObserver& observe) {
  return [&state, &row, &job, ws, &observe](ChunkTimer& timer) {
    const PassClock clock;
    for (auto _ : state) {
      std::visit(CallOn{ws.values, job.count, ws.lane_offsets, ws.result}, job.fn);
      timer.after_call();
    }
    if (observe) observe(row, clock.elapsed());
  };
}

// The calls of the further attempts.
inline auto more_calls(const Job& job, const Workspace& ws, std::int64_t calls) {
  return [&job, ws, calls](ChunkTimer& timer) { call_kernel(job, ws, calls, timer); };
}

}  // namespace vorn::bench

/*
 * Runs each job of the matrix on several threads at once and turns the timings into bytes per
 * cycle, worst-thread figures and speed-ups. Team keeps the pinned workers alive between rows: a
 * row publishes a task, times the calling thread's share beside theirs and collects one repetition
 * per thread, with a barrier keeping the attempts in step. Scaling registers those rows with
 * Google Benchmark and condenses the reported runs into results. The order is start_threads()
 * before a row runs, then conclude(), and only then annotate() and the table.
 */
#include "bench/run/scaling.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <barrier>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <new>
#include <stdexcept>
#include <thread>

#include "bench/host/machine.h"
#include "bench/report/reporter.h"
#include "bench/report/text.h"

namespace vorn::bench {
namespace {

constexpr std::string_view kThreadsSuffix = "/threads:";

// Whether any thread of a row found its attempt unsteady: one flag per attempt, so that no flag
// is cleared while a thread may still read it.
using Unsteady = std::array<std::atomic<bool>, kMaxAttempts>;

// Lines up one thread's repetition with the other threads of its row: they probe together, start
// their calls together and repeat an attempt together, so that every attempt of every thread runs
// while all the others run too.
class Together {
 public:
  Together(std::barrier<>& sync, Unsteady& unsteady) : sync_(sync), unsteady_(unsteady) {}
  void together() { sync_.arrive_and_wait(); }
  // Every thread of the row gets the same answer, because flags are set before the barrier and
  // read after it. If only thread 1 is unsteady on attempt 0, all read true from flag 0 and move
  // on to flag 1. The index is not checked, so one object takes at most kMaxAttempts calls.
  bool again(bool stable) {
    if (!stable) unsteady_[attempt_] = true;
    sync_.arrive_and_wait();
    return unsteady_[attempt_++];
  }

 private:
  std::barrier<>& sync_;
  Unsteady& unsteady_;
  std::size_t attempt_ = 0;
};

// Google Benchmark labels a row's aggregates only where all its repetitions name the same limit.
std::string limit_text(const ScalingResult& r) {
  if (!r.limit.empty() || r.core_bound <= 0.0) return r.limit;
  return "(varies)";
}

std::string counts_text(const std::vector<int>& values) {
  std::string text;
  for (int value : values) text += (text.empty() ? "" : ",") + std::to_string(value);
  return text;
}

}  // namespace

// The threads beyond the matrix's own: each pinned to its CPU, with a buffer that it touched
// first, waiting for the next row.
class Team {
 public:
  // Returns once every worker is pinned, has its buffers and can take a task, or throws after
  // joining them all. `counts` must hold every thread count that run() will be given.
  Team(int own_cpu, const std::vector<int>& worker_cpus, const std::vector<int>& counts, std::size_t buffer_bytes,
       std::size_t offset_bytes, TargetLevel level)
      : own_cpu_(own_cpu), buffer_bytes_(buffer_bytes), offset_bytes_(offset_bytes), level_(level) {
    for (int count : counts) barriers_[count] = std::make_unique<std::barrier<>>(count);
    for (std::size_t worker = 0; worker < worker_cpus.size(); ++worker) {
      workers_.emplace_back([this, worker, cpu = worker_cpus[worker]] { work(worker, cpu); });
    }
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return ready_ == workers_.size(); });
    if (!failure_.empty()) {
      // stop() takes the same mutex, so it has to be free first. The destructor does not run for
      // an object whose constructor throws, and a std::thread destroyed while joinable ends the
      // process, hence the join here.
      lock.unlock();
      stop();
      throw std::runtime_error(failure_);
    }
  }
  ~Team() { stop(); }

  // One repetition of `job` on `threads` threads at once: the calling thread with `own` and
  // `own_calls`, and threads - 1 workers. Thread i's repetition is at i.
  std::vector<Repetition> run(const Job& job, int threads, std::int64_t calls, const Workspace& own,
                              const std::function<void(ChunkTimer&)>& own_calls) {
    std::barrier<>& sync = *barriers_.at(threads);
    // Nobody reads the flags now: workers touch them only between taking a task and the last
    // barrier of its run.
    for (std::atomic<bool>& flag : unsteady_) flag = false;
    repetitions_.assign(static_cast<std::size_t>(threads), Repetition{});
    {
      std::lock_guard lock(mutex_);
      // The new generation is what tells the workers of a task, even when job, threads and calls
      // equal those of the last one. `job` is passed by address and has to live until this
      // function returns.
      task_ = {&job, threads, calls, task_.generation + 1};
    }
    changed_.notify_all();
    repetitions_[0] = time_repetition(repetition_plan(job, own, level_, own_cpu_, calls), own_calls,
                                      more_calls(job, own, calls), Together(sync, unsteady_));
    // The same barrier paces the attempts, so all threads must arrive equally often; one arrival
    // too few leaves the others waiting for good.
    sync.arrive_and_wait();  // every worker has stored its repetition
    return repetitions_;
  }

 private:
  struct Task {
    const Job* job = nullptr;
    int threads = 0;
    std::int64_t calls = 0;
    std::uint64_t generation = 0;
  };

  void work(std::size_t worker, int cpu) {
    std::string failure;
    AlignedBuffer buffer, scratch;
    // Pinning comes before the allocation so that the worker touches its pages from the CPU it
    // will be timed on.
    if (!pin_to_cpu(cpu)) {
      failure = "cannot pin a thread to CPU " + std::to_string(cpu);
    } else {
      try {
        buffer = first_touched_buffer(buffer_bytes_);
        scratch = first_touched_buffer(kScratchBytes);
      } catch (const AllocationFailure& error) {
        failure = "cannot allocate " + std::to_string(error.bytes()) + " bytes for the buffer of the thread on CPU " +
                  std::to_string(cpu);
      }
    }
    std::array<float, kLaneOffsetFloats> lane_offsets{};
    Float3 result{};
    float* values = buffer ? reinterpret_cast<float*>(buffer.get() + offset_bytes_) : nullptr;
    const Workspace ws{values, lane_offsets.data(), &result, scratch.get()};
    std::uint64_t seen = 0;
    {
      // A failed worker counts itself ready as well, or the constructor would wait forever. Of
      // several failures the last one stored remains.
      std::lock_guard lock(mutex_);
      if (!failure.empty()) failure_ = failure;
      ++ready_;
    }
    changed_.notify_all();
    const std::size_t thread = worker + 1;
    for (;;) {
      Task task;
      {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return stopping_ || task_.generation != seen; });
        if (stopping_) return;
        task = task_;
        seen = task.generation;
      }
      // For a row on 2 threads, worker 0 (thread 1) goes on and worker 1 (thread 2) returns to
      // waiting; it must not touch the barrier, which expects exactly 2 arrivals.
      if (thread >= static_cast<std::size_t>(task.threads)) continue;  // a row on fewer threads
      const Job& job = *task.job;
      fill_values(ws.values, job.count);
      const auto calls = more_calls(job, ws, task.calls);
      Repetition r = time_repetition(repetition_plan(job, ws, level_, cpu, task.calls), calls, calls,
                                     Together(*barriers_.at(task.threads), unsteady_));
      benchmark::DoNotOptimize(result);
      // No lock is needed: each thread writes its own element, and the barrier below orders the
      // write before run() reads it.
      repetitions_[thread] = r;
      barriers_.at(task.threads)->arrive_and_wait();
    }
  }

  // Must not overlap a run(): a worker looks at stopping_ only while waiting for a task, not while
  // blocked on a barrier.
  void stop() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    changed_.notify_all();
    for (std::thread& worker : workers_) {
      if (worker.joinable()) worker.join();
    }
  }

  int own_cpu_;
  std::size_t buffer_bytes_, offset_bytes_;
  TargetLevel level_;
  std::map<int, std::unique_ptr<std::barrier<>>> barriers_;  // one per thread count, for the whole run
  Unsteady unsteady_{};
  std::vector<Repetition> repetitions_;
  // Guards task_, stopping_, ready_ and failure_; repetitions_ and unsteady_ are ordered by the
  // hand-over of a task and the barriers instead.
  std::mutex mutex_;
  std::condition_variable changed_;
  Task task_;
  bool stopping_ = false;
  std::size_t ready_ = 0;
  std::string failure_;
  std::vector<std::thread> workers_;
};

Scaling::Scaling(Matrix& matrix, std::vector<int> counts, std::vector<int> cpus)
    : matrix_(matrix), counts_(std::move(counts)), cpus_(std::move(cpus)) {
  // The last count is taken as the largest, so `counts` has to ascend. With {1, 2, 4} and eight
  // CPUs the first four are kept; with no counts, one.
  const int most = counts_.empty() ? 1 : counts_.back();
  cpus_.resize(std::min(cpus_.size(), static_cast<std::size_t>(most)));
}

void Scaling::start_threads() {
  // Needs at least one CPU: the first belongs to the calling thread and gets no worker.
  const std::vector<int> worker_cpus(cpus_.begin() + 1, cpus_.end());
  team_ = std::make_unique<Team>(cpus_.front(), worker_cpus, counts_, matrix_.buffer_bytes(), matrix_.options().offset_bytes,
                                 matrix_.level());
}

// Defined here because destroying the unique_ptr needs the complete Team, which the header only
// declares.
Scaling::~Scaling() = default;

void Scaling::register_benchmarks() {
  for (const Job& job : matrix_.jobs()) {
    const std::size_t first = rows_.size();
    for (int threads : counts_) {
      rows_.push_back({&job, threads, job.key + std::string(kThreadsSuffix) + std::to_string(threads), std::nullopt});
    }
    // Points all rows of the job at its one-thread row. With counts {1, 2, 4} the second job's
    // rows are 3, 4 and 5, and each gets 3; without a count of 1 the field stays empty and the
    // matrix's own row serves as the base.
    for (std::size_t row = first; row < rows_.size(); ++row) {
      if (rows_[row].threads == 1) {
        for (std::size_t sibling = first; sibling < rows_.size(); ++sibling) rows_[sibling].one_thread = row;
      }
    }
  }
  for (const ThreadedRow& row : rows_) {
    // The callback refers to this object and to the row, so both must outlive the benchmark run.
    benchmark::RegisterBenchmark(row.key.c_str(), [this, &row](benchmark::State& state) { run_row(state, row); });
  }
}

// All threads make the same number of calls, the count Google Benchmark asks of this pass. Their
// figures then become one set of counters.
void Scaling::run_row(benchmark::State& state, const ThreadedRow& row) {
  const Job& job = *row.job;
  const Workspace ws = matrix_.workspace();
  fill_values(ws.values, job.count);
  const std::vector<Repetition> repetitions =
      team_->run(job, row.threads, state.max_iterations, ws, benchmark_calls(state, row.key, job, ws, matrix_.pass_observer()));
  benchmark::DoNotOptimize(*ws.result);
  set_processed(state, job, row.threads);

  std::vector<double> tsc, core, bounds, core_bounds, efficiencies, probed;
  double unstable = 0.0;
  int attempts = 0;
  for (const Repetition& r : repetitions) {
    tsc.push_back(r.tsc_cycles_per_element);
    core.push_back(r.core_cycles_per_element);
    // Core cycles times TSC cycles per core cycle gives TSC cycles: a bound of 0.5 at a ratio of
    // 0.8 becomes 0.4, comparable with `tsc`.
    bounds.push_back(r.bound.cycles_per_element * r.tsc_per_core_cycle);
    core_bounds.push_back(r.bound.cycles_per_element);
    efficiencies.push_back(r.efficiency);
    probed.push_back(r.fastest.bytes_per_cycle);
    unstable += r.stable ? 0.0 : 1.0;
    attempts = std::max(attempts, r.attempts);
  }
  // Each thread's time ran while the others' ran too: they started together, and whichever
  // finished first waited for the rest. One thread slowed by another tenant shows in the worst
  // figures, not in every thread's share.
  double bytes_per_cycle = 0.0;
  // Rates are added, not times averaged: at 4 bytes per element, threads at 0.25 and 0.5 cycles
  // give 16 + 8 = 24 bytes per cycle.
  for (double cycles : tsc) bytes_per_cycle += ratio(job.bound.bytes_per_element, cycles);
  state.counters["thread_count"] = row.threads;
  state.counters["bytes_per_cycle"] = bytes_per_cycle;
  state.counters["cycles_per_element"] = median(tsc);
  state.counters["worst_cycles_per_element"] = *std::max_element(tsc.begin(), tsc.end());
  state.counters["core_cycles_per_element"] = median(core);
  state.counters["worst_core_cycles_per_element"] = *std::max_element(core.begin(), core.end());
  state.counters["unstable"] = unstable;
  state.counters["attempts"] = attempts;
  if (probed.front() > 0.0) state.counters["probed_bytes_per_cycle"] = median(probed);
  count_bound(state, job, {median(core_bounds), median(bounds), median(efficiencies), repetitions.front().bound.label()});
}

double Scaling::one_thread_bytes_per_cycle(const ThreadedRow& row) const {
  // A row with a one-thread sibling relies on it alone: if that sibling has no result, the answer
  // is 0 and the matrix's row is not consulted.
  if (row.one_thread) {
    const std::optional<std::size_t> result = row_results_[*row.one_thread];
    return result ? results_[*result].bytes_per_cycle : 0.0;
  }
  const RowResult* single = matrix_.result_of_job(row.job->index);
  return single ? ratio(row.job->bound.bytes_per_element, single->cycles_per_element) : 0.0;
}

void Scaling::conclude(const std::vector<benchmark::BenchmarkReporter::Run>& runs) {
  if (concluded_) return;
  concluded_ = true;
  const RunIndex index(runs);
  row_results_.assign(rows_.size(), std::nullopt);
  for (std::size_t row = 0; row < rows_.size(); ++row) {
    const std::string& key = rows_[row].key;
    // A row without reported runs gets no result, so row and result indices can differ: if only
    // row 1 ran, row_results_ is empty at 0 and holds 0 at 1.
    if (!index.has(key)) continue;
    ScalingResult r;
    static_cast<RowAggregate&>(r) = aggregate_of(index, key);
    r.row = &rows_[row];
    r.bytes_per_cycle = index.median_of(key, "bytes_per_cycle");
    r.worst_cycles_per_element = index.median_of(key, "worst_cycles_per_element");
    r.worst_core_cycles_per_element = index.median_of(key, "worst_core_cycles_per_element");
    result_index_[key] = results_.size();
    row_results_[row] = results_.size();
    results_.push_back(r);
  }
  // A loop of its own, because the lookup goes through row_results_ and results_, which have to be
  // filled first.
  for (ScalingResult& r : results_) r.speedup = ratio(r.bytes_per_cycle, one_thread_bytes_per_cycle(*r.row));
}

void Scaling::annotate(std::vector<benchmark::BenchmarkReporter::Run>& runs) const {
  annotate_runs(runs, result_index_, results_, [](const ScalingResult& r, benchmark::UserCounters& counters) {
    if (r.speedup > 0.0) counters["thread_speedup"] = r.speedup;
  });
}

void add_scaling_context(const Scaling& scaling) {
  benchmark::AddCustomContext("scaling_thread_counts", counts_text(scaling.counts()));
  benchmark::AddCustomContext("scaling_cpus", counts_text(scaling.cpus()));
}

void print_scaling(std::FILE* out, const Scaling& scaling) {
  write_text(out, "\nScaling: the same row on every thread at once, each with a buffer of its own; B/tsc: the threads'\n"
              "bytes per TSC cycle, added up; speedup: over one thread; the per-element figures are one thread's, the\n"
              "median and the slowest of the threads, in TSC or core cycles. Thread i runs on the i-th of these CPUs,\n"
              "distinct cores first: %s\n\n",
              counts_text(scaling.cpus()).c_str());
  // The cells pushed below follow this order and must match it in number.
  constexpr TableColumn kColumns[] = {
      {"kernel", true},         {"target", true},         {"size", true},      {"threads", false},
      {"B/tsc", false},         {"speedup", false},       {"tsc/el", false},   {"worst_tsc/el", false},
      {"core/el", false},       {"worst_core/el", false}, {"bound_core/el", false}, {"eff", false},
      {"limit", true}};
  auto number = [](double value, const char* format) { return formatted(format, value); };
  std::vector<std::vector<std::string>> rows;
  double repetitions = 0.0, unstable = 0.0;
  for (const ScalingResult& r : scaling.results()) {
    const Job& job = *r.row->job;
    rows.push_back({job.kernel, job.target, job.size, std::to_string(r.row->threads), number(r.bytes_per_cycle, "%.2f"),
                    number(r.speedup, "%.2fx"), number(r.cycles_per_element, "%.4f"),
                    number(r.worst_cycles_per_element, "%.4f"), number(r.core_cycles_per_element, "%.4f"),
                    number(r.worst_core_cycles_per_element, "%.4f"), number(r.core_bound, "%.4f"),
                    number(r.efficiency, "%.2f"), limit_text(r)});
    // Counted per thread, as the unstable ones are: 3 repetitions on 4 threads add 12.
    repetitions += r.repetitions * r.row->threads;
    unstable += r.unstable;
  }
  print_table(out, kColumns, rows, false);
  write_text(out, "\n%.0f of %.0f threads' repetitions unstable; a bound's bandwidth was probed on all the row's "
              "threads at once\n", unstable, repetitions);
  flush_text(out);
}

}  // namespace vorn::bench

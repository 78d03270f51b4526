/*
 * Registers a benchmark for each selected row and measures it whenever Google Benchmark calls it,
 * on the calling thread alone or together with the team. Each call yields one repetition, which is
 * stored under its row while its pass number travels in the counters, so the reported runs can be
 * matched to it later. What each thread's probe reached is kept per row and handed to that row's
 * next pass. start_threads must come before any row of several threads runs, as it creates the
 * team.
 */
#include "bench/run/runner.h"

#include <utility>

#include "bench/results/counters.h"
#include "bench/run/step.h"
#include "bench/run/team.h"

namespace vorn::bench {
namespace {

// What the pass's calls processed on `threads` threads, so that Google Benchmark reports
// bytes_per_second and items_per_second (elements per second) like any of its benchmarks.
void set_processed(benchmark::State& state, const Job& job, int threads) {
  // 1000 iterations of 3072 elements on 4 threads give 12288000 elements, or 49152000 bytes at 4
  // bytes each.
  const double elements = static_cast<double>(state.iterations()) * job.elements * threads;
  state.SetItemsProcessed(static_cast<std::int64_t>(elements));
  state.SetBytesProcessed(static_cast<std::int64_t>(elements * job.bound.bytes_per_element));
}

// The calls of a repetition's first attempt, inside Google Benchmark's loop, which counts them;
// `observe` (if set) learns how long the pass of the row named `row` took.
auto benchmark_calls(benchmark::State& state, const std::string& row, const Job& job, const Workspace& ws,
                     const PassObserver& observe) {
  // All but the workspace is captured by reference, so the returned callable must not outlive the
  // call to run_row that made it.
  return [&state, &row, &job, ws, &observe](ChunkTimer& timer) {
    const PassClock clock;
    for (auto _ : state) {
      std::visit(CallOn{ws.values, job.count, ws.lane_offsets, ws.result}, job.fn);
      timer.after_call();
    }
    if (observe) observe(row, clock.elapsed());
  };
}

}  // namespace

void register_rows(std::span<const Row> rows, const RowFilter& filter, const RowFunction& run) {
  for (const Row& row : rows) {
    if (!filter.selects(row.name)) continue;
    // The benchmark runs after this function has returned and refers to the row itself, so the
    // storage behind `rows` must outlive the run.
    benchmark::RegisterBenchmark(row.name.c_str(), [run, &row](benchmark::State& state) { run(state, row); });
  }
}

Runner::Runner(const Plan& plan, const Host& host, Workspace own)
    : plan_(plan), host_(host), own_(own), passes_(plan.rows().size()) {
  for (const Row& row : plan.rows()) reached_.emplace_back(static_cast<std::size_t>(row.threads));
}

Runner::~Runner() = default;

void Runner::start_threads(const std::vector<int>& cpus) {
  // The first CPU gets no worker: {0, 2, 4} leaves 2 and 4. The list must not be empty.
  const std::vector<int> workers(cpus.begin() + 1, cpus.end());
  team_ = std::make_unique<Team>(host_, workers, plan_.thread_counts());
}

void Runner::register_rows(const RowFilter& filter) {
  bench::register_rows(plan_.rows(), filter, [this](benchmark::State& state, const Row& row) {
    RowRepetition repetition = run_row(state, row);
    carry(repetition, row, state.counters);
    state.SetLabel(repetition.limit);
    std::vector<RowRepetition>& passes = passes_[row.index];
    // The size before the push is the index this repetition is about to get, so the number must be
    // carried first.
    carry_pass(passes.size(), state.counters);
    passes.push_back(std::move(repetition));
  });
}

RowRepetition Runner::run_row(benchmark::State& state, const Row& row) {
  const Job& job = *row.job;
  const std::int64_t calls = state.max_iterations;
  std::vector<Probe>& reached = reached_[row.index];
  const auto first = benchmark_calls(state, row.name, job, own_, observe_pass_);
  const auto own = [&](auto pacer) {
    return thread_step(job, own_, host_.level, host_.cpu, calls, reached.front(), first, pacer);
  };
  std::vector<Repetition> threads;
  if (row.threads == 1) {
    threads.push_back(own(Alone{}));
  } else {
    threads = team_->run(job, row.threads, calls, reached, [&](Together together) { return own(together); });
  }
  // Written back only once every thread's step is over, because the steps are given the earlier
  // values from this same vector.
  for (std::size_t thread = 0; thread < threads.size(); ++thread) reached[thread] = threads[thread].reached;
  set_processed(state, job, row.threads);
  return repetition_of(threads, job.bound);
}

}  // namespace vorn::bench

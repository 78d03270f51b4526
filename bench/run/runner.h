#pragma once
// The runner: Google Benchmark's function for every row of the plan, one for 1 to N threads. Each
// pass times one repetition of its row on all the row's threads, keeps it as a value and hands
// Google Benchmark the counters it carries; it prints nothing.

#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "bench/host/host.h"
#include "bench/results/results.h"
#include "bench/rows/plan.h"
#include "bench/rows/row_filter.h"
#include "bench/measure/pass.h"
#include "bench/run/workspace.h"

namespace vorn::bench {

class Team;

// What a registered row runs, once per pass.
using RowFunction = std::function<void(benchmark::State& state, const Row& row)>;

// Registers the rows of `rows` that `filter` selects with Google Benchmark, in their order, each under its name.
void register_rows(std::span<const Row> rows, const RowFilter& filter, const RowFunction& run);

class Runner {
 public:
  // Thread 0 is the calling one, on `own`; the plan's threaded rows need start_threads() first.
  Runner(const Plan& plan, const Host& host, Workspace own);
  Runner(const Runner&) = delete;
  Runner& operator=(const Runner&) = delete;
  ~Runner();

  // Starts the threads beyond the calling one, thread i on cpus[i] (cpus[0] is the caller's), each
  // pinned and with its workspace touched; throws std::runtime_error if one cannot be pinned.
  void start_threads(const std::vector<int>& cpus);
  // Called after every pass of a row's timed calls with their thread CPU time in seconds.
  void observe_passes(PassObserver observer) { observe_pass_ = std::move(observer); }
  // Registers the rows of the plan that `filter` selects: each pass keeps its repetition and hands
  // Google Benchmark the counters it carries, with the pass's number among its row's passes (kPassCounter).
  void register_rows(const RowFilter& filter);

  // One pass: a repetition of `row` on all its threads at once.
  RowRepetition run_row(benchmark::State& state, const Row& row);
  // Every pass of each row in the order they ran, by the plan's rows, those that Google Benchmark
  // discarded while it searched for the row's iteration count among them.
  const std::vector<std::vector<RowRepetition>>& passes() const { return passes_; }

 private:
  const Plan& plan_;
  const Host& host_;
  Workspace own_;
  std::unique_ptr<Team> team_;
  std::vector<std::vector<Probe>> reached_;  // per row and thread: the fastest probe of its passes so far
  std::vector<std::vector<RowRepetition>> passes_;
  PassObserver observe_pass_;
};

}  // namespace vorn::bench

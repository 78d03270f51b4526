#pragma once
// vorn-matrix --threads: the matrix's rows again on several threads at once, each thread pinned to
// a CPU of its own and timing a buffer of its own, so that the rows show what the threads share:
// beyond L2 the last-level cache and the memory.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bench/run/matrix.h"

namespace vorn::bench {

struct ThreadedRow {
  const Job* job;
  int threads;
  std::string key;                       // kernel/target/size/threads:N
  std::optional<std::size_t> one_thread;  // the same job's row on one thread, in Scaling::rows()
};

// The medians of one threaded row over its repetitions: the figures per element are one thread's,
// the median over the threads; its unstable repetitions are the threads'.
struct ScalingResult : RowAggregate {
  const ThreadedRow* row = nullptr;
  double bytes_per_cycle = 0.0;  // all threads together, per TSC cycle: their rates added up
  double worst_cycles_per_element = 0.0, worst_core_cycles_per_element = 0.0;  // the slowest thread's
  double speedup = 0.0;  // bytes_per_cycle over one thread's
};

class Team;

class Scaling {
 public:
  // `cpus`: thread i runs on cpus[i]; thread 0 is the matrix's own, on the CPU it is pinned to.
  Scaling(Matrix& matrix, std::vector<int> counts, std::vector<int> cpus);
  ~Scaling();

  // Starts the threads beyond the matrix's own, each pinned and with its buffer touched; throws
  // std::runtime_error if one cannot be pinned. Listing the rows needs none.
  void start_threads();

  const std::vector<int>& counts() const { return counts_; }
  const std::vector<int>& cpus() const { return cpus_; }
  const std::deque<ThreadedRow>& rows() const { return rows_; }

  void register_benchmarks();
  // After the matrix's conclude(): the speed-ups may refer to its rows.
  void conclude(const std::vector<benchmark::BenchmarkReporter::Run>& runs);
  void annotate(std::vector<benchmark::BenchmarkReporter::Run>& runs) const;
  const std::vector<ScalingResult>& results() const { return results_; }

 private:
  void run_row(benchmark::State& state, const ThreadedRow& row);
  double one_thread_bytes_per_cycle(const ThreadedRow& row) const;

  Matrix& matrix_;
  std::vector<int> counts_, cpus_;
  std::unique_ptr<Team> team_;
  std::deque<ThreadedRow> rows_;  // stable addresses for the registered benchmarks
  std::vector<ScalingResult> results_;
  std::map<std::string, std::size_t> result_index_;    // by the row's name
  std::vector<std::optional<std::size_t>> row_results_;  // by the row's index in rows_
  bool concluded_ = false;
};

// The thread counts and CPUs, as JSON context entries.
void add_scaling_context(const Scaling& scaling);

// The scaling table: its own section, after the matrix's summary.
void print_scaling(std::FILE* out, const Scaling& scaling);

}  // namespace vorn::bench

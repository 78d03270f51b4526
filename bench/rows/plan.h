#pragma once
// The plan of a run: every job the matrix times, and the rows that Google Benchmark runs, each a
// job on a number of threads. Making it measures nothing and allocates no buffer, so that a
// listing is cheap; only the bounds' latencies and clock come from the calibration, if there is one.

#include <cstddef>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "bench/host/host.h"
#include "bench/measure/calibrate.h"
#include "bench/rows/rows.h"

namespace vorn::bench {

struct Row {
  std::size_t index = 0;  // in the plan's rows, also its results'
  const Job* job = nullptr;
  int threads = 1;
  bool threaded = false;  // one of --threads' rows, named kernel/target/size/threads:N
  std::string name;       // the benchmark's
  std::optional<std::size_t> one_thread;  // threaded: the row of the same job on one thread of --threads
};

class Plan {
 public:
  // `thread_counts`: --threads' counts, ascending; none without it.
  Plan(const Host& host, const Calibration& calibration, const std::vector<int>& thread_counts);
  Plan(const Plan&) = delete;
  Plan& operator=(const Plan&) = delete;

  const std::deque<Job>& jobs() const { return jobs_; }
  // The single-thread rows first, one per job and at the job's index, then the threaded ones.
  const std::vector<Row>& rows() const { return rows_; }
  std::span<const Row> single_thread_rows() const { return std::span(rows_).first(jobs_.size()); }
  std::span<const Row> threaded_rows() const { return std::span(rows_).subspan(jobs_.size()); }
  const std::vector<int>& thread_counts() const { return thread_counts_; }

 private:
  std::deque<Job> jobs_;  // stable addresses: the rows point to them
  std::vector<Row> rows_;  // made once: the registered benchmarks and the results point to them
  std::vector<int> thread_counts_;
};

}  // namespace vorn::bench

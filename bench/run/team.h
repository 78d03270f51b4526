#pragma once
// The threads of a run beyond the calling one, for the rows of --threads: each pinned to a CPU of
// its own, with a workspace that it allocated and touched first, waiting for the next repetition.

#include <array>
#include <atomic>
#include <barrier>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "bench/measure/repetition.h"
#include "bench/rows/rows.h"
#include "bench/run/workspace.h"

namespace vorn::bench {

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

class Team {
 public:
  // Thread i + 1 runs on worker_cpus[i]; `counts`: the thread counts its rows run on. Throws
  // std::runtime_error if a thread cannot start, be pinned or allocate its workspace.
  Team(const Host& host, const std::vector<int>& worker_cpus, const std::vector<int>& counts);
  Team(const Team&) = delete;
  Team& operator=(const Team&) = delete;
  ~Team();

  // One repetition of `job` on `threads` threads at once: the calling thread's by `own`, and
  // threads - 1 workers', each by thread_step(); thread i's repetition is at i, which starts from
  // earlier[i].
  std::vector<Repetition> run(const Job& job, int threads, std::int64_t calls, std::span<const Probe> earlier,
                              const std::function<Repetition(Together)>& own);

 private:
  struct Task {
    const Job* job = nullptr;
    int threads = 0;
    std::int64_t calls = 0;
    std::span<const Probe> earlier;
    std::uint64_t generation = 0;
  };

  // Starts a thread for each CPU; throws std::runtime_error, saying why, where one cannot start.
  void start(const std::vector<int>& worker_cpus);
  void work(std::size_t worker, int cpu);
  void stop();

  const Host& host_;
  std::map<int, std::unique_ptr<std::barrier<>>> barriers_;  // one per thread count, for the whole run
  Unsteady unsteady_{};
  std::vector<Repetition> repetitions_;
  std::mutex mutex_;
  std::condition_variable changed_;
  Task task_;
  bool stopping_ = false;
  std::size_t ready_ = 0;
  std::string failure_;
  std::vector<std::thread> workers_;
};

}  // namespace vorn::bench

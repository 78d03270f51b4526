/*
 * Keeps a set of pinned worker threads that time a job together with the calling thread. The
 * constructor starts them and waits until each has reported a workspace or a failure; run() then
 * publishes a task under the mutex, wakes them, times the caller's part and meets the participants
 * at a barrier before it hands back one repetition per thread. The workers go round the same loop
 * until stop() ends it. run() is for one caller at a time, since task, flags and repetitions are
 * shared between rows.
 */
#include "bench/run/team.h"

#include <sys/resource.h>

#include <optional>
#include <stdexcept>
#include <system_error>

#include "bench/host/machine.h"
#include "bench/run/step.h"

namespace vorn::bench {

namespace {

// A limit in KiB, or nullopt where it is unlimited.
std::optional<rlim_t> limit_kib(int resource) {
  constexpr rlim_t kKiB = 1024;
  struct rlimit limit {};
  // A failed query counts as no limit, so the message leaves it out.
  if (getrlimit(resource, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return std::nullopt;
  return limit.rlim_cur / kKiB;
}

// Why the thread for `cpu` could not start: the system's reason and the limits that decide it,
// since each thread reserves a stack of ulimit -s in an address space of ulimit -v.
std::string start_failure(int cpu, std::size_t started, std::size_t workers, const std::system_error& error) {
  // The calling thread is the first of the total: when worker index 1 of 3 fails, the text says 3
  // of 4 threads.
  std::string text = "cannot start the thread for CPU " + std::to_string(cpu) + " (" + std::to_string(started + 2) +
                     " of " + std::to_string(workers + 1) + " threads): " + error.code().message();
  const std::optional<rlim_t> stack = limit_kib(RLIMIT_STACK);
  const std::optional<rlim_t> space = limit_kib(RLIMIT_AS);
  if (stack) text += "; each thread reserves a stack of " + std::to_string(*stack) + " KiB (ulimit -s)";
  // With both limits known the two parts form one sentence; with only this one, it stands by
  // itself.
  if (space) text += std::string(stack ? " of the " : "; the address space is ") + std::to_string(*space) +
                     (stack ? " KiB of address space" : " KiB") + " (ulimit -v)";
  return text;
}

}  // namespace

Team::Team(const Host& host, const std::vector<int>& worker_cpus, const std::vector<int>& counts) : host_(host) {
  for (int count : counts) barriers_[count] = std::make_unique<std::barrier<>>(count);
  // A std::thread still joinable when the constructor throws would end the process: every thread
  // that started is stopped and joined first.
  try {
    start(worker_cpus);
  } catch (...) {
    stop();
    throw;
  }
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return ready_ == workers_.size(); });
  if (!failure_.empty()) {
    // Released first because stop() locks the same mutex.
    lock.unlock();
    stop();
    throw std::runtime_error(failure_);
  }
}

Team::~Team() { stop(); }

void Team::start(const std::vector<int>& worker_cpus) {
  for (std::size_t worker = 0; worker < worker_cpus.size(); ++worker) {
    try {
      workers_.emplace_back([this, worker, cpu = worker_cpus[worker]] { work(worker, cpu); });
    } catch (const std::system_error& error) {
      // The thread that failed to start is not in workers_, so stop() joins just those that did.
      throw std::runtime_error(start_failure(worker_cpus[worker], worker, worker_cpus.size(), error));
    }
  }
}

std::vector<Repetition> Team::run(const Job& job, int threads, std::int64_t calls, std::span<const Probe> earlier,
                                  const std::function<Repetition(Together)>& own) {
  std::barrier<>& sync = *barriers_.at(threads);
  for (std::atomic<bool>& flag : unsteady_) flag = false;
  repetitions_.assign(static_cast<std::size_t>(threads), Repetition{});
  {
    std::lock_guard lock(mutex_);
    // `earlier` is only a view: the caller's probes must stay in place until run() returns, one
    // for each thread.
    task_ = {&job, threads, calls, earlier, task_.generation + 1};
  }
  changed_.notify_all();
  repetitions_[0] = own(Together(sync, unsteady_));
  sync.arrive_and_wait();  // every worker has stored its repetition
  return repetitions_;
}

void Team::work(std::size_t worker, int cpu) {
  std::string failure;
  std::optional<OwnWorkspace> own;
  if (!pin_to_cpu(cpu)) {
    failure = "cannot pin a thread to CPU " + std::to_string(cpu);
  } else {
    try {
      own.emplace(host_);
    } catch (const AllocationFailure& error) {
      failure = "cannot allocate " + std::to_string(error.bytes()) + " bytes for the buffer of the thread on CPU " +
                std::to_string(cpu);
    }
  }
  std::uint64_t seen = 0;
  {
    std::lock_guard lock(mutex_);
    if (!failure.empty()) failure_ = failure;
    // Failed workers count too, or the constructor would wait forever.
    ++ready_;
  }
  changed_.notify_all();
  if (!own) return;  // the constructor stops the team
  const Workspace ws = own->view();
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
    // A skipped worker must not arrive at the barrier, which counts just the row's threads.
    if (thread >= static_cast<std::size_t>(task.threads)) continue;  // a row on fewer threads
    const Job& job = *task.job;
    // Each thread writes its own slot without a lock; the barrier below orders the write before
    // run() reads it.
    repetitions_[thread] = thread_step(job, ws, host_.level, cpu, task.calls, task.earlier[thread],
                                       KernelCalls{job, ws, task.calls}, Together(*barriers_.at(task.threads), unsteady_));
    barriers_.at(task.threads)->arrive_and_wait();
  }
}

void Team::stop() {
  {
    // Setting the flag under the mutex keeps a worker from missing it between its check and its
    // wait.
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  for (std::thread& worker : workers_) {
    if (worker.joinable()) worker.join();
  }
}

}  // namespace vorn::bench

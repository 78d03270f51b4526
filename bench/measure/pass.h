#pragma once
// A pass: one call of a row's benchmark function by Google Benchmark, which makes the row's timed
// calls, and how long it took. Google Benchmark discards the passes that search for a row's
// iteration count; the others are its repetitions.

#include <chrono>
#include <functional>
#include <string>

#include "bench/host/machine.h"

namespace vorn::bench {

struct PassTime {
  double cpu_seconds;   // the calling thread's, the clock that Google Benchmark's min_time is read on
  double real_seconds;
};

// Told of every pass, with the name of the row it timed.
using PassObserver = std::function<void(const std::string& row, PassTime time)>;

// Times a pass from its construction.
class PassClock {
 public:
  PassClock() : cpu_start_(thread_cpu_seconds()), real_start_(std::chrono::steady_clock::now()) {}
  PassTime elapsed() const {
    return {thread_cpu_seconds() - cpu_start_,
            std::chrono::duration<double>(std::chrono::steady_clock::now() - real_start_).count()};
  }

 private:
  double cpu_start_;
  std::chrono::steady_clock::time_point real_start_;
};

}  // namespace vorn::bench

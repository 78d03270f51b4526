#pragma once
// A progress line on stderr while the rows run: repetitions done out of the total, the time so
// far and an estimate of the time left. Only on a terminal; saved output stays clean.

#include <chrono>
#include <cstdio>

namespace vorn::bench {

class Progress {
 public:
  // `min_time`: the seconds of thread CPU time after which Google Benchmark keeps a repetition;
  // shorter passes are its search for an iteration count.
  Progress(int total, double min_time, bool enabled);
  // After every pass of a row's timed calls, with their thread CPU time.
  void timed(double cpu_seconds);
  // Clears the line, so that what follows starts on a clean line.
  void finish();

 private:
  void show();

  int total_;
  double min_time_;
  bool enabled_;
  int done_ = 0;
  std::chrono::steady_clock::time_point start_, shown_;
};

// The calling thread's CPU time, the clock that Google Benchmark's min_time is read on.
double thread_cpu_seconds();

}  // namespace vorn::bench

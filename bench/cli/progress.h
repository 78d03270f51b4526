#pragma once
// A progress line on stderr while the rows run: repetitions done out of the total, the time so
// far and an estimate of the time left. Only on a terminal; saved output stays clean.

#include <chrono>
#include <map>
#include <string>

#include "bench/run/pass.h"

namespace vorn::bench {

// Which passes are repetitions. Google Benchmark searches for a row's iteration count with passes
// it discards until one runs min_time seconds of CPU time (or five times that in wall time); that
// pass is the row's first repetition, and it times every later one once with the count it found,
// however long that takes.
class RepetitionTally {
 public:
  RepetitionTally(int repetitions, double min_time);
  void pass(const std::string& row, PassTime time);
  // Google Benchmark reports a row once all its repetitions are done.
  void reported(const std::string& row);
  int done() const { return done_; }

 private:
  void set(int& row_done, int count);

  int repetitions_;
  double min_time_;
  std::map<std::string, int> rows_;  // repetitions done per row that has begun
  int done_ = 0;
};

// Every repetition of every row selected.
int progress_total(int rows, int repetitions);

// The time still to go, if the repetitions left take as long as the done ones did.
double seconds_left(double elapsed_seconds, int done, int total);

// "vorn-matrix: 3/12 repetitions, 0:01 elapsed, about 0:03 left"
std::string progress_text(int done, int total, double elapsed_seconds);

class Progress {
 public:
  Progress(int total, RepetitionTally tally, bool enabled);
  void pass(const std::string& row, PassTime time);
  void reported(const std::string& row);
  // Clears the line, so that what follows starts on a clean line.
  void finish();

 private:
  void update();
  void show();

  int total_;
  RepetitionTally tally_;
  bool enabled_;
  int shown_done_ = 0;
  std::chrono::steady_clock::time_point start_, shown_;
};

}  // namespace vorn::bench

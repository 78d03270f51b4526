#pragma once
// Progress on stderr while the rows run: repetitions done out of the total, the time so far and an
// estimate of the time left. On a terminal one line rewritten in place; elsewhere (a log) a line of
// its own at every tenth of the repetitions, or after a while without one, so that a saved run
// shows it is alive without filling the log.

#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <string>

#include "bench/measure/pass.h"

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

// "vorn-matrix: 3/12 repetitions, 0:01 elapsed, about 0:03 left"; without the time left before
// the first repetition.
std::string progress_text(int done, int total, double elapsed_seconds);

enum class ProgressStyle {
  terminal,  // one line, rewritten in place
  lines,     // a line of its own at every tenth, or after kLogInterval without one
};

// A log's longest wait for a line: one at least this often while the rows run.
inline constexpr std::chrono::seconds kLogInterval{30};
// A log's line at every tenth of the repetitions.
inline constexpr int kLogSteps = 10;

using ProgressClock = std::function<std::chrono::steady_clock::time_point()>;

class Progress {
 public:
  // Writes to `out` (stderr in a run), reading the time from `clock`.
  Progress(int total, RepetitionTally tally, ProgressStyle style, std::FILE* out = stderr,
           ProgressClock clock = std::chrono::steady_clock::now);
  void pass(const std::string& row, PassTime time);
  void reported(const std::string& row);
  // Clears a terminal's line, so that what follows starts on a clean line.
  void finish();

 private:
  void update();
  bool due(int done, std::chrono::steady_clock::time_point now) const;
  void show(int done, std::chrono::steady_clock::time_point now);

  int total_;
  RepetitionTally tally_;
  ProgressStyle style_;
  std::FILE* out_;
  ProgressClock clock_;
  int shown_done_ = 0;
  std::chrono::steady_clock::time_point start_, shown_;
};

}  // namespace vorn::bench

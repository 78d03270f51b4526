#include "bench/cli/progress.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "bench/cli/interruption.h"
#include "bench/text.h"

namespace vorn::bench {
namespace {

constexpr auto kRefresh = std::chrono::milliseconds(250);
constexpr int kLineWidth = 79;
// Google Benchmark keeps a pass that ran this many times min_time in wall time, whatever its CPU time.
constexpr double kRealTimeFactor = 5.0;
constexpr int kSecondsPerMinute = 60;

std::string minutes_seconds(double seconds) {
  const auto whole = std::lround(std::max(seconds, 0.0));
  return formatted("%ld:%02ld", whole / kSecondsPerMinute, whole % kSecondsPerMinute);
}

}  // namespace

RepetitionTally::RepetitionTally(int repetitions, double min_time) : repetitions_(repetitions), min_time_(min_time) {}

void RepetitionTally::set(int& row_done, int count) {
  const int capped = std::min(count, repetitions_);
  done_ += capped - row_done;
  row_done = capped;
}

void RepetitionTally::pass(const std::string& row, PassTime time) {
  const auto it = rows_.find(row);
  const bool found_count = it != rows_.end();
  if (!found_count && time.cpu_seconds < min_time_ && time.real_seconds < kRealTimeFactor * min_time_) return;
  int& row_done = found_count ? it->second : rows_[row];
  set(row_done, row_done + 1);
}

void RepetitionTally::reported(const std::string& row) { set(rows_[row], repetitions_); }

int progress_total(int rows, int repetitions) { return rows * repetitions; }

double seconds_left(double elapsed_seconds, int done, int total) {
  if (done <= 0) return 0.0;
  return elapsed_seconds / done * (total - done);
}

std::string progress_text(int done, int total, double elapsed_seconds) {
  return "vorn-matrix: " + std::to_string(done) + "/" + std::to_string(total) + " repetitions, " +
         minutes_seconds(elapsed_seconds) + " elapsed, about " + minutes_seconds(seconds_left(elapsed_seconds, done, total)) +
         " left";
}

Progress::Progress(int total, RepetitionTally tally, bool enabled)
    : total_(std::max(total, 1)), tally_(std::move(tally)), enabled_(enabled), start_(std::chrono::steady_clock::now()),
      shown_(start_) {}

void Progress::pass(const std::string& row, PassTime time) {
  tally_.pass(row, time);
  update();
}

void Progress::reported(const std::string& row) {
  tally_.reported(row);
  update();
}

void Progress::update() {
  const int done = tally_.done();
  if (done == shown_done_) return;
  // The first and the last repetition always show, however quick the run.
  const bool due = shown_done_ == 0 || done == total_ || std::chrono::steady_clock::now() - shown_ >= kRefresh;
  if (enabled_ && due) show();
}

void Progress::show() {
  shown_ = std::chrono::steady_clock::now();
  shown_done_ = tally_.done();
  const double elapsed = std::chrono::duration<double>(shown_ - start_).count();
  set_progress_line_open(true);
  write_text(stderr, "\r%-*s", kLineWidth - 1, progress_text(shown_done_, total_, elapsed).c_str());
  flush_text(stderr);
}

void Progress::finish() {
  if (!enabled_) return;
  write_text(stderr, "\r%*s\r", kLineWidth - 1, "");
  flush_text(stderr);
  set_progress_line_open(false);
}

}  // namespace vorn::bench

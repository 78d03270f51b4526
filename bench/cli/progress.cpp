/*
 * Turns the passes and reports of a benchmark run into a count of finished repetitions and shows
 * it, with elapsed and estimated time, on a stream. Each event goes first to the tally and then to
 * update, which reads the clock once and lets due decide whether show writes. show records the
 * time and count it wrote, and due measures the next wait and step against that record. finish
 * belongs after the last event, since a later one could draw the line again.
 */
#include "bench/cli/progress.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "bench/process/interruption.h"
#include "bench/text.h"

namespace vorn::bench {
namespace {

constexpr auto kRefresh = std::chrono::milliseconds(250);
constexpr int kLineWidth = 79;
// Google Benchmark keeps a pass that ran this many times min_time in wall time, whatever its CPU time.
constexpr double kRealTimeFactor = 5.0;
constexpr int kSecondsPerMinute = 60;

// Rounds before splitting, so 59.6 seconds become 60 and print as 1:00, never as 0:60. Negative
// times print as 0:00.
std::string minutes_seconds(double seconds) {
  const auto whole = std::lround(std::max(seconds, 0.0));
  return formatted("%ld:%02ld", whole / kSecondsPerMinute, whole % kSecondsPerMinute);
}

}  // namespace

RepetitionTally::RepetitionTally(int repetitions, double min_time) : repetitions_(repetitions), min_time_(min_time) {}

// Adds only the row's change to the total, so done_ stays the sum over rows and a repeated report
// adds 0.
void RepetitionTally::set(int& row_done, int count) {
  const int capped = std::min(count, repetitions_);
  done_ += capped - row_done;
  row_done = capped;
}

void RepetitionTally::pass(const std::string& row, PassTime time) {
  const auto it = rows_.find(row);
  const bool found_count = it != rows_.end();
  // Returns before rows_[row] can create an entry, because an entry's existence is what marks the
  // row's iteration count as found.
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
  std::string so_far = "vorn-matrix: " + std::to_string(done) + "/" + std::to_string(total) + " repetitions, " +
                       minutes_seconds(elapsed_seconds) + " elapsed";
  // Before the first repetition nothing says how long the rest will take.
  if (done <= 0) return so_far;
  return so_far + ", about " + minutes_seconds(seconds_left(elapsed_seconds, done, total)) + " left";
}

// The clock parameter is moved from, so start_ reads the member clock_, which is declared before
// it. A total of at least 1 keeps due from dividing by zero.
Progress::Progress(int total, RepetitionTally tally, ProgressStyle style, std::FILE* out, ProgressClock clock)
    : total_(std::max(total, 1)), tally_(std::move(tally)), style_(style), out_(out), clock_(std::move(clock)),
      start_(clock_()), shown_(start_) {}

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
  const auto now = clock_();
  if (due(done, now)) show(done, now);
}

bool Progress::due(int done, std::chrono::steady_clock::time_point now) const {
  if (style_ == ProgressStyle::lines) {
    // Integer division gives the tenth reached: of 40, 3 repetitions give 0 and 4 give 1.
    const bool next_step = done * kLogSteps / total_ > shown_done_ * kLogSteps / total_;
    return next_step || now - shown_ >= kLogInterval;
  }
  if (done == shown_done_) return false;
  // The first and the last repetition always show, however quick the run.
  return shown_done_ == 0 || done == total_ || now - shown_ >= kRefresh;
}

void Progress::show(int done, std::chrono::steady_clock::time_point now) {
  shown_ = now;
  shown_done_ = done;
  const std::string text = progress_text(done, total_, std::chrono::duration<double>(now - start_).count());
  if (style_ == ProgressStyle::lines) {
    write_text(out_, "%s\n", text.c_str());
  } else {
    // Set before the text is written and reset only after finish has flushed the blanks, so it
    // covers the whole time that text may be on the line.
    set_progress_line_open(true);
    // Padding to 78 columns overwrites what a longer earlier text left behind.
    write_text(out_, "\r%-*s", kLineWidth - 1, text.c_str());
  }
  flush_text(out_);
}

void Progress::finish() {
  if (style_ != ProgressStyle::terminal) return;
  write_text(out_, "\r%*s\r", kLineWidth - 1, "");
  flush_text(out_);
  set_progress_line_open(false);
}

}  // namespace vorn::bench

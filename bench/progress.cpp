/*
 * Keeps one line on stderr up to date by rewriting it in place. Each call of timed() may advance
 * the count, and show() then redraws if the last drawing is at least kRefresh old or the count is
 * at its first or last value. Nothing here locks the members, so calls must not overlap.
 */
#include "bench/progress.h"

#include <algorithm>
#include <ctime>
#include <string>

namespace vorn::bench {
namespace {

constexpr auto kRefresh = std::chrono::milliseconds(250);
constexpr int kLineWidth = 79;

std::string minutes_seconds(double seconds) {
  // Rounds to the nearest second: 89.6 becomes 90 and prints as 1:30.
  const long whole = static_cast<long>(seconds + 0.5);
  char text[32];
  std::snprintf(text, sizeof text, "%ld:%02ld", whole / 60, whole % 60);
  return text;
}

}  // namespace

Progress::Progress(int total, double min_time, bool enabled)
    : total_(std::max(total, 1)), min_time_(min_time), enabled_(enabled), start_(std::chrono::steady_clock::now()),
      shown_(start_) {}

void Progress::timed(double cpu_seconds) {
  if (cpu_seconds < min_time_) return;
  done_ = std::min(done_ + 1, total_);
  // The first and the last repetition always show, however quick the run.
  const bool due = done_ == 1 || done_ == total_ || std::chrono::steady_clock::now() - shown_ >= kRefresh;
  if (enabled_ && due) show();
}

void Progress::show() {
  shown_ = std::chrono::steady_clock::now();
  const double elapsed = std::chrono::duration<double>(shown_ - start_).count();
  // The mean time so far, times what remains: 10 of 50 done in 20 s leaves 2 * 40 = 80 s.
  const double left = done_ > 0 ? elapsed / done_ * (total_ - done_) : 0.0;
  // Padding to 78 columns wipes the rest of a longer line drawn before.
  std::fprintf(stderr, "\r%-*s", kLineWidth - 1,
               ("vorn-matrix: " + std::to_string(done_) + "/" + std::to_string(total_) + " repetitions, " +
                minutes_seconds(elapsed) + " elapsed, about " + minutes_seconds(left) + " left")
                   .c_str());
  std::fflush(stderr);
}

void Progress::finish() {
  if (!enabled_) return;
  std::fprintf(stderr, "\r%*s\r", kLineWidth - 1, "");
  std::fflush(stderr);
}

double thread_cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

}  // namespace vorn::bench

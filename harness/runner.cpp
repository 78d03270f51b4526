#include "harness/runner.h"

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include <poll.h>
#include <unistd.h>

#include "harness/timer.h"

namespace vorn {
namespace {

double time_run(KernelFn impl, float* values, const float* lane_offsets, Float3* result) {
  fill_values(values, kBufferFloats);
  *result = Float3{0.0f, 0.0f, 0.0f};
  timer_start();
  for (int call = 0; call < kCallsPerRun; ++call) impl(values, kBufferFloats, lane_offsets, result);
  return elapsed_mcycles();
}

constexpr std::size_t kLineBytes = 64;

}  // namespace

float* allocate_values() { return static_cast<float*>(std::aligned_alloc(kLineBytes, sizeof(float) * kBufferFloats)); }

void fill_values(float* values, std::int32_t count) {
  constexpr float kStep = 0x1p-20f;
  for (std::int32_t i = 0; i < count; ++i) values[i] = static_cast<float>(i) * kStep;
}

void run_cases(std::span<const BenchmarkCase> cases, float* values, const float* lane_offsets) {
  Float3 first_result{};
  Float3 second_result{};
  for (const BenchmarkCase& row : cases) {
    const double first = time_run(row.first_impl, values, lane_offsets, &first_result);
    const double second = time_run(row.second_impl, values, lane_offsets, &second_result);
    std::printf("%-40s: [%.2f] M cycles %s, [%.2f] M cycles %s (%.2fx speedup).\n", row.title, first,
                row.first_label, second, row.second_label, first / second);
  }
}

bool report_written(std::FILE* report, const char* program, const char* note) {
  errno = 0;
  if (std::fflush(report) == 0 && !std::ferror(report)) return true;
  // errno names the cause when the flush failed. After an earlier failed print it may name none;
  // an empty write asks the descriptor again, which a closed stdout or a full device answers.
  if (errno == 0) {
    [[maybe_unused]] const ssize_t asked = write(fileno(report), "", 0);
  }
  // A pipe whose reader quit takes an empty write without complaint; poll tells that it is broken.
  pollfd pipe_end{fileno(report), POLLOUT, 0};
  if (errno == 0 && poll(&pipe_end, 1, 0) == 1 && (pipe_end.revents & POLLERR) != 0) errno = EPIPE;
  // NOLINTNEXTLINE(concurrency-mt-unsafe): called once, from the program's only thread, as it exits
  const char* cause = errno != 0 ? std::strerror(errno) : "write error";
  // NOLINTNEXTLINE(cert-err33-c): the exit status reports the failure; stderr has no fallback
  std::fprintf(stderr, "%s: the report could not be written: %s%s\n", program, cause, note);
  return false;
}

}  // namespace vorn

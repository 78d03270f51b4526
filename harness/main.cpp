#include <unistd.h>

#include <cstdio>
#include <new>
#include <string_view>

#include "harness/runner.h"

namespace {

constexpr const char* kProgram = "vorn-bench";

// Short of memory, the runtime may have none left to throw std::bad_alloc with and would abort:
// any allocation that fails after the buffer ends the process here, in one line, with nothing to allocate.
[[noreturn]] void out_of_memory() {
  constexpr std::string_view kLine = "vorn-bench: out of memory (ulimit -v?)\n";
  [[maybe_unused]] const ssize_t written = write(STDERR_FILENO, kLine.data(), kLine.size());
  _exit(1);
}

// The runner's buffer, or nullptr after a line on stderr that says what it asked for.
float* values_or_nullptr() {
  float* values = vorn::allocate_values();
  if (values) return values;
  constexpr std::size_t kBytes = sizeof(float) * vorn::kBufferFloats;
  constexpr std::size_t kKiB = 1024;
  // NOLINTNEXTLINE(cert-err33-c): the exit status reports the failure; stderr has no fallback
  std::fprintf(stderr, "%s: cannot allocate %zu bytes (%zu KiB) for the buffer the rows run in\n", kProgram, kBytes,
               kBytes / kKiB);
  return nullptr;
}

}  // namespace

int main() {
  using namespace vorn;
  std::set_new_handler(out_of_memory);
  // Released by the process's exit; static so that leak checkers see it reachable until then.
  static float* const values = values_or_nullptr();
  if (!values) return 1;
  float lane_offsets[kLaneOffsetFloats] = {};
  run_cases(report_cases(), values, lane_offsets);
  return report_written(stdout, kProgram) ? 0 : 1;
}

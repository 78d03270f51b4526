#include <cstdio>
#include <new>

#include "harness/runner.h"

namespace {

constexpr const char* kProgram = "vorn-bench";

// The runner's buffer, or nullptr after a line on stderr: short of memory, vorn-bench says what it
// asked for instead of ending in the runtime's abort.
float* values_or_nullptr() {
  try {
    return vorn::allocate_values();
  } catch (const std::bad_alloc&) {
    constexpr std::size_t kBytes = sizeof(float) * vorn::kBufferFloats;
    constexpr std::size_t kKiB = 1024;
    // NOLINTNEXTLINE(cert-err33-c): the exit status reports the failure; stderr has no fallback
    std::fprintf(stderr, "%s: cannot allocate %zu bytes (%zu KiB) for the buffer the rows run in\n", kProgram, kBytes,
                 kBytes / kKiB);
    return nullptr;
  }
}

}  // namespace

int main() {
  using namespace vorn;
  // Released by the process's exit; static so that leak checkers see it reachable until then.
  static float* const values = values_or_nullptr();
  if (!values) return 1;
  float lane_offsets[kLaneOffsetFloats] = {};
  run_cases(report_cases(), values, lane_offsets);
  return report_written(stdout, kProgram) ? 0 : 1;
}

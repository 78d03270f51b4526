#include "harness/runner.h"

int main() {
  using namespace vorn;
  // Released by the process's exit; static so that leak checkers see it reachable until then.
  static float* const values = allocate_values();
  float lane_offsets[kLaneOffsetFloats] = {};
  run_cases(report_cases(), values, lane_offsets);
  return report_written(stdout, "vorn-bench") ? 0 : 1;
}

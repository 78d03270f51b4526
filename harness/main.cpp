#include "dispatch/dispatch.h"
#include "harness/runner.h"
#include "harness/scalar.h"

namespace {

using namespace vorn;

constexpr BenchmarkCase benchmark_cases[] = {
    {read_gather, "gather", read_vector, "vector load", "Memory reads"},
    {write_scatter, "scatter", write_vector, "vector store", "Memory writes"},
};

}  // namespace

int main() {
  // Released by the process's exit; static so that leak checkers see it reachable until then.
  static float* const values = new float[kBufferFloats];
  float lane_offsets[kLaneOffsetFloats] = {};
  run_cases(benchmark_cases, values, lane_offsets);
  return 0;
}

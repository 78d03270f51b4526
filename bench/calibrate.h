#pragma once
// Calibration loops: what this processor allows, in time-stamp counter cycles, measured in the
// same run as the matrix so that frequency and load conditions match.

#include <cstddef>
#include <span>
#include <vector>

namespace vorn::bench {

// Streaming bandwidth in bytes per cycle at one working-set size, for one access width.
struct Bandwidth {
  double read = 0.0;
  double write = 0.0;
};

struct SizeBandwidth {
  std::size_t bytes = 0;
  Bandwidth narrow;  // 16-byte accesses: SSE2, SSE4, and AVX, which splits 256-bit accesses
  Bandwidth wide;    // 32-byte accesses: AVX2
};

struct Calibration {
  double scalar_add_latency = 0.0;  // cycles per dependent addss
  double vector_add_latency = 0.0;  // cycles per dependent 128-bit addps
  double wide_add_latency = 0.0;    // cycles per dependent 256-bit vaddps
  double gather_cycles = 0.0;       // cycles per independent 8-lane vgatherdps, 0 without AVX2
  double scalar_load_cycles = 0.0;  // cycles per independent 32-bit load
  double scalar_store_cycles = 0.0; // cycles per independent 32-bit store
  double shuffle_cycles = 0.0;      // cycles per independent shufps
  double lane_move_cycles = 0.0;    // cycles per independent vinsertf128 or vextractf128, 0 without AVX
  double blend_cycles = 0.0;        // cycles per independent blendps, 0 without SSE4.1
  std::vector<SizeBandwidth> bandwidth;

  const SizeBandwidth& at(std::size_t bytes) const;
};

// Room a bandwidth stream needs beyond its working set: line alignment and a half-line shift.
inline constexpr std::size_t kCalibrationSlackBytes = 128;

// The bandwidth streams run over `memory`, the buffer the kernels are timed on (page placement
// changes what a working set just beyond L2 costs), which must hold every working set plus
// kCalibrationSlackBytes. has_sse4: the blend loop may run; has_avx: the 256-bit loops may run;
// has_avx2: the gather loop may run.
Calibration calibrate(const std::vector<std::size_t>& working_sets, std::span<float> memory, bool has_sse4,
                      bool has_avx, bool has_avx2);

}  // namespace vorn::bench

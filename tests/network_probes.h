#pragma once
// Per-target entry points to the interleave networks of gang/: `run` holds the 3W floats of
// W elements, `xyz` receives the X, Y and Z lane vectors one after another (3W floats).
// AVX2 gathers its coalesced gangs, so it has no chained network to probe.

namespace vorn::sse2::probes {
void deinterleave3(const float* run, float* xyz);
void deinterleave3_by_chains(const float* run, float* xyz);
}  // namespace vorn::sse2::probes
namespace vorn::sse4::probes {
void deinterleave3(const float* run, float* xyz);
void deinterleave3_by_chains(const float* run, float* xyz);
}  // namespace vorn::sse4::probes
namespace vorn::avx::probes {
void deinterleave3(const float* run, float* xyz);
void deinterleave3_by_chains(const float* run, float* xyz);
}  // namespace vorn::avx::probes
namespace vorn::avx2::probes {
void deinterleave3(const float* run, float* xyz);
}  // namespace vorn::avx2::probes

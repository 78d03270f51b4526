#pragma once
// Per-target entry points to the interleaved-element loaders of gang/: `run` holds the 3W floats
// of W elements, `xyz` receives the X, Y and Z lane vectors one after another (3W floats).
// load_xyz is the coalesced kernel's network (hardware gathers on AVX2 and AVX-512),
// load_xyz_swizzled the swizzle kernel's deinterleave3. gang_lanes is the gang's kLanes.

namespace vorn::sse2::probes {
void load_xyz(const float* run, float* xyz);
void load_xyz_swizzled(const float* run, float* xyz);
int gang_lanes();
}  // namespace vorn::sse2::probes
namespace vorn::sse4::probes {
void load_xyz(const float* run, float* xyz);
void load_xyz_swizzled(const float* run, float* xyz);
int gang_lanes();
}  // namespace vorn::sse4::probes
namespace vorn::avx::probes {
void load_xyz(const float* run, float* xyz);
void load_xyz_swizzled(const float* run, float* xyz);
int gang_lanes();
}  // namespace vorn::avx::probes
namespace vorn::avx2::probes {
void load_xyz(const float* run, float* xyz);
void load_xyz_swizzled(const float* run, float* xyz);
int gang_lanes();
}  // namespace vorn::avx2::probes
namespace vorn::avx512::probes {
void load_xyz(const float* run, float* xyz);
void load_xyz_swizzled(const float* run, float* xyz);
int gang_lanes();
}  // namespace vorn::avx512::probes

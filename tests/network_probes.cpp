// The interleaved-element loaders of gang/, compiled once per target like the kernels, so that a
// test can see every lane they produce: the kernels' totals cannot tell lanes apart that the lane
// reduction adds as a pair.
#include "gang/gang.h"
#include "tests/network_probes.h"

namespace vorn::VORN_TARGET::probes {
namespace {

void store_xyz(const Xyz& v, float* xyz) {
  store(xyz, v.x);
  store(xyz + kLanes, v.y);
  store(xyz + std::ptrdiff_t{2} * kLanes, v.z);
}

}  // namespace

void load_xyz(const float* run, float* xyz) {
  store_xyz(VORN_TARGET::load_xyz(run), xyz);
  clear_upper_halves();
}

void load_xyz_swizzled(const float* run, float* xyz) {
  store_xyz(VORN_TARGET::load_xyz_swizzled(run), xyz);
  clear_upper_halves();
}

int gang_lanes() { return kLanes; }

}  // namespace vorn::VORN_TARGET::probes

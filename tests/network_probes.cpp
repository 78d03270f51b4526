// The interleave networks of gang/, compiled once per target like the kernels, so that a test
// can see every lane they produce: the kernels' totals cannot tell lanes apart that the lane
// reduction adds as a pair.
#include "gang/gang.h"
#include "tests/network_probes.h"

namespace vorn::VORN_TARGET::probes {
namespace {

void store_xyz(const Xyz& v, float* xyz) {
  store(xyz, v.x);
  store(xyz + kLanes, v.y);
  store(xyz + 2 * kLanes, v.z);
}

}  // namespace

void deinterleave3(const float* run, float* xyz) {
#if defined(VORN_TARGET_AVX2)
  store_xyz(VORN_TARGET::deinterleave3(load_pieces3(run)), xyz);
#elif defined(VORN_TARGET_AVX)
  store_xyz(VORN_TARGET::deinterleave3(load_pieces6(run)), xyz);
#else
  store_xyz(VORN_TARGET::deinterleave3(load(run), load(run + kLanes), load(run + 2 * kLanes)), xyz);
#endif
  clear_upper_halves();
}

#if !defined(VORN_TARGET_AVX2)
void deinterleave3_by_chains(const float* run, float* xyz) {
#if defined(VORN_TARGET_AVX)
  store_xyz(VORN_TARGET::deinterleave3_by_chains(load_pieces6(run)), xyz);
#else
  store_xyz(VORN_TARGET::deinterleave3_by_chains(load(run), load(run + kLanes), load(run + 2 * kLanes)), xyz);
#endif
  clear_upper_halves();
}
#endif

}  // namespace vorn::VORN_TARGET::probes

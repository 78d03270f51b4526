// The Highway peers, written as Highway's documentation shows: foreach_target.h compiles this file
// once per target into vorn::peers::highway::N_<TARGET>, and HWY_EXPORT with HWY_DYNAMIC_DISPATCH
// picks one of them at run time. Each keeps the access shape of the kernel it stands beside: the
// gathering and scattering kernels gather and scatter, the interleaved sum deinterleaves.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "bench/rows/peers_hwy.cpp"
#include "hwy/foreach_target.h"  // IWYU pragma: keep
#include "hwy/highway.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "bench/rows/peers_hwy.h"

HWY_BEFORE_NAMESPACE();
namespace vorn::peers::highway {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

using Floats = hn::ScalableTag<float>;
using Ints = hn::RebindToSigned<Floats>;
// A component's group in a block of soa_sum's layout: eight floats, so at most eight lanes.
constexpr std::ptrdiff_t kBlockGroup = 8;
using BlockFloats = hn::CappedTag<float, kBlockGroup>;

template <class D>
std::int32_t lanes(D d) {
  return static_cast<std::int32_t>(hn::Lanes(d));
}

// Lane j's offset: lane_offsets[j] truncated toward zero.
hn::Vec<Ints> lane_offsets_of(const float* lane_offsets) {
  return hn::ConvertTo(Ints(), hn::LoadU(Floats(), lane_offsets));
}

template <class D>
float sum_of_lanes(D d, hn::Vec<D> v) {
  return hn::GetLane(hn::SumOfLanes(d, v));
}

void read_vector(float* values, std::int32_t count, const float*, Float3* result) {
  const Floats d;
  auto sum = hn::Zero(d);
  std::int32_t i = 0;
  for (; i + lanes(d) <= count; i += lanes(d)) sum = hn::Add(sum, hn::LoadU(d, values + i));
  float tail = 0.0f;
  for (; i < count; ++i) tail += values[i];
  result->x = sum_of_lanes(d, sum) + tail;
}

void read_gather(float* values, std::int32_t count, const float* lane_offsets, Float3* result) {
  const Floats d;
  const Ints di;
  const auto indices = hn::Add(hn::Iota(di, 0), lane_offsets_of(lane_offsets));
  auto sum = hn::Zero(d);
  std::int32_t i = 0;
  for (; i + lanes(d) <= count; i += lanes(d)) sum = hn::Add(sum, hn::GatherIndex(d, values + i, indices));
  HWY_ALIGN std::int32_t lane_index[hn::MaxLanes(di)];
  hn::Store(indices, di, lane_index);
  float tail = 0.0f;
  for (std::int32_t j = 0; i + j < count; ++j) tail += values[i + lane_index[j]];
  result->x = sum_of_lanes(d, sum) + tail;
}

void write_vector(float* values, std::int32_t count, const float* lane_offsets, Float3*) {
  const Floats d;
  const auto lane_value = hn::ConvertTo(d, lane_offsets_of(lane_offsets));
  std::int32_t i = 0;
  for (; i + lanes(d) <= count; i += lanes(d)) hn::StoreU(lane_value, d, values + i);
  HWY_ALIGN float lane[hn::MaxLanes(d)];
  hn::Store(lane_value, d, lane);
  for (std::int32_t j = 0; i + j < count; ++j) values[i + j] = lane[j];
}

void write_scatter(float* values, std::int32_t count, const float* lane_offsets, Float3*) {
  const Floats d;
  const Ints di;
  const auto offsets = lane_offsets_of(lane_offsets);
  const auto lane_value = hn::ConvertTo(d, offsets);
  const auto indices = hn::Add(hn::Iota(di, 0), offsets);
  std::int32_t i = 0;
  for (; i + lanes(d) <= count; i += lanes(d)) hn::ScatterIndex(lane_value, d, values + i, indices);
  HWY_ALIGN float lane[hn::MaxLanes(d)];
  HWY_ALIGN std::int32_t lane_index[hn::MaxLanes(di)];
  hn::Store(lane_value, d, lane);
  hn::Store(indices, di, lane_index);
  for (std::int32_t j = 0; i + j < count; ++j) values[i + lane_index[j]] = lane[j];
}

void aos_sum_coalesced(float* values, std::int32_t count, const float*, Float3* result) {
  const Floats d;
  const std::int32_t elements = count / 3;
  auto x = hn::Zero(d);
  auto y = hn::Zero(d);
  auto z = hn::Zero(d);
  std::int32_t e = 0;
  for (; e + lanes(d) <= elements; e += lanes(d)) {
    hn::Vec<Floats> ex, ey, ez;
    hn::LoadInterleaved3(d, values + std::ptrdiff_t{3} * e, ex, ey, ez);
    x = hn::Add(x, ex);
    y = hn::Add(y, ey);
    z = hn::Add(z, ez);
  }
  Float3 tail{0.0f, 0.0f, 0.0f};
  for (; e < elements; ++e) {
    const float* element = values + std::ptrdiff_t{3} * e;
    tail.x += element[0];
    tail.y += element[1];
    tail.z += element[2];
  }
  result->x = sum_of_lanes(d, x) + tail.x;
  result->y = sum_of_lanes(d, y) + tail.y;
  result->z = sum_of_lanes(d, z) + tail.z;
}

// Whole blocks of eight x, eight y and eight z, as the kernel reads them; a target with more than
// eight lanes reads each group as one vector of eight.
void soa_sum(float* values, std::int32_t count, const float*, Float3* result) {
  const BlockFloats d;
  auto x = hn::Zero(d);
  auto y = hn::Zero(d);
  auto z = hn::Zero(d);
  const std::int32_t elements = count >= 3 ? count / 3 : 0;
  for (std::ptrdiff_t first = 0; first < elements; first += kBlockGroup) {
    const float* block = values + 3 * first;
    for (std::ptrdiff_t k = 0; k < kBlockGroup; k += lanes(d)) {
      x = hn::Add(x, hn::LoadU(d, block + k));
      y = hn::Add(y, hn::LoadU(d, block + kBlockGroup + k));
      z = hn::Add(z, hn::LoadU(d, block + 2 * kBlockGroup + k));
    }
  }
  result->x = sum_of_lanes(d, x);
  result->y = sum_of_lanes(d, y);
  result->z = sum_of_lanes(d, z);
}

std::int64_t compiled_for() { return HWY_TARGET; }

constexpr Kernels kPeers = {read_vector, read_gather, write_vector, write_scatter, aos_sum_coalesced, soa_sum};

}  // namespace HWY_NAMESPACE
}  // namespace vorn::peers::highway
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace vorn::peers::highway {

HWY_EXPORT(read_vector);
HWY_EXPORT(read_gather);
HWY_EXPORT(write_vector);
HWY_EXPORT(write_scatter);
HWY_EXPORT(aos_sum_coalesced);
HWY_EXPORT(soa_sum);
HWY_EXPORT(compiled_for);

namespace {

void dispatched_read_vector(float* values, std::int32_t count, const float* lane_offsets, Float3* result) {
  HWY_DYNAMIC_DISPATCH(read_vector)(values, count, lane_offsets, result);
}
void dispatched_read_gather(float* values, std::int32_t count, const float* lane_offsets, Float3* result) {
  HWY_DYNAMIC_DISPATCH(read_gather)(values, count, lane_offsets, result);
}
void dispatched_write_vector(float* values, std::int32_t count, const float* lane_offsets, Float3* result) {
  HWY_DYNAMIC_DISPATCH(write_vector)(values, count, lane_offsets, result);
}
void dispatched_write_scatter(float* values, std::int32_t count, const float* lane_offsets, Float3* result) {
  HWY_DYNAMIC_DISPATCH(write_scatter)(values, count, lane_offsets, result);
}
void dispatched_aos_sum_coalesced(float* values, std::int32_t count, const float* lane_offsets, Float3* result) {
  HWY_DYNAMIC_DISPATCH(aos_sum_coalesced)(values, count, lane_offsets, result);
}
void dispatched_soa_sum(float* values, std::int32_t count, const float* lane_offsets, Float3* result) {
  HWY_DYNAMIC_DISPATCH(soa_sum)(values, count, lane_offsets, result);
}

constexpr Kernels kDispatched = {dispatched_read_vector,   dispatched_read_gather,       dispatched_write_vector,
                             dispatched_write_scatter, dispatched_aos_sum_coalesced, dispatched_soa_sum};

// Every x86 target Highway has, with this build's peers where foreach_target compiled it; constant, so
// that the tables of other sources may read it while they are initialised.
constexpr CompiledTarget kX86Targets[] = {
    {HWY_SSSE3, "ssse3", HWY_CHOOSE_SSSE3(kPeers)}, {HWY_SSE4, "sse4", HWY_CHOOSE_SSE4(kPeers)},
    {HWY_AVX2, "avx2", HWY_CHOOSE_AVX2(kPeers)},    {HWY_AVX3, "avx3", HWY_CHOOSE_AVX3(kPeers)},
    {HWY_AVX3_DL, "avx3_dl", HWY_CHOOSE_AVX3_DL(kPeers)},
};

}  // namespace

std::span<const CompiledTarget> compiled_targets() {
  static const std::vector<CompiledTarget> compiled = [] {
    std::vector<CompiledTarget> found;
    for (const CompiledTarget& target : kX86Targets) {
      if (target.kernels != nullptr) found.push_back(target);
    }
    return found;
  }();
  return compiled;
}

bool supported(const CompiledTarget& target) { return (hwy::SupportedTargets() & target.bit) != 0; }

const Kernels& dispatched() { return kDispatched; }

std::string version() { return std::to_string(HWY_MAJOR) + "." + std::to_string(HWY_MINOR) + "." + std::to_string(HWY_PATCH); }

std::string_view dispatched_target() {
  const std::int64_t picked = HWY_DYNAMIC_DISPATCH(compiled_for)();
  for (const CompiledTarget& target : kX86Targets) {
    if (target.bit == picked) return target.name;
  }
  return "scalar";  // the only other target this file is compiled for, Highway's fallback
}

}  // namespace vorn::peers::highway
#endif  // HWY_ONCE

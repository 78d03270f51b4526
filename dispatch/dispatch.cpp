#include <atomic>
#include <cstdlib>

#include "dispatch/dispatch.h"
#include "kernels/kernels.h"

namespace vorn {
namespace {

// One row per target: the entry forms its dispatchers call.
struct VariantTable {
  KernelFn read_gather;
  KernelFn read_vector;
  KernelFn write_scatter;
  KernelFn write_vector;
  KernelFn aos_sum_coalesced;
  KernelFn aos_sum_swizzle;
  KernelFn aos_sum_offset;
  KernelFn soa_sum;
  KernelFn varying_sum;
  RescaleOffsetFn aos_rescale_offset;
  RescaleFn aos_rescale;
};

constexpr VariantTable kSse2Variants = {
    sse2::read_gather,       sse2::read_vector,     sse2::write_scatter,  sse2::write_vector,
    sse2::aos_sum_coalesced, sse2::aos_sum_swizzle, sse2::aos_sum_offset, sse2::soa_sum,
    sse2::varying_sum,       sse2::aos_rescale_offset, sse2::aos_rescale,
};
constexpr VariantTable kSse4Variants = {
    sse4::read_gather,       sse4::read_vector,     sse4::write_scatter,  sse4::write_vector,
    sse4::aos_sum_coalesced, sse4::aos_sum_swizzle, sse4::aos_sum_offset, sse4::soa_sum,
    sse4::varying_sum,       sse4::aos_rescale_offset, sse4::aos_rescale,
};
constexpr VariantTable kAvxVariants = {
    avx::read_gather,       avx::read_vector,     avx::write_scatter,  avx::write_vector,
    avx::aos_sum_coalesced, avx::aos_sum_swizzle, avx::aos_sum_offset, avx::soa_sum,
    avx::varying_sum,       avx::aos_rescale_offset, avx::aos_rescale,
};
constexpr VariantTable kAvx2Variants = {
    avx2::read_gather,       avx2::read_vector,     avx2::write_scatter,  avx2::write_vector,
    avx2::aos_sum_coalesced, avx2::aos_sum_swizzle, avx2::aos_sum_offset, avx2::soa_sum,
    avx2::varying_sum,       avx2::aos_rescale_offset, avx2::aos_rescale,
};

// Levels 3, 5 and 6 have no variants of their own: 3 runs AVX, 5 and 6 run AVX2.
const VariantTable& variants() {
  ensure_target_level();
  const TargetLevel level = g_target_level.load(std::memory_order_relaxed);
  if (level >= 4) return kAvx2Variants;
  if (level >= 2) return kAvxVariants;
  if (level > 0) return kSse4Variants;
  if (level == 0) return kSse2Variants;
  std::abort();
}

}  // namespace

void read_gather(float* values, std::int32_t count, const float* lane_offsets, Float3* result) {
  variants().read_gather(values, count, lane_offsets, result);
}
void read_vector(float* values, std::int32_t count, const float* lane_offsets, Float3* result) {
  variants().read_vector(values, count, lane_offsets, result);
}
void write_scatter(float* values, std::int32_t count, const float* lane_offsets, Float3* result) {
  variants().write_scatter(values, count, lane_offsets, result);
}
void write_vector(float* values, std::int32_t count, const float* lane_offsets, Float3* result) {
  variants().write_vector(values, count, lane_offsets, result);
}
void aos_sum_coalesced(float* values, std::int32_t count, const float* lane_offsets, Float3* result) {
  variants().aos_sum_coalesced(values, count, lane_offsets, result);
}
void aos_sum_swizzle(float* values, std::int32_t count, const float* lane_offsets, Float3* result) {
  variants().aos_sum_swizzle(values, count, lane_offsets, result);
}
void aos_sum_offset(float* values, std::int32_t count, const float* lane_offsets, Float3* result) {
  variants().aos_sum_offset(values, count, lane_offsets, result);
}
void soa_sum(float* values, std::int32_t count, const float* lane_offsets, Float3* result) {
  variants().soa_sum(values, count, lane_offsets, result);
}
void varying_sum(float* values, std::int32_t count, const float* lane_offsets, Float3* result) {
  variants().varying_sum(values, count, lane_offsets, result);
}
void aos_rescale_offset(float* values, std::int32_t count, const float* lane_offsets) {
  variants().aos_rescale_offset(values, count, lane_offsets);
}
void aos_rescale(float* values, std::int32_t count, const void* unused) {
  variants().aos_rescale(values, count, unused);
}

}  // namespace vorn

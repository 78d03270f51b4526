#pragma once
// The matrix's tasks written the ways a user would pick instead of vorn: plain loops over lane
// arrays left to GCC's vectoriser, and std::experimental::simd. Each keeps the AVX2 variant's
// lane assignment (8 lanes, lane j takes index base + j) and its order of additions, so that it
// writes the same bits. Compiled with -O3 -mavx2 -mfma: call them only where AVX2 runs. kPeerRows
// names the vorn kernel each stands against.

#include <cstdint>

#include "dispatch/dispatch.h"
#include "kernels/kernels.h"

namespace vorn::peers::loops {
void read_gather(float* values, std::int32_t count, const float* lane_offsets, Float3* result);
void read_vector(float* values, std::int32_t count, const float* lane_offsets, Float3* result);
void write_scatter(float* values, std::int32_t count, const float* lane_offsets, Float3* result);
void write_vector(float* values, std::int32_t count, const float* lane_offsets, Float3* result);
void aos_sum_coalesced(float* values, std::int32_t count, const float* lane_offsets, Float3* result);
void soa_sum(float* values, std::int32_t count, const float* lane_offsets, Float3* result);
}  // namespace vorn::peers::loops

namespace vorn::peers::stdsimd {
void read_gather(float* values, std::int32_t count, const float* lane_offsets, Float3* result);
void read_vector(float* values, std::int32_t count, const float* lane_offsets, Float3* result);
void write_scatter(float* values, std::int32_t count, const float* lane_offsets, Float3* result);
void write_vector(float* values, std::int32_t count, const float* lane_offsets, Float3* result);
void aos_sum_coalesced(float* values, std::int32_t count, const float* lane_offsets, Float3* result);
void soa_sum(float* values, std::int32_t count, const float* lane_offsets, Float3* result);
}  // namespace vorn::peers::stdsimd

namespace vorn::bench {

struct PeerRow {
  KernelFn EntryForms::*kernel;
  KernelFn loops;
  KernelFn stdsimd;
};

// Peers stand against the AVX2 variant of the kernel they name.
inline constexpr PeerRow kPeerRows[] = {
    {&EntryForms::read_vector, peers::loops::read_vector, peers::stdsimd::read_vector},
    {&EntryForms::read_gather, peers::loops::read_gather, peers::stdsimd::read_gather},
    {&EntryForms::write_vector, peers::loops::write_vector, peers::stdsimd::write_vector},
    {&EntryForms::write_scatter, peers::loops::write_scatter, peers::stdsimd::write_scatter},
    {&EntryForms::aos_sum_coalesced, peers::loops::aos_sum_coalesced, peers::stdsimd::aos_sum_coalesced},
    {&EntryForms::soa_sum, peers::loops::soa_sum, peers::stdsimd::soa_sum},
};

}  // namespace vorn::bench

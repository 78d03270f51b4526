#pragma once
// The rows of the variant matrix. Adding a kernel is one row of kKernelRows.

#include <array>
#include <string_view>

#include "bench/peers.h"
#include "dispatch/dispatch.h"
#include "harness/scalar.h"
#include "kernels/kernels.h"

namespace vorn::bench {

struct TargetInfo {
  std::string_view name;
  TargetLevel minimum_level;
  int lanes;
  bool wide_memory;  // whole 32-byte accesses; AVX splits them into 16-byte halves
};

inline constexpr std::array<TargetInfo, 4> kTargets = {{
    {"sse2", 0, 4, false},
    {"sse4", 1, 4, false},
    {"avx", 2, 8, false},
    {"avx2", 4, 8, true},
}};

// Indices into kTargets.
enum TargetIndex : std::size_t { kSse2Target, kSse4Target, kAvxTarget, kAvx2Target };

enum class Stream { read, write };

// What one element costs a variant, counted per element of the row's unit (see BOUNDS.md).
struct Counts {
  double chain_adds = 0.0;   // additions into the longest accumulator chain
  double gathers = 0.0;      // 8-lane hardware gathers
  double lane_loads = 0.0;   // scalar 32-bit loads
  double lane_stores = 0.0;  // scalar 32-bit stores
  double shuffles = 0.0;     // in-lane shuffles: shufps, permutes, unpacks, insertps, extractps
  double lane_moves = 0.0;   // 128-bit half moves: vinsertf128 joins, vextractf128
  double blends = 0.0;       // constant-mask blends and register movss merges
  double loop_passes = 0.0;  // passes of the hot loop, each ending in a taken branch
  double instructions = 0.0; // the hot loop's instructions, its compare and branch fused into one
};

struct KernelRow {
  std::string_view name;
  std::array<KernelFn, 4> variants;  // in kTargets order
  std::string_view partner;          // a kernel row timed on the same target, or a scalar row
  std::string_view element;          // the unit of "per element"
  double bytes_per_element;
  Stream stream;
  bool runner_size_only;
  std::array<Counts, 4> counts;  // in kTargets order
};

struct ScalarRow {
  std::string_view name;
  KernelFn fn;
  std::string_view element;
  double bytes_per_element;
  Counts counts;
};

struct PeerRow {
  std::string_view kernel;
  KernelFn loops;
  KernelFn stdsimd;
};

inline constexpr std::string_view kFloat = "float";
inline constexpr std::string_view kVector3 = "Float3";
inline constexpr double kFloatBytes = 4.0;
inline constexpr double kVector3Bytes = 12.0;

inline constexpr ScalarRow kScalarRows[] = {
    {"scalar_aos_sum", scalar_aos_sum, kVector3, kVector3Bytes, {.chain_adds = 1.0, .lane_loads = 3.0}},
    {"scalar_soa_sum", scalar_soa_sum, kFloat, kFloatBytes, {.chain_adds = 1.0 / 3, .lane_loads = 1.0}},
};

// A partner row comes before the rows that name it, so its time is known when theirs is taken.
inline constexpr KernelRow kKernelRows[] = {
    {"read_vector",
     {sse2::read_vector, sse4::read_vector, avx::read_vector, avx2::read_vector},
     "", kFloat, kFloatBytes, Stream::read, false,
     {{{.chain_adds = 1.0 / 4, .loop_passes = 1.0 / 4, .instructions = 4.0 / 4},
       {.chain_adds = 1.0 / 4, .loop_passes = 1.0 / 4, .instructions = 4.0 / 4},
       {.chain_adds = 1.0 / 8, .lane_moves = 1.0 / 8, .loop_passes = 1.0 / 8, .instructions = 5.0 / 8},
       {.chain_adds = 1.0 / 8, .loop_passes = 1.0 / 8, .instructions = 3.0 / 8}}}},
    {"read_gather",
     {sse2::read_gather, sse4::read_gather, avx::read_gather, avx2::read_gather},
     "read_vector", kFloat, kFloatBytes, Stream::read, false,
     {{{.chain_adds = 1.0 / 4, .lane_loads = 1.0, .shuffles = 3.0 / 4, .loop_passes = 1.0 / 4, .instructions = 10.0 / 4},
       {.chain_adds = 1.0 / 4, .lane_loads = 1.0, .shuffles = 3.0 / 4, .loop_passes = 1.0 / 4, .instructions = 10.0 / 4},
       {.chain_adds = 1.0 / 8, .lane_loads = 1.0, .shuffles = 6.0 / 8, .lane_moves = 1.0 / 8, .loop_passes = 1.0 / 8, .instructions = 18.0 / 8},
       {.chain_adds = 1.0 / 8, .gathers = 1.0 / 8, .loop_passes = 1.0 / 8, .instructions = 5.0 / 8}}}},
    {"write_vector",
     {sse2::write_vector, sse4::write_vector, avx::write_vector, avx2::write_vector},
     "", kFloat, kFloatBytes, Stream::write, false,
     {{{.loop_passes = 1.0 / 4, .instructions = 3.0 / 4}, {.loop_passes = 1.0 / 4, .instructions = 3.0 / 4}, {.loop_passes = 1.0 / 8, .instructions = 4.0 / 8}, {.loop_passes = 1.0 / 8, .instructions = 3.0 / 8}}}},
    {"write_scatter",
     {sse2::write_scatter, sse4::write_scatter, avx::write_scatter, avx2::write_scatter},
     "write_vector", kFloat, kFloatBytes, Stream::write, false,
     {{{.lane_stores = 1.0, .loop_passes = 1.0 / 4, .instructions = 6.0 / 4},
       {.lane_stores = 1.0, .loop_passes = 1.0 / 4, .instructions = 6.0 / 4},
       {.lane_stores = 1.0, .shuffles = 3.0 / 8, .loop_passes = 1.0 / 8, .instructions = 13.0 / 8},
       {.lane_stores = 1.0, .shuffles = 5.0 / 8, .loop_passes = 1.0 / 8, .instructions = 10.0 / 8}}}},
    {"aos_sum_coalesced",
     {sse2::aos_sum_coalesced, sse4::aos_sum_coalesced, avx::aos_sum_coalesced, avx2::aos_sum_coalesced},
     "scalar_aos_sum", kVector3, kVector3Bytes, Stream::read, false,
     {{{.chain_adds = 1.0 / 4, .shuffles = 12.0 / 4, .loop_passes = 1.0 / 4, .instructions = 24.0 / 4},
       {.chain_adds = 1.0 / 4, .shuffles = 7.0 / 4, .blends = 4.0 / 4, .loop_passes = 1.0 / 4, .instructions = 24.0 / 4},
       {.chain_adds = 1.0 / 8, .shuffles = 14.0 / 8, .lane_moves = 3.0 / 8, .blends = 8.0 / 8, .loop_passes = 1.0 / 8, .instructions = 36.0 / 8},
       {.chain_adds = 1.0 / 8, .gathers = 3.0 / 8, .loop_passes = 1.0 / 16, .instructions = 21.0 / 16}}}},
    {"aos_sum_swizzle",
     {sse2::aos_sum_swizzle, sse4::aos_sum_swizzle, avx::aos_sum_swizzle, avx2::aos_sum_swizzle},
     "scalar_aos_sum", kVector3, kVector3Bytes, Stream::read, true,
     {{{.chain_adds = 1.0 / 4, .shuffles = 8.0 / 4, .loop_passes = 1.0 / 4, .instructions = 21.0 / 4},
       {.chain_adds = 1.0 / 4, .shuffles = 8.0 / 4, .loop_passes = 1.0 / 4, .instructions = 21.0 / 4},
       {.chain_adds = 1.0 / 8, .shuffles = 16.0 / 8, .lane_moves = 3.0 / 8, .loop_passes = 1.0 / 8, .instructions = 28.0 / 8},
       {.chain_adds = 1.0 / 8, .shuffles = 16.0 / 8, .lane_moves = 6.0 / 8, .loop_passes = 1.0 / 8, .instructions = 31.0 / 8}}}},
    {"aos_sum_offset",
     {sse2::aos_sum_offset, sse4::aos_sum_offset, avx::aos_sum_offset, avx2::aos_sum_offset},
     "scalar_aos_sum", kVector3, kVector3Bytes, Stream::read, false,
     {{{.chain_adds = 1.0 / 4, .lane_loads = 3.0, .shuffles = 9.0 / 4, .loop_passes = 1.0 / 4, .instructions = 26.0 / 4},
       {.chain_adds = 1.0 / 4, .lane_loads = 3.0, .shuffles = 9.0 / 4, .loop_passes = 1.0 / 4, .instructions = 26.0 / 4},
       {.chain_adds = 1.0 / 8, .lane_loads = 3.0, .shuffles = 18.0 / 8, .lane_moves = 3.0 / 8, .loop_passes = 1.0 / 8, .instructions = 50.0 / 8},
       {.chain_adds = 1.0 / 8, .gathers = 3.0 / 8, .loop_passes = 1.0 / 16, .instructions = 20.0 / 16}}}},
    {"soa_sum",
     {sse2::soa_sum, sse4::soa_sum, avx::soa_sum, avx2::soa_sum},
     "scalar_soa_sum", kFloat, kFloatBytes, Stream::read, false,
     {{{.chain_adds = 1.0 / 12, .loop_passes = 1.0 / 24, .instructions = 15.0 / 24},
       {.chain_adds = 1.0 / 12, .loop_passes = 1.0 / 24, .instructions = 15.0 / 24},
       {.chain_adds = 1.0 / 24, .lane_moves = 1.0 / 8, .loop_passes = 1.0 / 24, .instructions = 12.0 / 24},
       {.chain_adds = 1.0 / 24, .loop_passes = 1.0 / 24, .instructions = 6.0 / 24}}}},
    {"varying_sum",
     {sse2::varying_sum, sse4::varying_sum, avx::varying_sum, avx2::varying_sum},
     "scalar_soa_sum", kFloat, kFloatBytes, Stream::read, false,
     {{{.chain_adds = 1.0 / 12, .loop_passes = 1.0 / 24, .instructions = 15.0 / 24},
       {.chain_adds = 1.0 / 12, .loop_passes = 1.0 / 24, .instructions = 15.0 / 24},
       {.chain_adds = 1.0 / 24, .lane_moves = 1.0 / 8, .loop_passes = 1.0 / 24, .instructions = 12.0 / 24},
       {.chain_adds = 1.0 / 24, .loop_passes = 1.0 / 24, .instructions = 6.0 / 24}}}},
};

// Peers stand against the AVX2 variant of the kernel they name.
inline constexpr PeerRow kPeerRows[] = {
    {"read_vector", peers::loops::read_vector, peers::stdsimd::read_vector},
    {"read_gather", peers::loops::read_gather, peers::stdsimd::read_gather},
    {"write_vector", peers::loops::write_vector, peers::stdsimd::write_vector},
    {"write_scatter", peers::loops::write_scatter, peers::stdsimd::write_scatter},
    {"aos_sum_coalesced", peers::loops::aos_sum_coalesced, peers::stdsimd::aos_sum_coalesced},
    {"soa_sum", peers::loops::soa_sum, peers::stdsimd::soa_sum},
};

constexpr bool partners_come_first() {
  for (std::size_t row = 0; row < std::size(kKernelRows); ++row) {
    const std::string_view partner = kKernelRows[row].partner;
    bool found = partner.empty();
    for (const ScalarRow& s : kScalarRows) found = found || s.name == partner;
    for (std::size_t earlier = 0; earlier < row; ++earlier) found = found || kKernelRows[earlier].name == partner;
    if (!found) return false;
  }
  return true;
}
static_assert(partners_come_first(), "a partner row must come before the rows that name it");

}  // namespace vorn::bench

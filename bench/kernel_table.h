#pragma once
// The rows of the variant matrix: a row names its kernel by its member of EntryForms, so that every
// variant comes from the kernel list; a kernel that the matrix times is one row of kKernelRows.

#include <array>
#include <cstddef>
#include <string_view>

#include "bench/bound_model.h"
#include "bench/peers.h"
#include "core/layout.h"
#include "dispatch/dispatch.h"
#include "core/targets.h"
#include "harness/scalar.h"
#include "kernels/kernels.h"

namespace vorn::bench {

// Whole 64-byte accesses on AVX-512 and 32-byte ones on AVX2; AVX splits its 256-bit accesses
// into 16-byte halves.
constexpr Width access_width(Target t) {
  if (t == Target::avx512) return Width::line;
  if (t == Target::avx2) return Width::wide;
  return t == Target::avx ? Width::split : Width::narrow;
}

// The targets that have rows: every compiled one, the AVX-512 variants too, which no dispatcher
// calls. A processor times those whose lowest level it reaches; the others have no rows.
inline constexpr const auto& kRowTargets = kCompiledTargets;

constexpr bool has_rows_at(const TargetInfo& target, TargetLevel level) { return level >= target.lowest_level; }

enum class Stream { read, write };

// The counts of one entry form's hot loop, as tools/loop_counts.py takes them from the library.
struct LoopCounts {
  std::string_view kernel;
  Target target;
  Counts counts;
};

// kLoopCounts, made from the library that is timed whenever it is made; kCountedClasses.
#include "loop_counts.h"

static_assert(sizeof(Counts) == kCountedClasses * sizeof(double), "tools/loop_counts.py counts other classes");

constexpr const Counts& loop_counts(std::string_view kernel, Target t) {
  for (const LoopCounts& entry : kLoopCounts) {
    if (entry.kernel == kernel && entry.target == t) return entry.counts;
  }
  throw "no hot-loop counts for this kernel";  // a constant expression no more: the table's check fails
}

struct KernelRow {
  KernelFn EntryForms::*entry_form;  // the kernel, as the kernel list has it
  std::string_view description;      // what the kernel does, in a line
  std::string_view partner;          // a kernel row timed on the same target, or a scalar row
  std::string_view element;          // the unit of "per element"
  double bytes_per_element;
  Stream stream;
  bool runner_size_only;

  constexpr std::string_view name() const { return kernel_name(entry_form); }
  KernelFn variant(Target t) const { return entry_forms(t).*entry_form; }
  constexpr const Counts& counts_on(Target t) const { return loop_counts(name(), t); }
};

struct ScalarRow {
  std::string_view name;
  std::string_view description;
  KernelFn fn;
  std::string_view element;
  double bytes_per_element;
  Counts counts;
};

struct PeerRow {
  KernelFn EntryForms::*kernel;
  KernelFn loops;
  KernelFn stdsimd;
};

inline constexpr std::string_view kFloat = "float";
inline constexpr std::string_view kVector3 = "Float3";

// The unit of the kernels that have no row: the tools count every kernel in its unit, from the
// rows and from here.
struct UntimedKernel {
  std::string_view name;
  std::string_view element;
};
inline constexpr UntimedKernel kUntimedKernels[] = {{"aos_rescale_offset", kVector3}, {"aos_rescale", kVector3}};

inline constexpr ScalarRow kScalarRows[] = {
    {"scalar_aos_sum", "the scalar loop of the interleaved sums: x, y and z of each Float3, one float at a time",
     scalar_aos_sum, kVector3, kElementBytes, {.chain_adds = 1.0, .lane_loads = 3.0}},
    {"scalar_soa_sum", "the scalar loop of the blocked sums: x, y and z of 24-float blocks, one float at a time",
     scalar_soa_sum, kFloat, kFloatBytes, {.chain_adds = 1.0 / 3, .lane_loads = 1.0}},
};

// A partner row comes before the rows that name it, so its time is known when theirs is taken.
inline constexpr KernelRow kKernelRows[] = {
    {&EntryForms::read_vector, "sums a float array with whole-vector loads",
     "", kFloat, kFloatBytes, Stream::read, false},
    {&EntryForms::read_gather, "sums a float array with a load per lane, at zero lane offsets",
     "read_vector", kFloat, kFloatBytes, Stream::read, false},
    {&EntryForms::write_vector, "stores over a float array with whole-vector stores",
     "", kFloat, kFloatBytes, Stream::write, false},
    {&EntryForms::write_scatter, "stores over a float array with a store per lane, at zero lane offsets",
     "write_vector", kFloat, kFloatBytes, Stream::write, false},
    {&EntryForms::aos_sum_coalesced, "sums x, y and z of interleaved Float3s: whole-vector loads and a shuffle network",
     "scalar_aos_sum", kVector3, kElementBytes, Stream::read, false},
    {&EntryForms::aos_sum_swizzle, "sums x, y and z of the first 65,536 interleaved Float3s through deinterleave3, whatever the size",
     "scalar_aos_sum", kVector3, kElementBytes, Stream::read, true},
    {&EntryForms::aos_sum_offset, "sums x, y and z of interleaved Float3s with a load per lane and component, at lane offsets",
     "scalar_aos_sum", kVector3, kElementBytes, Stream::read, false},
    {&EntryForms::soa_sum, "sums x, y and z of blocked Float3s: 24-float blocks of eight x, eight y and eight z",
     "scalar_soa_sum", kFloat, kFloatBytes, Stream::read, false},
    {&EntryForms::varying_sum, "reads what soa_sum reads and writes the same sums, every lane active",
     "scalar_soa_sum", kFloat, kFloatBytes, Stream::read, false},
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

constexpr bool partners_come_first() {
  for (std::size_t row = 0; row < std::size(kKernelRows); ++row) {
    const std::string_view partner = kKernelRows[row].partner;
    bool found = partner.empty();
    for (const ScalarRow& s : kScalarRows) found = found || s.name == partner;
    for (std::size_t earlier = 0; earlier < row; ++earlier) found = found || kKernelRows[earlier].name() == partner;
    if (!found) return false;
  }
  return true;
}
static_assert(partners_come_first(), "a partner row must come before the rows that name it");

constexpr bool every_row_counted() {
  for (const KernelRow& row : kKernelRows) {
    for (const TargetInfo& target : kRowTargets) row.counts_on(target.target);
  }
  return true;
}
static_assert(every_row_counted(), "every row's kernel has hot-loop counts on every target");

}  // namespace vorn::bench

#pragma once
// The rows of the variant matrix: a row names its kernel by its member of EntryForms, so that every
// variant comes from the kernel list, and takes its facts from the kernel's line there; a kernel
// that the matrix times is one row of kKernelRows.

#include <array>
#include <cstddef>
#include <string_view>
#include <cstdint>
#include <variant>

#include "bench/model/bound_model.h"
#include "bench/model/dependencies.h"
#include "core/kernel_facts.h"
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

// The dependency graph of one entry form's hot loop, as tools/dependencies.py takes it from the library.
struct LoopGraph {
  Target target;
  std::string_view kernel;
  DependencyGraph graph;
};

// kLoopCounts and kLoopGraphs, made from the library that is timed whenever it is made; kCountedClasses.
#include "loop_counts.h"

// The graph of a kernel's hot loop on a target; none (no edges) where the library has no counts.
constexpr DependencyGraph loop_graph(std::string_view kernel, Target t) {
  for (const LoopGraph& entry : kLoopGraphs) {
    if (entry.kernel == kernel && entry.target == t) return entry.graph;
  }
  return {};
}

static_assert(sizeof(Counts) == kCountedClasses * sizeof(double), "tools/loop_counts.py counts other classes");

constexpr const Counts& loop_counts(std::string_view kernel, Target t) {
  for (const LoopCounts& entry : kLoopCounts) {
    if (entry.kernel == kernel && entry.target == t) return entry.counts;
  }
  throw "no hot-loop counts for this kernel";  // a constant expression no more: the table's check fails
}

// A kernel's member of EntryForms, and one variant of it, of whichever entry-form type the kernel
// list gives it.
using EntryFormMember = std::variant<KernelFn EntryForms::*, RescaleOffsetFn EntryForms::*, RescaleFn EntryForms::*>;
using EntryForm = std::variant<KernelFn, RescaleOffsetFn, RescaleFn>;

// One call of a variant on a row's buffer; the rescale kernels take no result record.
struct CallOn {
  float* values;
  std::int32_t count;
  const float* lane_offsets;
  Float3* result;

  void operator()(KernelFn fn) const { fn(values, count, lane_offsets, result); }
  void operator()(RescaleOffsetFn fn) const { fn(values, count, lane_offsets); }
  void operator()(RescaleFn fn) const { fn(values, count, lane_offsets); }
};

inline const void* address_of(const EntryForm& fn) {
  return std::visit([](auto f) { return reinterpret_cast<const void*>(f); }, fn);
}

// Float lane offsets name every index exactly below 2^24 floats only: a larger working set would
// read past the buffer's end.
inline constexpr std::size_t kFloatIndexedFloats = std::size_t{1} << 24;

struct KernelRow {
  EntryFormMember entry_form;     // the kernel, as the kernel list has it
  std::string_view description;  // what the kernel does, in a line
  std::string_view partner;      // a kernel row timed on the same target, or a scalar row
  std::string_view element;      // the unit of "per element"
  double bytes_per_element;
  Stream stream;
  bool runner_size_only;

  constexpr std::string_view name() const {
    return std::visit([](auto member) { return kernel_name(member); }, entry_form);
  }
  EntryForm variant(Target t) const {
    return std::visit([t](auto member) { return EntryForm{entry_forms(t).*member}; }, entry_form);
  }
  // Whether a working set of `bytes` lies inside the kernel's contract.
  constexpr bool fits(std::size_t bytes) const {
    return !std::holds_alternative<RescaleOffsetFn EntryForms::*>(entry_form) ||
           bytes / sizeof(float) <= kFloatIndexedFloats;
  }
  constexpr const Counts& counts_on(Target t) const { return loop_counts(name(), t); }
  constexpr DependencyGraph graph_on(Target t) const { return loop_graph(name(), t); }
};

struct ScalarRow {
  std::string_view name;
  std::string_view description;
  KernelFn fn;
  std::string_view element;
  double bytes_per_element;
  Counts counts;
};

inline constexpr std::string_view kFloat = "float";
inline constexpr std::string_view kVector3 = "Float3";

inline constexpr ScalarRow kScalarRows[] = {
    {"scalar_aos_sum", "the scalar loop of the interleaved sums: x, y and z of each Float3, one float at a time",
     scalar_aos_sum, kVector3, kElementBytes, {.chain_adds = 1.0, .lane_loads = 3.0, .fp_slots = 3.0}},
    {"scalar_soa_sum", "the scalar loop of the blocked sums: x, y and z of 24-float blocks, one float at a time",
     scalar_soa_sum, kFloat, kFloatBytes, {.chain_adds = 1.0 / 3, .lane_loads = 1.0, .fp_slots = 1.0}},
};

// In the order of kKernelFacts.
inline constexpr EntryFormMember kListedEntryForms[] = {
#define VORN_KERNEL(name, ...) EntryFormMember{&EntryForms::name},
#include "core/kernel_list-inl.h"
#undef VORN_KERNEL
};

constexpr KernelRow row_of(EntryFormMember entry_form, const KernelFacts& facts) {
  const bool floats = facts.unit == Unit::one_float;
  return {entry_form,
          facts.description,
          facts.partner,
          floats ? kFloat : kVector3,
          static_cast<double>(floats ? kFloatBytes : kElementBytes),
          facts.stores == AccessShape::none ? Stream::read : Stream::write,
          facts.extent == Extent::fixed};
}

inline constexpr std::size_t kKernelCount = std::size(kKernelFacts);

// The kernel list's kernels in its order, each partner that is a kernel moved up to just
// before the first row that names it, so that its time is known when theirs is taken.
constexpr std::array<KernelRow, kKernelCount> kernel_rows() {
  std::array<KernelRow, kKernelCount> rows{};
  std::size_t placed = 0;
  const auto place = [&](std::size_t listed) {
    for (std::size_t k = 0; k < placed; ++k) {
      if (rows[k].entry_form == kListedEntryForms[listed]) return;
    }
    rows[placed++] = row_of(kListedEntryForms[listed], kKernelFacts[listed]);
  };
  for (std::size_t listed = 0; listed < std::size(kKernelFacts); ++listed) {
    for (std::size_t partner = 0; partner < std::size(kKernelFacts); ++partner) {
      if (kKernelFacts[partner].name == kKernelFacts[listed].partner) place(partner);
    }
    place(listed);
  }
  return rows;
}

inline constexpr std::array<KernelRow, kKernelCount> kKernelRows = kernel_rows();

// The task a kernel or scalar loop does, the kernel list's family: a scalar loop's is that of the
// kernels it partners.
constexpr std::string_view task_of(std::string_view kernel) {
  for (const KernelFacts& facts : kKernelFacts) {
    if (facts.name == kernel || facts.partner == kernel) return facts.family;
  }
  return kernel;
}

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

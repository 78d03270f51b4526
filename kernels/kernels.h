#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <type_traits>

#include "core/types.h"
#include "core/targets.h"

namespace vorn {

// One target's entry forms, a member per kernel of core/kernel_list-inl.h.
struct EntryForms {
#define VORN_KERNEL(name, Fn, ...) Fn name;
#include "core/kernel_list-inl.h"
#undef VORN_KERNEL
};

}  // namespace vorn

// The entry forms of the five target variants of every kernel. Each namespace is compiled
// from the same kernel sources with its own instruction-set flags; only the dispatchers, the
// tests and the matrix call them, and no dispatcher calls vorn::avx512.
namespace vorn::sse2 {
#include "kernels/entry_forms-inl.h"
}
namespace vorn::sse4 {
#include "kernels/entry_forms-inl.h"
}
namespace vorn::avx {
#include "kernels/entry_forms-inl.h"
}
namespace vorn::avx2 {
#include "kernels/entry_forms-inl.h"
}
namespace vorn::avx512 {
#include "kernels/entry_forms-inl.h"
}

namespace vorn {

// In the order of kCompiledTargets.
inline constexpr std::array<const EntryForms*, kCompiledTargets.size()> kEntryFormsOfTarget = {
    &sse2::kEntryForms, &sse4::kEntryForms, &avx::kEntryForms, &avx2::kEntryForms, &avx512::kEntryForms};

constexpr const EntryForms& entry_forms(Target t) { return *kEntryFormsOfTarget[static_cast<std::size_t>(t)]; }

// The name of the kernel whose entry form is this member of EntryForms, as the kernel list spells it.
template <class Fn>
constexpr std::string_view kernel_name(Fn EntryForms::*entry_form) {
#define VORN_KERNEL(name, KernelType, ...)                                         \
  if constexpr (std::is_same_v<Fn, KernelType>) {                                  \
    if (entry_form == &EntryForms::name) return #name;                             \
  }
#include "core/kernel_list-inl.h"
#undef VORN_KERNEL
  return {};
}

}  // namespace vorn

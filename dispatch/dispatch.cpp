/*
 * Defines the public kernel functions by expanding the kernel list, one forwarding function per
 * entry. Each call looks up the entry forms for the detected level and jumps through the member of
 * the same name, so callers need no setup call first.
 */
#include <atomic>
#include <cstdlib>

#include "dispatch/dispatch.h"
#include "kernels/kernels.h"

namespace vorn {
namespace {

// The entry forms of the detected level's target.
const EntryForms& variants() {
  // Has to come before the load, which would otherwise read the initial -1 on a first call.
  ensure_target_level();
  const TargetLevel level = g_target_level.load(std::memory_order_relaxed);
  // A level still negative has no target, so the process stops before target_of_level sees it.
  if (level < 0) std::abort();
  return entry_forms(target_of_level(level));
}

}  // namespace

// Each dispatcher forwards its arguments, typed as its entry-form type says, to the variant.
#define VORN_KERNEL(name, Fn, ...) VORN_FORWARD_##Fn(name)
// The list's Fn token is pasted into the macro name, so an entry with KernelFn expands here.
#define VORN_FORWARD_KernelFn(name)                                                          \
  void name(float* values, std::int32_t count, const float* lane_offsets, Float3* result) { \
    variants().name(values, count, lane_offsets, result);                                   \
  }
#define VORN_FORWARD_RescaleOffsetFn(name)                                     \
  void name(float* values, std::int32_t count, const float* lane_offsets) { \
    variants().name(values, count, lane_offsets);                           \
  }
#define VORN_FORWARD_RescaleFn(name)                                     \
  void name(float* values, std::int32_t count, const void* unused) { \
    variants().name(values, count, unused);                           \
  }
#include "core/kernel_list-inl.h"
#undef VORN_FORWARD_RescaleFn
#undef VORN_FORWARD_RescaleOffsetFn
#undef VORN_FORWARD_KernelFn
#undef VORN_KERNEL

}  // namespace vorn

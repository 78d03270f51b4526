#pragma once
// Every kernel of the kernel list as the tests reach it: its name, its entry forms, its dispatcher
// and its model, model_<name> of tests/models/, which takes the target and then the kernel's own
// parameters. A kernel without such a model does not compile here.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/types.h"
#include "dispatch/dispatch.h"
#include "kernels/kernels.h"
#include "tests/models/aos_sum.h"
#include "tests/models/memory.h"
#include "tests/models/rescale.h"
#include "tests/models/soa_sum.h"
#include "tests/support.h"

namespace vorn::testing {

template <class Fn>
struct ModelOf;
template <class... Parameters>
struct ModelOf<void (*)(Parameters...)> {
  using type = void (*)(Target, Parameters...);
};
template <class Fn>
using Model = typename ModelOf<Fn>::type;

template <class Fn>
struct TestedKernel {
  std::string_view name;
  Fn EntryForms::*entry_form;
  Fn dispatcher;
  Model<Fn> model;

  Fn variant(Target t) const { return entry_forms(t).*entry_form; }
};

// Calls visit with the TestedKernel of every kernel, in the kernel list's order.
template <class Visit>
void for_each_kernel(Visit&& visit) {
#define VORN_KERNEL(name, Fn, ...) visit(TestedKernel<Fn>{#name, &EntryForms::name, vorn::name, model_##name});
#include "core/kernel_list-inl.h"
#undef VORN_KERNEL
}

template <class Fn>
TestedKernel<Fn> tested_kernel(Fn EntryForms::*entry_form) {
  TestedKernel<Fn> found{};
  for_each_kernel([&](const auto& kernel) {
    if constexpr (std::is_same_v<std::decay_t<decltype(kernel)>, TestedKernel<Fn>>) {
      if (kernel.entry_form == entry_form) found = kernel;
    }
  });
  return found;
}

// Calls f, a kernel of type Fn or a model bound to its target, with the arguments its type takes.
template <class Fn, class F>
void call_as(F&& f, float* values, std::int32_t count, const float* lane_offsets, Float3* result) {
  if constexpr (std::is_same_v<Fn, KernelFn>) {
    f(values, count, lane_offsets, result);
  } else if constexpr (std::is_same_v<Fn, RescaleOffsetFn>) {
    f(values, count, lane_offsets);
  } else {
    static_assert(std::is_same_v<Fn, RescaleFn>, "a new entry-form type needs its call here");
    f(values, count, nullptr);
  }
}

// The kernel's base pointer is floats.data() + base, so accesses below it stay inside the vector;
// the record starts as kUnwritten.
template <class Fn>
KernelOutcome run_kernel(Fn kernel, std::vector<float> floats, std::size_t base, std::int32_t count,
                         const float* lane_offsets) {
  KernelOutcome out{std::move(floats), kUnwritten};
  call_as<Fn>(kernel, out.floats.data() + base, count, lane_offsets, &out.result);
  return out;
}

// The model's outcome of run_kernel's call on target t.
template <class Fn>
KernelOutcome run_model(const TestedKernel<Fn>& kernel, Target t, std::vector<float> floats, std::size_t base,
                        std::int32_t count, const float* lane_offsets) {
  KernelOutcome out{std::move(floats), kUnwritten};
  const auto model = [&](auto... arguments) { kernel.model(t, arguments...); };
  call_as<Fn>(model, out.floats.data() + base, count, lane_offsets, &out.result);
  return out;
}

}  // namespace vorn::testing

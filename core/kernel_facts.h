#pragma once
// The kernel list's columns as values, one entry per kernel in the list's order, for the matrix and
// the tests; core/kernel_list-inl.h says what each column means.

#include <string_view>

namespace vorn {

enum class Unit { one_float, vector3 };
enum class AccessShape { none, contiguous, per_lane, coalesced, mixed };
enum class Extent { counted, fixed };

struct KernelFacts {
  std::string_view name;
  std::string_view family;
  Unit unit;
  AccessShape loads;
  AccessShape stores;
  Extent extent;
  std::string_view partner;  // empty for none
  std::string_view description;
};

constexpr std::string_view partner_name(std::string_view listed) { return listed == "none" ? "" : listed; }

inline constexpr KernelFacts kKernelFacts[] = {
#define VORN_KERNEL(name, Fn, family, unit, loads, stores, extent, partner, description)                \
  {#name, #family, Unit::unit, AccessShape::loads, AccessShape::stores, Extent::extent, partner_name(#partner), \
   description},
#include "core/kernel_list-inl.h"
#undef VORN_KERNEL
};

constexpr const KernelFacts& kernel_facts(std::string_view name) {
  for (const KernelFacts& facts : kKernelFacts) {
    if (facts.name == name) return facts;
  }
  throw "not a kernel of the kernel list";  // a constant expression no more
}

}  // namespace vorn

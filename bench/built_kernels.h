#pragma once
// The kernels whose four variants are built; the others are still abort() placeholders in
// kernels/pending.cpp. The matrix times, and the peer tests compare, only the kernels listed here.

#include <algorithm>
#include <array>
#include <string_view>

namespace vorn::bench {

inline constexpr std::array<std::string_view, 4> kBuiltKernels = {
    "read_gather", "read_vector", "write_scatter", "write_vector",
};

constexpr bool is_built(std::string_view kernel) {
  return std::find(kBuiltKernels.begin(), kBuiltKernels.end(), kernel) != kBuiltKernels.end();
}

}  // namespace vorn::bench

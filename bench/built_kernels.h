#pragma once
// The kernels whose four variants are built; the others are still abort() placeholders in
// kernels/pending.cpp. The matrix times, and the peer tests compare, only the kernels listed here.

#include <algorithm>
#include <iterator>
#include <string_view>

namespace vorn::bench {

inline constexpr std::string_view kBuiltKernels[] = {
    "read_gather",
    "read_vector",
    "write_scatter",
    "write_vector",
};

constexpr bool is_built(std::string_view kernel) {
  return std::find(std::begin(kBuiltKernels), std::end(kBuiltKernels), kernel) != std::end(kBuiltKernels);
}

}  // namespace vorn::bench

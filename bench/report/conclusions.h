#pragma once
// What a run concludes, in a few lines that close the summary and as entries of the JSON context.

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "bench/results/context_keys.h"
#include "bench/results/conclusions.h"

namespace vorn::bench {

inline constexpr std::size_t kConclusionLines = 12;

// At most kConclusionLines lines of at most `width` columns, the heading first.
std::vector<std::string> conclusion_lines(const Conclusions& c, std::size_t width);

// The same findings as (context key, text) pairs.
std::vector<std::pair<ContextKey, std::string>> conclusion_context(const Conclusions& c);

}  // namespace vorn::bench

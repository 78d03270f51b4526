#pragma once
// The thread counts of vorn-matrix --threads=LIST: "1,2,4,max", each at most the CPUs available.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorn::bench {

struct ThreadList {
  std::vector<int> counts;  // ascending, each once
  std::string note;         // what was capped, empty if nothing was
};

// "default" is 1, 2, 4, 8 and every CPU ("max"). nullopt on a malformed list.
std::optional<ThreadList> parse_thread_list(std::string_view text, int cpus);

}  // namespace vorn::bench

#pragma once
// Where the loops that the matrix times start in this process's memory. The build starts every
// one on a 64-byte line, so that a figure does not depend on where the linker put its function;
// the matrix checks that it does, from the places tools/loop_places.py took from the libraries.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorn::bench {

inline constexpr std::size_t kLoopAlignment = 64;  // a cache line, and a fetch block

// A timed function and where its loop starts, from its first byte.
struct LoopPlace {
  const void* function;
  std::string_view name;
  std::ptrdiff_t loop_offset;
  bool nested;  // inside another loop of its function, whose every pass would run padding before it
};

// How many bytes past a 64-byte line the loop of `function` starts here; nothing where the build
// made no place for it.
std::optional<std::size_t> loop_past_line(const void* function);

// Every timed loop the build placed, and those of them that do not start on a 64-byte line.
struct LoopAlignment {
  std::size_t checked = 0;
  std::vector<std::string> misaligned;  // "name (16 bytes past)"
  std::vector<std::string> nested;      // the same, of the misaligned loops nested in another loop
};
LoopAlignment check_loop_alignment();

// "all 105 start on a 64-byte line", or which do not (those inside another loop apart), or why none
// was checked.
std::string loop_alignment_text(const LoopAlignment& alignment);

}  // namespace vorn::bench

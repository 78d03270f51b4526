#pragma once
// --benchmark_filter, matched by vorn itself: Google Benchmark's std::regex recurses once per
// character, so that a long filter overflows the stack, and backtracks, so that `(.*)*x` never
// returns. Here the filter is a POSIX extended regular expression searched for anywhere in a row's
// name, as Google Benchmark reads it, compiled into an automaton that is run on every position at
// once: time linear in the name and in the filter, no recursion but the parser's, which is bounded.
// vorn registers only the rows it selects, so Google Benchmark never matches the filter.

#include <bitset>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorn::bench {

// Groups nested deeper than this are refused: the parser's recursion stays within any stack.
inline constexpr int kMostFilterNesting = 32;
// An automaton larger than this is refused: a list of every row's name takes about 10000 steps.
inline constexpr std::size_t kMostFilterSteps = 32768;

class RowFilter {
 public:
  // The filter `text` as Google Benchmark reads it: "all" selects every row and a leading '-' the
  // rows the rest does not match; nullopt, with why in `error`, for one that is not a POSIX
  // extended regular expression or is too large.
  static std::optional<RowFilter> parse(std::string_view text, std::string& error);
  // Every row.
  RowFilter() = default;
  // The one row named `name` and no other: --explain's.
  static RowFilter exactly(std::string name);

  bool selects(std::string_view name) const;

  // One step of the automaton: a byte of a set, a fork, a jump, an anchor or the match.
  struct Step {
    enum class Kind { byte, fork, jump, line_start, line_end, match };
    Kind kind = Kind::match;
    std::size_t to = 0;  // fork: the other way; jump: where
    std::size_t set = 0;  // byte: the index of its set
  };

 private:
  bool matches(std::string_view name) const;

  bool negated_ = false;
  std::optional<std::string> exact_;  // the one name selected, if this filter is --explain's
  std::vector<Step> steps_;  // none: every row
  std::vector<std::bitset<256>> sets_;
};

}  // namespace vorn::bench

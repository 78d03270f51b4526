#pragma once
// vorn-matrix's text goes through these two: a figure formatted into a string, and text written to
// a stream.

#include <algorithm>
#include <array>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace vorn::bench {

// What printf makes of `format`, however long.
[[gnu::format(printf, 1, 2)]] std::string formatted(const char* format, ...);

// A figure in at most six characters that keeps four decimals below 10 and five digits above:
// "0.2566", "30.771"; "-" for zero or less, a figure that does not apply.
std::string figure_text(double value);
// A ratio with two decimals below 10, one below 100, none beyond, and an "x": "0.28x", "17.4x".
std::string ratio_text(double ratio);

// `text` broken at blanks into lines of at most `width` columns, the lines after the first
// indented by `indent` blanks; a word longer than a line stands alone on its own.
std::vector<std::string> wrapped(std::string_view text, std::size_t width, std::size_t indent);

// Writes what printf makes of `format` to `out`. A failed write shows in the stream's error flag:
// the report's streams are checked once after their last write; the progress and the help on
// stderr have nowhere else to go.
[[gnu::format(printf, 2, 3)]] void write_text(std::FILE* out, const char* format, ...);
// Hands what `out` holds to the system, its failure shown as write_text's.
void flush_text(std::FILE* out);

// Constant texts joined when compiled, so that a text can name a constant that has its home elsewhere.
template <const std::string_view&... parts>
inline constexpr auto kJoinedChars = [] {
  std::array<char, (parts.size() + ...)> joined{};
  auto out = joined.begin();
  ((out = std::copy(parts.begin(), parts.end(), out)), ...);
  return joined;
}();
template <const std::string_view&... parts>
inline constexpr std::string_view kJoined{kJoinedChars<parts...>.data(), kJoinedChars<parts...>.size()};

}  // namespace vorn::bench

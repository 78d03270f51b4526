#pragma once
// vorn-matrix's text goes through these two: a figure formatted into a string, and text written to
// a stream.

#include <algorithm>
#include <array>
#include <cstdio>
#include <string>
#include <string_view>

namespace vorn::bench {

// What printf makes of `format`, however long.
[[gnu::format(printf, 1, 2)]] std::string formatted(const char* format, ...);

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

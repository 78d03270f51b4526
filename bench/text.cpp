/*
 * Formats text into strings and streams in printf style. The figure helpers go through formatted
 * and drop decimals until the number fits, while wrapped breaks prose into indented lines.
 */
#include "bench/text.h"

#include <cstdarg>

namespace vorn::bench {

std::string formatted(const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  std::va_list again;
  // The measuring pass consumes args, so the writing pass needs its own copy.
  va_copy(again, args);
  const int length = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  std::string text(length > 0 ? static_cast<std::size_t>(length) : 0, '\0');
  // The extra byte lets vsnprintf put its terminator on the string's own; a format error in either
  // pass yields an empty string.
  if (length > 0 && std::vsnprintf(text.data(), text.size() + 1, format, again) != length) text.clear();
  va_end(again);
  return text;
}

namespace {

// `value` with as many of `decimals` as fit in `width` characters.
std::string fitted(double value, int decimals, std::size_t width) {
  // For 30.7712 with width 6, four decimals take seven characters, so three are kept: "30.771".
  // Whole digits are never cut.
  std::string text = formatted("%.*f", decimals, value);
  while (text.size() > width && decimals > 0) text = formatted("%.*f", --decimals, value);
  return text;
}

}  // namespace

std::string figure_text(double value) { return value <= 0.0 ? "-" : fitted(value, 4, 6); }

std::string ratio_text(double ratio) { return ratio <= 0.0 ? "-" : fitted(ratio, 2, 4) + "x"; }

std::vector<std::string> wrapped(std::string_view text, std::size_t width, std::size_t indent) {
  std::vector<std::string> lines(1);
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t blank = text.find(' ', start);
    const std::string_view word = text.substr(start, blank == std::string_view::npos ? blank : blank - start);
    start = blank == std::string_view::npos ? text.size() : blank + 1;
    if (word.empty()) continue;
    std::string& line = lines.back();
    // Fresh means nothing but the indent so far, so an overlong word does not leave an empty line
    // before it.
    const bool fresh = line.size() == (lines.size() == 1 ? 0 : indent);
    if (!fresh && line.size() + 1 + word.size() > width) lines.emplace_back(indent, ' ');
    // Uses lines.back() again because emplace_back may have invalidated the reference above.
    if (lines.back().size() > (lines.size() == 1 ? 0 : indent)) lines.back() += ' ';
    lines.back() += word;
  }
  return lines;
}

void write_text(std::FILE* out, const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  // NOLINTNEXTLINE(cert-err33-c): a failed write shows in the stream's error flag, checked as text.h says
  std::vfprintf(out, format, args);
  va_end(args);
}

void flush_text(std::FILE* out) {
  // NOLINTNEXTLINE(cert-err33-c): as write_text
  std::fflush(out);
}

}  // namespace vorn::bench

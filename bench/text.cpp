#include "bench/text.h"

#include <cstdarg>

namespace vorn::bench {

std::string formatted(const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  std::va_list again;
  va_copy(again, args);
  const int length = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  std::string text(length > 0 ? static_cast<std::size_t>(length) : 0, '\0');
  if (length > 0 && std::vsnprintf(text.data(), text.size() + 1, format, again) != length) text.clear();
  va_end(again);
  return text;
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

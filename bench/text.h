#pragma once
// vorn-matrix's text goes through these two: a figure formatted into a string, and text written to
// a stream.

#include <cstdio>
#include <string>

namespace vorn::bench {

// What printf makes of `format`, however long.
[[gnu::format(printf, 1, 2)]] std::string formatted(const char* format, ...);

// Writes what printf makes of `format` to `out`. A failed write shows in the stream's error flag:
// the report's streams are checked once after their last write; the progress and the help on
// stderr have nowhere else to go.
[[gnu::format(printf, 2, 3)]] void write_text(std::FILE* out, const char* format, ...);
// Hands what `out` holds to the system, its failure shown as write_text's.
void flush_text(std::FILE* out);

}  // namespace vorn::bench

#pragma once
// Google Benchmark writes JSON that strict parsers refuse: NaN and Infinity for a figure without a
// value (the coefficient of variation of a counter whose mean is 0), and the bytes of a filter or of
// the program's path as they came, control bytes and invalid UTF-8 included. vorn's JSON passes
// through strict_json() on its way out.

#include <string>
#include <string_view>

namespace vorn::bench {

// `json` with every NaN, Infinity and -Infinity outside a string written as null, every control
// byte inside a string escaped as \u00XX, and every byte sequence that is not UTF-8 replaced by
// U+FFFD, one for each maximal part of a sequence (as Python's errors="replace" does). `json` is
// whole lines of Google Benchmark's output: no string runs on from one call to the next.
std::string strict_json(std::string_view json);

}  // namespace vorn::bench

// The JSON that vorn writes, made strict: figures without a value, control bytes and bytes that
// are not UTF-8, against cases worked out by hand.
#include "bench/report/strict_json.h"

#include <gtest/gtest.h>

#include <string>

namespace vorn::bench {
namespace {

struct Case {
  const char* what;
  std::string json;
  std::string strict;
};

// The byte sequences after Unicode's "maximal subpart" practice: one U+FFFD for each part of a
// sequence that could have started a character, and one for each byte that could not.
constexpr const char* kReplacement = "\xEF\xBF\xBD";  // U+FFFD

TEST(StrictJson, MakesEachCaseStrict) {
  const std::string fffd = kReplacement;
  const Case cases[] = {
      {"a figure without a value", "{\"a_cv\": NaN, \"b\": -NaN}", "{\"a_cv\": null, \"b\": null}"},
      {"infinities", "[Infinity, -Infinity, 1.5e+300]", "[null, null, 1.5e+300]"},
      {"NaN as text", "{\"NaN\": \"NaN and -Infinity\"}", "{\"NaN\": \"NaN and -Infinity\"}"},
      {"control bytes", std::string("\"a\x01\x1f\x7f\"", 6), "\"a\\u0001\\u001f\x7f\""},
      {"Google Benchmark's escapes", "\"\\\"\\\\\\n\\t\"", "\"\\\"\\\\\\n\\t\""},
      {"a backslash before no escape", "\"a\\qb\"", "\"a\\\\qb\""},
      {"UTF-8 of every length", "\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\"", "\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\""},
      {"lone continuation bytes", "\"\x80\xBF\"", "\"" + fffd + fffd + "\""},
      {"an overlong form", "\"\xC0\xAF\xE0\x80\xAF\"", "\"" + fffd + fffd + fffd + fffd + fffd + "\""},
      {"a surrogate", "\"\xED\xA0\x80\"", "\"" + fffd + fffd + fffd + "\""},
      {"past U+10FFFF", "\"\xF4\x90\x80\x80\xF5\"", "\"" + fffd + fffd + fffd + fffd + fffd + "\""},
      {"a sequence cut short", "\"\xF0\x9F\x98x\xE2\x82\"", "\"" + fffd + "x" + fffd + "\""},
      {"bytes outside strings untouched", "{\n  \"a\": 1\n}\n", "{\n  \"a\": 1\n}\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(strict_json(c.json), c.strict) << c.what;
}

}  // namespace
}  // namespace vorn::bench

// --benchmark_filter as vorn matches it: against std::regex's POSIX extended search, which Google
// Benchmark used, on filters that both take and std::regex finishes; the refusals; and the filters
// that made std::regex overflow its stack or backtrack without end.
#include "bench/rows/row_filter.h"

#include <gtest/gtest.h>

// GCC 12 under AddressSanitizer warns of a moved state in std::regex's automaton (GCC bug 105616).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <regex>
#pragma GCC diagnostic pop
#include <string>
#include <vector>

namespace vorn::bench {
namespace {

// Some filters below run to tens of thousands of characters, so a failure message shows only this
// many of them.
constexpr std::size_t kShownCharacters = 40;  // of a filter that a failure names


// A refused text is recorded as a failure but does not stop the test: the caller then goes on with
// a default RowFilter, which selects every name asked of it below.
RowFilter parsed(const std::string& text) {
  std::string error;
  const std::optional<RowFilter> filter = RowFilter::parse(text, error);
  EXPECT_TRUE(filter) << text << ": " << error;
  return filter.value_or(RowFilter());
}

TEST(RowFilter, SelectsAsStdRegexSearchesOnEveryName) {
  const std::vector<std::string> names = {
      "read_vector/sse2/12KiB", "read_vector/avx2/768KiB", "read_gather/avx512/128MiB/threads:4",
      "rescale/scalar/12KiB",   "aos_sums/loops/32MiB",   "", "a", "aaaa", "ab]c", "x{2}", "a.b", "A-Z",
  };
  // Most filters have a name here that tells a right reading from a near miss. "^.{22}$" takes
  // "read_vector/sse2/12KiB", which has 22 characters, but not the avx2 name of 23. "x\\{2}" means
  // the literal text "x{2}", while "x{2}" wants "xx", which no name holds. In "[]]" the first ] is
  // a member of the set, and in "[a-]" the last hyphen is.
  const std::vector<std::string> filters = {
      "read",          "^read_vector/sse2/12KiB$", "^read_(vector|gather)/(sse2|avx512)/", "avx2/768KiB$",
      "threads:[0-9]+", "^a*$",                     "^a+$",                                 "^(ab|a)*$",
      "a{2,3}",        "^a{4}$",                   "^a{0,}$",                              "^a{1,2}$",
      "[[:digit:]]+KiB", "[^a-z_/]",               "[]]",                                  "[a-]",
      "^[A-Z]-",       "\\.",                      "x\\{2}",                             "x{2}",
      "(^|/)12KiB",    "KiB($|/)",                 "()",                                   "a|",
      "^$",            "(.*)+/",                   "(a*|b)c*$",                            "[[=a=]][[.b.]]",
      "s(s|e)e?2",     "^.{22}$",                  "(a|b|c|d)?(e|f)*$",                    "[[:upper:]][[:punct:]]",
  };
  for (const std::string& text : filters) {
    const RowFilter filter = parsed(text);
    // The extended flag matters: without it std::regex reads ECMAScript syntax, where forms such
    // as "[]]" mean something else.
    const std::regex expected(text, std::regex::extended);
    for (const std::string& name : names) {
      EXPECT_EQ(filter.selects(name), std::regex_search(name, expected)) << text << " on " << name;
    }
  }
}

// A leading hyphen inverts the rest of the filter, so "-all" selects nothing and "-sse2" selects
// just the names without sse2.
TEST(RowFilter, AllAndANegatedFilterAsGoogleBenchmarkReadsThem) {
  EXPECT_TRUE(parsed("all").selects("anything"));
  EXPECT_FALSE(parsed("-all").selects("anything"));
  EXPECT_FALSE(parsed("-sse2").selects("read_vector/sse2/12KiB"));
  EXPECT_TRUE(parsed("-sse2").selects("read_vector/avx2/12KiB"));
  EXPECT_TRUE(RowFilter().selects("anything"));
}

TEST(RowFilter, RefusesWhatIsNoExpressionOrTooLarge) {
  // One group more than the limit allows, closed again in its case below so that depth is the only
  // reason to refuse it.
  const std::string nested(kMostFilterNesting + 1, '(');
  const struct {
    std::string text;
    std::string why;
  } cases[] = {
      {"([", "a [ without its ]"},
      {"(a", "a ( without its )"},
      {"a)", "a ) without its ("},
      {"*a", "* has nothing to repeat"},
      {"a|+", "+ has nothing to repeat"},
      {"a**", "two repeats in a row"},
      {"a{2", "a bound is {n}, {n,} or {n,m}"},
      {"a{3,2}", "a bound is"},
      {"a{256}", "a bound is"},
      {"a{,2}", "a bound is"},
      {"\\d", "a backslash escapes only one of"},
      {"a\\", "a backslash escapes only one of"},
      {"[z-a]", "the range z-a runs backwards"},
      {"[[:word:]]", "no class [:word:]"},
      {"[[.ab.]]", "a collating element is one character"},
      {nested + "a" + std::string(kMostFilterNesting + 1, ')'), "groups nest more than 32 deep"},
      {"((a{255}){255})", "it makes more than 32768 steps to match"},
      {std::string(kMostFilterSteps, 'a'), "it makes more than 32768 steps to match"},
  };
  // Each 255 in "((a{255}){255})" is a legal bound, but together they ask for 255 * 255 = 65025
  // copies of a, past the 32768 steps.
  for (const auto& c : cases) {
    std::string error;
    const std::string shown = c.text.substr(0, kShownCharacters);
    EXPECT_FALSE(RowFilter::parse(c.text, error)) << shown;
    // The message has to start with this text, yet may go on after it, which is why "a bound is"
    // suffices for the later bound cases.
    EXPECT_EQ(error.find("is no regular expression (POSIX extended): " + c.why), 0U) << shown << ": " << error;
  }
}

// What made std::regex overflow its stack or never return: each is matched, or refused, at once.
TEST(RowFilter, LongAndPathologicalFiltersAreMatched) {
  // At 20000 letters the filter stays below the step limit, so it has to be accepted and then fail
  // to match the much shorter name.
  const std::string literal(20000, 'r');
  EXPECT_FALSE(parsed(literal).selects("read_vector/sse2/12KiB"));
  // "rr" is not in the name, so the match must come from the second branch, whose ^ applies to
  // that branch alone.
  EXPECT_TRUE(parsed(literal.substr(0, 2) + "|^read").selects("read_vector/sse2/12KiB"));
  std::string every;
  // Builds ^(row_0/avx2/12KiB|row_1/avx2/12KiB|...)$ up to row_319, which makes row_320 the first
  // name outside it.
  for (int i = 0; i < 320; ++i) every += (every.empty() ? "^(" : "|") + std::string("row_") + std::to_string(i) + "/avx2/12KiB";
  every += ")$";
  const RowFilter alternation = parsed(every);
  EXPECT_TRUE(alternation.selects("row_319/avx2/12KiB"));
  EXPECT_FALSE(alternation.selects("row_320/avx2/12KiB"));
  // The name holds neither x nor b, so a backtracking matcher would try a vast number of ways to
  // split the letters before giving up.
  const std::string long_name(5000, 'a');
  EXPECT_FALSE(parsed("(.*)*x").selects(long_name));
  EXPECT_FALSE(parsed("(a*)*(a*)*(a*)*b").selects(long_name));
  EXPECT_TRUE(parsed("(a|aa)*$").selects(long_name));
}

}  // namespace
}  // namespace vorn::bench

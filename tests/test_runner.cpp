// The runner's loop over a table of its own: how it calls the implementations, what it prints,
// and the counter readings behind the times.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <iterator>
// GCC 12 under AddressSanitizer warns of a moved state in std::regex's automaton (GCC bug 105616).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <regex>
#pragma GCC diagnostic pop
#include <sstream>
#include <string>
#include <vector>

#include "dispatch/dispatch.h"
#include "harness/runner.h"
#include "harness/scalar.h"
#include "harness/timer.h"
#include "tests/model.h"

namespace vorn {
namespace {

// What one call of a probe implementation found on entry.
struct CallRecord {
  int probe;
  bool buffer_freshly_filled;
  bool result_zeroed;
  std::int32_t count;
  const float* values;
  const float* lane_offsets;
  const Float3* result;
  off_t report_bytes;  // bytes of report printed before the call
};

std::vector<CallRecord> g_calls;

bool freshly_filled(const float* values, std::int32_t count) {
  static const std::vector<float> expected = testing::runner_fill(kBufferFloats);
  if (count != kBufferFloats) return false;
  for (std::int32_t i = 0; i < count; ++i) {
    if (testing::bits_of(values[i]) != testing::bits_of(expected[i])) return false;
  }
  return true;
}

// Valid while stdout is captured into a file.
off_t report_bytes_so_far() {
  if (std::fflush(stdout) != 0) return -1;
  return lseek(STDOUT_FILENO, 0, SEEK_CUR);
}

// Records the call, then overwrites the buffer and the record as a write kernel would, so a
// missing refill or a missing zeroing before the next run shows.
template <int kProbe>
void probe(float* values, std::int32_t count, const float* lane_offsets, Float3* result) {
  const bool zeroed = result->x == 0.0f && result->y == 0.0f && result->z == 0.0f;
  g_calls.push_back({kProbe, freshly_filled(values, kBufferFloats), zeroed, count, values, lane_offsets, result,
                     report_bytes_so_far()});
  for (std::int32_t i = 0; i < kBufferFloats; i += 7) values[i] = -1.0f;
  *result = Float3{1.0f, 2.0f, 3.0f};
}

std::string run_and_capture(std::span<const BenchmarkCase> cases, float* values, const float* lane_offsets) {
  ::testing::internal::CaptureStdout();
  run_cases(cases, values, lane_offsets);
  return ::testing::internal::GetCapturedStdout();
}

class RunnerTest : public ::testing::Test {
 protected:
  void SetUp() override { g_calls.clear(); }
  std::vector<float> values_ = std::vector<float>(kBufferFloats, 0.0f);
  std::vector<float> lane_offsets_ = std::vector<float>(kLaneOffsetFloats, 0.0f);
};

TEST_F(RunnerTest, EveryRunIsHundredCallsOnAFreshBufferAndZeroedRecord) {
  const BenchmarkCase cases[] = {
      {probe<0>, "a", probe<1>, "b", "First row"},
      {probe<2>, "c", probe<3>, "d", "Second row"},
  };
  const std::string out = run_and_capture(cases, values_.data(), lane_offsets_.data());
  const off_t first_line_bytes = static_cast<off_t>(out.find('\n') + 1);

  constexpr int kRuns = 4;
  ASSERT_EQ(g_calls.size(), static_cast<std::size_t>(kRuns * kCallsPerRun));
  for (std::size_t n = 0; n < g_calls.size(); ++n) {
    const CallRecord& call = g_calls[n];
    const int run = static_cast<int>(n) / kCallsPerRun;
    const bool first_of_run = n % kCallsPerRun == 0;
    SCOPED_TRACE("call " + std::to_string(n));
    EXPECT_EQ(call.probe, run);  // rows in order, first implementation before second
    EXPECT_EQ(call.buffer_freshly_filled, first_of_run);
    EXPECT_EQ(call.result_zeroed, first_of_run);
    EXPECT_EQ(call.count, kBufferFloats);
    EXPECT_EQ(call.values, values_.data());
    EXPECT_EQ(call.lane_offsets, lane_offsets_.data());
    // One record serves every first implementation, another every second one.
    EXPECT_EQ(call.result, g_calls[static_cast<std::size_t>(run % 2) * kCallsPerRun].result);
    // A row's line comes after both of its runs and before the next row's.
    EXPECT_EQ(call.report_bytes, run < 2 ? 0 : first_line_bytes);
  }
  EXPECT_NE(g_calls[0].result, g_calls[kCallsPerRun].result);
}

struct ParsedLine {
  std::string title_field;
  std::string first_label, second_label;
  double first, second, ratio;
};

// One report line: "%-40s: [%.2f] M cycles %s, [%.2f] M cycles %s (%.2fx speedup).\n"
bool parse_line(const std::string& line, ParsedLine* parsed) {
  static const std::regex kLine(
      R"(^(.*): \[(\d+\.\d\d)\] M cycles ([^,]*), \[(\d+\.\d\d)\] M cycles (.*) \((\d+\.\d\d|inf|nan)x speedup\)\.$)");
  std::smatch m;
  if (!std::regex_match(line, m, kLine)) return false;
  *parsed = {m[1], m[3], m[5], std::stod(m[2]), std::stod(m[4]), std::stod(m[6])};
  return true;
}

std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The ratio is printed from unrounded times: check it against the interval the rounded ones allow.
void expect_ratio_consistent(const ParsedLine& p) {
  constexpr double kHalfUlp = 0.005;
  if (p.second <= 2 * kHalfUlp) return;
  EXPECT_GE(p.ratio, (p.first - kHalfUlp) / (p.second + kHalfUlp) - kHalfUlp);
  EXPECT_LE(p.ratio, (p.first + kHalfUlp) / (p.second - kHalfUlp) + kHalfUlp);
}

TEST_F(RunnerTest, PrintsOneLinePerRowInTheReportFormat) {
  const BenchmarkCase cases[] = {
      {scalar_aos_sum, "serial", scalar_soa_sum, "vorn", "AOS vector element sum (with coalescing)"},
      {scalar_soa_sum, "serial", scalar_aos_sum, "vorn", "SOA vector element sum"},
      {scalar_aos_sum, "gather", scalar_aos_sum, "vector load", "Memory reads"},
      {scalar_soa_sum, "scatter", scalar_soa_sum, "vector store", "A title that is longer than forty characters"},
  };
  const std::string expected_title_fields[] = {
      "AOS vector element sum (with coalescing)",  // exactly 40: no blank added
      "SOA vector element sum                  ",
      "Memory reads                            ",
      "A title that is longer than forty characters",  // never cut
  };
  const std::string out = run_and_capture(cases, values_.data(), lane_offsets_.data());
  ASSERT_FALSE(out.empty());
  EXPECT_EQ(out.back(), '\n');
  const std::vector<std::string> lines = split_lines(out);
  ASSERT_EQ(lines.size(), std::size(cases));
  for (std::size_t row = 0; row < lines.size(); ++row) {
    SCOPED_TRACE(lines[row]);
    ParsedLine parsed;
    ASSERT_TRUE(parse_line(lines[row], &parsed));
    EXPECT_EQ(parsed.title_field, expected_title_fields[row]);
    EXPECT_EQ(parsed.first_label, cases[row].first_label);
    EXPECT_EQ(parsed.second_label, cases[row].second_label);
    expect_ratio_consistent(parsed);
  }
}

TEST(Timer, StoresBothReadingsAndReportsTheirDifferenceIn2To20Cycles) {
  tsc_start = 0;
  tsc_end = 0;
  const std::uint64_t before = read_tsc();
  timer_start();
  const double mcycles = elapsed_mcycles();
  const std::uint64_t after = read_tsc();
  EXPECT_GE(tsc_start, before);
  EXPECT_GE(tsc_end, tsc_start);
  EXPECT_LE(tsc_end, after);
  EXPECT_EQ(mcycles, static_cast<double>(tsc_end - tsc_start) / 1048576.0);
}

TEST(Timer, ACounterThatWentBackwardsGivesTheDifferenceModulo2To64) {
  constexpr std::uint64_t kAhead = std::uint64_t{1} << 40;
  tsc_start = read_tsc() + kAhead;
  const double mcycles = elapsed_mcycles();
  EXPECT_EQ(mcycles, static_cast<double>(tsc_end - tsc_start) / 1048576.0);
  // (2^64 - 2^40 + a little) / 2^20: just under 2^44.
  EXPECT_LT(mcycles, 0x1p44);
  EXPECT_GT(mcycles, 0x1p44 - 2 * 0x1p20);
}

// The stopwatch's reading lies between the readings around it; waiting past a known number of
// cycles bounds it from below.
TEST(Stopwatch, CountsTheCyclesBetweenItsReadingsAndLeavesTheRunnersAlone) {
  constexpr std::uint64_t kWait = 10000;
  tsc_start = 1;
  tsc_end = 2;
  const std::uint64_t before = read_tsc();
  Stopwatch watch;
  const std::uint64_t started_by = read_tsc();
  while (read_tsc() - started_by < kWait) {
  }
  const std::uint64_t cycles = watch.elapsed_cycles();
  const std::uint64_t after = read_tsc();
  EXPECT_GE(cycles, kWait);
  EXPECT_LE(cycles, after - before);
  watch.restart();
  const std::uint64_t since_restart = watch.elapsed_cycles();
  EXPECT_LE(since_restart, read_tsc() - after);
  EXPECT_EQ(tsc_start, 1u);
  EXPECT_EQ(tsc_end, 2u);
}

// The table vorn-bench prints, written out here on its own: which two implementations each row
// times, under which title and labels, in which order.
struct ReportRow {
  const char* title;
  const char* first_label;
  KernelFn first_impl;
  const char* second_label;
  KernelFn second_impl;
};

const ReportRow kReportRows[] = {
    {"AOS vector element sum (with coalescing)", "serial", scalar_aos_sum, "vorn", aos_sum_coalesced},
    {"AOS vector element sum (stdlib swizzle)", "serial", scalar_aos_sum, "vorn", aos_sum_swizzle},
    {"AOS vector element sum (no coalescing)", "serial", scalar_aos_sum, "vorn", aos_sum_offset},
    {"SOA vector element sum", "serial", scalar_soa_sum, "vorn", soa_sum},
    {"Varying vector element sum", "serial", scalar_soa_sum, "vorn", varying_sum},
    {"Memory reads", "gather", read_gather, "vector load", read_vector},
    {"Memory writes", "scatter", write_scatter, "vector store", write_vector},
};

TEST(ReportTable, EveryRowTimesItsOwnPairUnderItsTitleAndLabels) {
  const std::span<const BenchmarkCase> rows = report_cases();
  ASSERT_EQ(rows.size(), std::size(kReportRows));
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE("row " + std::to_string(i));
    const ReportRow& expected = kReportRows[i];
    EXPECT_STREQ(rows[i].title, expected.title);
    EXPECT_STREQ(rows[i].first_label, expected.first_label);
    EXPECT_EQ(rows[i].first_impl, expected.first_impl);
    EXPECT_STREQ(rows[i].second_label, expected.second_label);
    EXPECT_EQ(rows[i].second_impl, expected.second_impl);
  }
}

}  // namespace
}  // namespace vorn

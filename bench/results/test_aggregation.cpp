#include "bench/results/aggregation.h"

#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <string_view>
#include <vector>

namespace vorn::bench {
namespace {

using Reported = benchmark::BenchmarkReporter::Run;  // not Run: a test has a Run() of its own

constexpr const char* kRow = "read_vector/avx2/12KiB";

struct Repetition {
  double core_cycles;
  double unstable;
  double attempts;
  std::string_view limit;
};

Reported repetition(const Repetition& r) {
  Reported run;
  run.run_name.function_name = kRow;
  run.run_type = Reported::RT_Iteration;
  run.counters["core_cycles_per_element"] = r.core_cycles;
  run.counters["unstable"] = r.unstable;
  run.counters["attempts"] = r.attempts;
  run.report_label = std::string(r.limit);
  return run;
}

// Google Benchmark's aggregate of `repetitions` runs, its counters as it computes them.
Reported aggregate(const std::string& name, int repetitions, double core_cycles, double unstable, double attempts) {
  Reported run;
  run.run_name.function_name = kRow;
  run.run_type = Reported::RT_Aggregate;
  run.aggregate_name = name;
  run.repetitions = repetitions;
  run.counters["core_cycles_per_element"] = core_cycles;
  run.counters["unstable"] = unstable;
  run.counters["attempts"] = attempts;
  return run;
}

constexpr Repetition kRepetitions[] = {
    {3.0, 1, 2, "bandwidth"}, {1.0, 0, 1, "gathers"}, {2.0, 1, 3, "gathers"}, {5.0, 0, 1, "add chain"}};

std::vector<Reported> reported_repetitions() {
  std::vector<Reported> runs;
  runs.reserve(std::size(kRepetitions));
  for (const Repetition& r : kRepetitions) runs.push_back(repetition(r));
  return runs;
}

TEST(Aggregation, FromTheRepetitionsAlone) {
  const RowAggregate a = aggregate_of(RunIndex(reported_repetitions()), kRow);
  EXPECT_DOUBLE_EQ(a.core_cycles_per_element, 2.5);  // the median of four
  EXPECT_DOUBLE_EQ(a.repetitions, 4);
  EXPECT_DOUBLE_EQ(a.unstable, 2);  // every unstable repetition, each once
  EXPECT_DOUBLE_EQ(a.retries, 3);   // seven attempts for four repetitions
  EXPECT_EQ(a.limit, "gathers");    // the limit most repetitions name
}

TEST(Aggregation, FromGoogleBenchmarksAggregates) {
  std::vector<Reported> runs = reported_repetitions();
  runs.push_back(aggregate("mean", 4, 2.75, 0.5, 1.75));
  runs.push_back(aggregate("median", 4, 2.4, 0.5, 1.5));
  runs.push_back(aggregate("stddev", 4, 1.7, 0.58, 0.96));
  const RowAggregate a = aggregate_of(RunIndex(runs), kRow);
  EXPECT_DOUBLE_EQ(a.core_cycles_per_element, 2.4);  // its median, not one recomputed
  EXPECT_DOUBLE_EQ(a.repetitions, 4);
  EXPECT_DOUBLE_EQ(a.unstable, 2);  // the mean of the flags times the repetitions
  EXPECT_DOUBLE_EQ(a.retries, 3);
}

TEST(Aggregation, FailedRunsAndOtherRowsAreLeftOut) {
  Reported failed = repetition({9.0, 1, 1, "gathers"});
  failed.error_occurred = true;
  const std::vector<Reported> runs = {repetition({1.0, 0, 1, "bandwidth"}), failed};
  const RunIndex index(runs);
  EXPECT_FALSE(index.has("read_gather/avx2/12KiB"));
  const RowAggregate a = aggregate_of(index, kRow);
  EXPECT_DOUBLE_EQ(a.core_cycles_per_element, 1.0);
  EXPECT_DOUBLE_EQ(a.repetitions, 1);
  EXPECT_DOUBLE_EQ(a.unstable, 0);
}

TEST(Aggregation, RatiosGoOnTheRepetitionsAndTheMedianOnly) {
  std::vector<Reported> runs = {repetition(kRepetitions[0]), aggregate("mean", 1, 3, 1, 2), aggregate("median", 1, 3, 1, 2)};
  const std::map<std::string, std::size_t> index = {{kRow, 0}};
  const std::vector<double> speedups = {1.5};
  annotate_runs(runs, index, speedups, [](double s, benchmark::UserCounters& c) { c["speedup"] = s; });
  EXPECT_EQ(runs[0].counters.count("speedup"), 1U);
  EXPECT_EQ(runs[1].counters.count("speedup"), 0U);
  EXPECT_EQ(runs[2].counters.count("speedup"), 1U);
}

TEST(Aggregation, MedianAndRatio) {
  EXPECT_DOUBLE_EQ(median({}), 0.0);
  EXPECT_DOUBLE_EQ(median({3, 1, 2}), 2.0);
  EXPECT_DOUBLE_EQ(median({4, 1, 3, 2}), 2.5);
  EXPECT_DOUBLE_EQ(ratio(3, 2), 1.5);
  EXPECT_DOUBLE_EQ(ratio(0, 2), 0.0);  // a missing figure gives no ratio
  EXPECT_DOUBLE_EQ(ratio(3, 0), 0.0);
}

}  // namespace
}  // namespace vorn::bench

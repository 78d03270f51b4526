// The runner and the collector: which passes are the repetitions, and that those are what Google
// Benchmark reports, row by row, on one thread and on two. Nothing here looks at a speed.
#include "bench/run/runner.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "bench/run/collector.h"
#include "bench/results/counters.h"
#include "bench/results/test_support.h"
#include "dispatch/dispatch.h"

namespace vorn::bench {
namespace {

using Reported = benchmark::BenchmarkReporter::Run;  // not Run: a test has a Run() of its own

// A run that Google Benchmark reported of `row`: a repetition, which names its pass, or an aggregate.
RowRun reported(std::size_t row, std::optional<std::size_t> pass) { return {row, Reported{}, pass, {}, std::nullopt}; }

struct KeptCase {
  const char* what;
  std::vector<std::size_t> passes;  // each row's passes, marked 0, 1, ... in the order they ran
  std::vector<RowRun> runs;
  std::vector<std::vector<double>> kept;  // the marks each row keeps, in order
};

TEST(KeptRepetitions, AreThePassesThatGoogleBenchmarkReported) {
  const KeptCase cases[] = {
      {"the search for a count, then repetitions at it", {5, 0},
       {reported(0, 2), reported(0, 3), reported(0, 4), reported(0, std::nullopt)}, {{2, 3, 4}, {}}},
      {"rows reported in another order, their repetitions too", {3, 3},
       {reported(1, 0), reported(1, 2), reported(1, 1), reported(0, 2), reported(0, 1)}, {{1, 2}, {0, 1, 2}}},
      {"a count given: no search", {0, 2}, {reported(1, 0), reported(1, 1)}, {{}, {0, 1}}},
      {"a run of no row, or of a pass never made", {1, 1}, {reported(kNoRow, 0), reported(0, 7), reported(1, 0)},
       {{}, {0}}},
  };
  for (const KeptCase& c : cases) {
    std::vector<std::vector<RowRepetition>> passes(c.passes.size());
    for (std::size_t row = 0; row < passes.size(); ++row) {
      for (std::size_t pass = 0; pass < c.passes[row]; ++pass) {
        const auto mark = static_cast<double>(pass);
        passes[row].push_back(testing::measured(mark, mark));
      }
    }
    const std::vector<std::vector<RowRepetition>> kept = kept_repetitions(passes, c.runs);
    ASSERT_EQ(kept.size(), c.kept.size()) << c.what;
    for (std::size_t row = 0; row < c.kept.size(); ++row) {
      std::vector<double> marks;
      for (const RowRepetition& r : kept[row]) marks.push_back(r.figures.core_cycles_per_element);
      EXPECT_EQ(marks, c.kept[row]) << c.what << ", row " << row;
    }
  }
}

constexpr int kRepetitions = 3;

// Google Benchmark's flags for a short run of a few rows, set once for every test of this file.
void initialize_google_benchmark() {
  static bool done = false;
  if (done) return;
  done = true;
  std::vector<std::string> args = {"test_matrix_runner", "--benchmark_repetitions=" + std::to_string(kRepetitions),
                                   "--benchmark_min_time=0.002", "--benchmark_enable_random_interleaving=true"};
  std::vector<char*> argv;
  argv.reserve(args.size());
  for (std::string& arg : args) argv.push_back(arg.data());
  int argc = static_cast<int>(argv.size());
  benchmark::Initialize(&argc, argv.data());
}

// Runs `filter`'s rows of a plan of this processor at 12 KiB on `cpus` and returns what Google
// Benchmark reported, each run with its row; `runner` keeps the repetitions.
class RunnerRun : public ::testing::Test {
 protected:
  void run(const std::vector<int>& thread_counts, const std::vector<int>& cpus, const std::string& filter) {
    initialize_google_benchmark();
    const std::vector<std::size_t> sizes = {kSmallestWorkingSet};
    host_ = host_of(cpus.front(), 0, sizes, detect_target_level());
    plan_.emplace(host_, Calibration{}, thread_counts);
    own_.emplace(host_);
    runner_.emplace(*plan_, host_, own_->view());
    if (cpus.size() > 1) runner_->start_threads(cpus);
    std::string refused;
    runner_->register_rows(RowFilter::parse(filter, refused).value());
    Collector collected;
    benchmark::RunSpecifiedBenchmarks(&collected, "all");
    benchmark::ClearRegisteredBenchmarks();
    runs_ = collected.runs();
    repetitions_ = kept_repetitions(runner_->passes(), runs_);
  }

  // Each repetition that Google Benchmark reported for `row` is the one the runner kept.
  void expect_kept_as_reported(const Row& row) {
    std::vector<const Reported*> repetitions;
    for (const RowRun& run : runs_) {
      if (run.row == row.index && run.run.run_type == Reported::RT_Iteration) repetitions.push_back(&run.run);
    }
    const std::vector<RowRepetition>& kept = repetitions_[row.index];
    ASSERT_EQ(repetitions.size(), static_cast<std::size_t>(kRepetitions)) << row.name;
    ASSERT_EQ(kept.size(), repetitions.size()) << row.name;
    for (std::size_t i = 0; i < kept.size(); ++i) {
      EXPECT_EQ(repetitions[i]->run_name.function_name, row.name);
      const benchmark::UserCounters& counters = repetitions[i]->counters;
      EXPECT_EQ(counters.at(std::string(counter_name(&Figures::cycles_per_element))).value,
                kept[i].figures.cycles_per_element);
      EXPECT_EQ(counters.at(std::string(counter_name(&Figures::bytes_per_cycle))).value, kept[i].figures.bytes_per_cycle);
      EXPECT_EQ(repetitions[i]->report_label, kept[i].limit);
      EXPECT_EQ(counters.count(std::string(kRowCounter)), 0U);
      EXPECT_EQ(counters.count(std::string(kPassCounter)), 0U);
    }
  }

  const Row& row(std::string_view name) const { return testing::row_named(*plan_, name); }

  Host host_;
  std::optional<Plan> plan_;
  std::optional<OwnWorkspace> own_;
  std::optional<Runner> runner_;
  std::vector<RowRun> runs_;
  std::vector<std::vector<RowRepetition>> repetitions_;  // by the plan's rows
};

TEST_F(RunnerRun, KeepsEverySingleThreadRepetitionThatIsReported) {
  run({}, {allowed_cpus().front()}, "^(read_vector|write_vector)/sse2/12KiB$");
  for (const char* name : {"read_vector/sse2/12KiB", "write_vector/sse2/12KiB"}) {
    expect_kept_as_reported(row(name));
    for (const RowRepetition& r : repetitions_[row(name).index]) {
      EXPECT_GT(r.figures.core_cycles_per_element, 0.0);
      EXPECT_EQ(r.figures.thread_count, 1.0);
      EXPECT_GE(r.figures.attempts, 1.0);
    }
  }
  EXPECT_TRUE(repetitions_[row("read_gather/sse2/12KiB").index].empty());  // not selected
  // Every run of a row, its aggregates too, knows its row.
  for (const RowRun& run : runs_) EXPECT_EQ(plan_->rows()[run.row].name, run.run.run_name.function_name);
}

TEST_F(RunnerRun, TimesAThreadedRowOnAllItsThreadsAtOnce) {
  const std::vector<int> allowed = allowed_cpus();
  if (allowed.size() < 2) GTEST_SKIP() << "one CPU: no second thread";
  run({1, 2}, {allowed[0], allowed[1]}, "^read_vector/sse2/12KiB/threads:[12]$");
  for (const char* name : {"read_vector/sse2/12KiB/threads:1", "read_vector/sse2/12KiB/threads:2"}) {
    expect_kept_as_reported(row(name));
  }
  for (const RowRepetition& r : repetitions_[row("read_vector/sse2/12KiB/threads:2").index]) {
    EXPECT_EQ(r.figures.thread_count, 2.0);
    EXPECT_GE(r.figures.worst_cycles_per_element, r.figures.cycles_per_element);
  }
}

}  // namespace
}  // namespace vorn::bench

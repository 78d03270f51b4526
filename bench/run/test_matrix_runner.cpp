// The runner: which passes it keeps as repetitions, and that what it keeps is what Google Benchmark
// reports, row by row, on one thread and on two. Nothing here looks at a speed.
#include "bench/run/runner.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bench/report/reporter.h"
#include "bench/results/counters.h"
#include "bench/results/test_support.h"
#include "dispatch/dispatch.h"

namespace vorn::bench {
namespace {

using Reported = benchmark::BenchmarkReporter::Run;  // not Run: a test has a Run() of its own

// A pass of `row` with `iterations`, its figures marked with `mark`.
struct Pass {
  std::size_t row;
  std::int64_t iterations;
  double mark;
};

struct LogCase {
  const char* what;
  std::vector<Pass> passes;
  std::vector<std::vector<double>> kept;  // the marks each row keeps, in order
};

TEST(RepetitionLog, KeepsThePassesGoogleBenchmarkReports) {
  const LogCase cases[] = {
      {"the search for a count, then repetitions at it",
       {{0, 1, 1}, {0, 10, 2}, {0, 100, 3}, {0, 100, 4}, {0, 100, 5}},
       {{3, 4, 5}, {}}},
      {"rows interleaved, one row's repetitions after another's",
       {{0, 1, 1}, {0, 10, 2}, {1, 5, 3}, {0, 10, 4}, {1, 5, 5}, {1, 5, 6}},
       {{2, 4}, {3, 5, 6}}},
      {"a count given: no search", {{1, 7, 1}, {1, 7, 2}}, {{}, {1, 2}}},
      {"a row's first repetition after another row's", {{0, 4, 1}, {1, 2, 2}, {1, 8, 3}, {0, 4, 4}},
       {{1, 4}, {3}}},
  };
  for (const LogCase& c : cases) {
    RepetitionLog log(2);
    for (const Pass& pass : c.passes) log.pass(pass.row, pass.iterations, testing::measured(pass.mark, pass.mark));
    for (std::size_t row = 0; row < c.kept.size(); ++row) {
      std::vector<double> marks;
      for (const RowRepetition& r : log.kept()[row]) marks.push_back(r.figures.core_cycles_per_element);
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
    runner_->register_rows();
    DeferredReporter collect(nullptr, nullptr, [this](std::vector<RowRun>& runs) { runs_ = runs; }, nullptr);
    benchmark::RunSpecifiedBenchmarks(&collect, filter);
    benchmark::ClearRegisteredBenchmarks();
  }

  // Each repetition that Google Benchmark reported for `row` is the one the runner kept.
  void expect_kept_as_reported(const Row& row) {
    std::vector<const Reported*> repetitions;
    for (const RowRun& run : runs_) {
      if (run.row == row.index && run.run.run_type == Reported::RT_Iteration) repetitions.push_back(&run.run);
    }
    const std::vector<RowRepetition>& kept = runner_->repetitions()[row.index];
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
    }
  }

  const Row& row(std::string_view name) const { return testing::row_named(*plan_, name); }

  Host host_;
  std::optional<Plan> plan_;
  std::optional<OwnWorkspace> own_;
  std::optional<Runner> runner_;
  std::vector<RowRun> runs_;
};

TEST_F(RunnerRun, KeepsEverySingleThreadRepetitionThatIsReported) {
  run({}, {allowed_cpus().front()}, "^(read_vector|write_vector)/sse2/12KiB$");
  for (const char* name : {"read_vector/sse2/12KiB", "write_vector/sse2/12KiB"}) {
    expect_kept_as_reported(row(name));
    for (const RowRepetition& r : runner_->repetitions()[row(name).index]) {
      EXPECT_GT(r.figures.core_cycles_per_element, 0.0);
      EXPECT_EQ(r.figures.thread_count, 1.0);
      EXPECT_GE(r.figures.attempts, 1.0);
    }
  }
  EXPECT_TRUE(runner_->repetitions()[row("read_gather/sse2/12KiB").index].empty());  // not selected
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
  for (const RowRepetition& r : runner_->repetitions()[row("read_vector/sse2/12KiB/threads:2").index]) {
    EXPECT_EQ(r.figures.thread_count, 2.0);
    EXPECT_GE(r.figures.worst_cycles_per_element, r.figures.cycles_per_element);
  }
}

}  // namespace
}  // namespace vorn::bench

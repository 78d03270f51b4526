// The results after the run as pure functions of typed repetitions: a repetition over its threads,
// a row over its repetitions, the ratios between rows, and the counters Google Benchmark carries.
#include "bench/results/aggregation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "bench/results/counters.h"
#include "bench/results/account.h"
#include "bench/results/score.h"
#include "bench/results/test_support.h"

namespace vorn::bench {
namespace {

using testing::measured;
using testing::only;
using testing::row_named;
using testing::TestPlan;
using Reported = benchmark::BenchmarkReporter::Run;  // not Run: a test has a Run() of its own

// One thread's repetition: its TSC and core cycles per element and a bound in core cycles.
Repetition thread(double tsc, double core, double bound, bool stable = true, int attempts = 1) {
  Repetition r;
  r.tsc_cycles_per_element = tsc;
  r.core_cycles_per_element = core;
  r.tsc_per_core_cycle = tsc / core;
  r.bound = {bound, "gathers", false};
  r.efficiency = bound / core;
  r.stable = stable;
  r.attempts = attempts;
  r.fastest.of(Side::bandwidth) = 10.0;
  return r;
}

RowBound bounded(double bytes_per_element) {
  RowBound bound;
  bound.has_bound = true;
  bound.bytes_per_element = bytes_per_element;
  return bound;
}

// Rows that one prediction lacks are no part of the score; within 10% either way counts.
TEST(Score, CountsTheRowsWithinTheToleranceAndTheMedianLogError) {
  const Prediction rows[] = {
      {10.0, 9.5, 5.0},   // the bound within, the model not
      {10.0, 10.5, 10.0},  // both within
      {10.0, 5.0, 20.0},  // neither
      {10.0, 0.0, 10.0},  // no bound: left out
      {0.0, 1.0, 1.0},    // not measured: left out
  };
  const PredictionScore s = score_of(rows);
  EXPECT_EQ(s.rows, 3);
  EXPECT_EQ(s.bound_within, 2);
  EXPECT_EQ(s.model_within, 1);
  EXPECT_NEAR(s.bound_log_error, std::log(10.0 / 9.5), 1e-12);  // of log(10/9.5), |log(10/10.5)|, log 2
  EXPECT_NEAR(s.model_log_error, std::log(2.0), 1e-12);         // of log 2, 0, log 2
  EXPECT_EQ(score_of({}).rows, 0);
}

// The steps from the machine bound to the measured time add up, each where the rules put it.
TEST(Account, TheStepsFromTheMachineBoundAddUpToTheMeasuredTime) {
  const TermValue dependencies{kChainLimit, 2.0, Resource::none};
  const TermValue bandwidth{kBandwidthLimit, 1.5, Resource::none};
  const TermValue gathers{"gathers", 3.0, Resource::load_store};
  const TermValue lane_stores{"lane stores", 1.5, Resource::load_store};
  const struct {
    const char* title;
    AccountFacts facts;
    Account expected;
  } cases[] = {
      {"a chain above the stream", {2.5, 2.0, 1.0, {dependencies, bandwidth}}, {1.0, 0.5, 0.5, 0.0, 0.5}},
      {"gathers and lane stores taking turns", {5.0, 3.0, 0.5, {gathers, lane_stores}}, {0.5, 2.5, 0.0, 1.5, 0.5}},
      {"turns beyond the measured time", {4.0, 3.0, 0.5, {gathers, lane_stores}}, {0.5, 2.5, 0.0, 1.0, 0.0}},
      {"a machine bound above the row's own", {3.0, 2.0, 2.5, {dependencies}}, {2.0, 0.0, 0.0, 0.0, 1.0}},
  };
  for (const auto& c : cases) {
    const Account a = account_of(c.facts);
    EXPECT_DOUBLE_EQ(a.machine, c.expected.machine) << c.title;
    EXPECT_DOUBLE_EQ(a.shape, c.expected.shape) << c.title;
    EXPECT_DOUBLE_EQ(a.dependencies, c.expected.dependencies) << c.title;
    EXPECT_DOUBLE_EQ(a.contention, c.expected.contention) << c.title;
    EXPECT_DOUBLE_EQ(a.residual, c.expected.residual) << c.title;
    EXPECT_DOUBLE_EQ(a.machine + a.shape + a.dependencies + a.contention + a.residual, c.facts.measured) << c.title;
  }
  EXPECT_DOUBLE_EQ(task_cycles({dependencies, bandwidth, gathers}), 2.0);  // gathers are the shape's, not the task's
}

TEST(RowRepetitionOf, TakesEachFigureOverTheThreadsByItsRule) {
  const Repetition threads[] = {thread(2.0, 3.0, 1.5, true, 1), thread(4.0, 6.0, 3.0, false, 3),
                                thread(1.0, 1.5, 1.5, false, 2)};
  const RowRepetition r = repetition_of(threads, bounded(8.0));
  EXPECT_DOUBLE_EQ(r.figures.cycles_per_element, 2.0);  // the median thread's
  EXPECT_DOUBLE_EQ(r.figures.core_cycles_per_element, 3.0);
  EXPECT_DOUBLE_EQ(r.figures.worst_cycles_per_element, 4.0);  // the slowest thread's
  EXPECT_DOUBLE_EQ(r.figures.worst_core_cycles_per_element, 6.0);
  EXPECT_DOUBLE_EQ(r.figures.bytes_per_cycle, 8.0 / 2 + 8.0 / 4 + 8.0 / 1);  // every thread's rate added up
  EXPECT_DOUBLE_EQ(r.figures.core_bound, 1.5);
  EXPECT_DOUBLE_EQ(r.figures.bound, 1.5 * 2.0 / 3.0);  // each thread's in its own TSC cycles, the median
  EXPECT_DOUBLE_EQ(r.figures.thread_count, 3);
  EXPECT_DOUBLE_EQ(r.figures.unstable, 2);  // the threads that were not steady
  EXPECT_DOUBLE_EQ(r.figures.attempts, 3);  // the most of any thread
  EXPECT_EQ(r.limit, "gathers");            // thread 0's
}

TEST(RowRepetitionOf, ARowWithoutABoundSaysSo) {
  const Repetition threads[] = {thread(2.0, 3.0, 1.5)};
  EXPECT_EQ(repetition_of(threads, RowBound{}).limit, kNoBound);
}

TEST(Aggregation, MediansAndTotalsOverTheRepetitions) {
  std::vector<RowRepetition> repetitions = {measured(3.0, 2.0, "bandwidth"), measured(1.0, 0.5, "gathers"),
                                            measured(2.0, 1.0, "gathers"), measured(5.0, 4.0, "add chain")};
  repetitions[0].figures.unstable = 1;
  repetitions[0].figures.attempts = 2;
  repetitions[2].figures.unstable = 1;
  repetitions[2].figures.attempts = 3;
  const RowAggregate a = aggregate_of(repetitions);
  EXPECT_DOUBLE_EQ(a.core_cycles_per_element, 2.5);  // the median of four
  EXPECT_DOUBLE_EQ(a.cycles_per_element, 1.5);
  EXPECT_DOUBLE_EQ(a.repetitions, 4);
  EXPECT_DOUBLE_EQ(a.unstable, 2);  // every unstable repetition, each once
  EXPECT_DOUBLE_EQ(a.retries, 3);   // seven attempts for four repetitions
  EXPECT_EQ(a.limit, "gathers");    // the limit most repetitions name
}

TEST(Aggregation, NoRepetitionsNoFigures) {
  const RowAggregate a = aggregate_of({});
  EXPECT_DOUBLE_EQ(a.repetitions, 0);
  EXPECT_DOUBLE_EQ(a.core_cycles_per_element, 0);
  EXPECT_EQ(a.limit, "");
}

TEST(Conclusions, RatiosBetweenRowsFromTheirMedians) {
  const TestPlan t({1, 2});
  const Plan& plan = t.plan;
  std::vector<std::vector<RowRepetition>> repetitions(plan.rows().size());
  auto put = [&](std::string_view name, double core, double tsc, double bytes = 0.0) {
    RowRepetition r = measured(core, tsc);
    r.figures.bytes_per_cycle = bytes;
    repetitions[row_named(plan, name).index] = {r};
  };
  put("read_vector/avx2/12KiB", 0.25, 0.2);
  put("read_gather/avx2/12KiB", 1.0, 0.8);  // its partner is read_vector
  put("read_gather/loops/12KiB", 0.5, 0.4);  // a peer, against read_gather/avx2
  put("read_gather/avx2/12KiB/threads:1", 1.0, 0.8, 5.0);
  put("read_gather/avx2/12KiB/threads:2", 1.1, 0.9, 9.0);
  const Results results = conclude(plan, repetitions, t.host, Models{}, {3, 5});
  auto result = [&](std::string_view name) { return results.of(row_named(plan, name).index); };
  EXPECT_DOUBLE_EQ(result("read_gather/avx2/12KiB")->speedup, 0.25);  // the partner's cycles over its own
  EXPECT_DOUBLE_EQ(result("read_vector/avx2/12KiB")->speedup, 0.0);   // no partner
  EXPECT_DOUBLE_EQ(result("read_gather/loops/12KiB")->vorn_speedup, 0.5);
  EXPECT_DOUBLE_EQ(result("read_gather/avx2/12KiB/threads:2")->thread_speedup, 9.0 / 5.0);
  EXPECT_DOUBLE_EQ(result("read_gather/avx2/12KiB/threads:2")->speedup, 0.0);  // a threaded row's is over one thread
  EXPECT_EQ(result("read_vector/sse2/12KiB"), nullptr);  // did not run
  EXPECT_EQ(results.thread_cpus, (std::vector<int>{3, 5}));
  EXPECT_EQ(result("read_gather/avx2/12KiB")->row, &row_named(plan, "read_gather/avx2/12KiB"));
}

TEST(Conclusions, WithoutAOneThreadRowAThreadedRowIsOverTheSingleThreadRow) {
  const TestPlan t({2});
  const Plan& plan = t.plan;
  const Row& single = row_named(plan, "read_vector/sse2/12KiB");
  const Row& threaded = row_named(plan, "read_vector/sse2/12KiB/threads:2");
  std::vector<std::vector<RowRepetition>> repetitions = only(plan, single, {measured(1.0, 0.5)});
  RowRepetition two = measured(1.0, 0.5);
  two.figures.bytes_per_cycle = 12.0;
  repetitions[threaded.index] = {two};
  const Results results = conclude(plan, repetitions, t.host, Models{}, {});
  // One thread read 4 bytes a float in 0.5 TSC cycles.
  EXPECT_DOUBLE_EQ(results.of(threaded.index)->thread_speedup, 12.0 / 8.0);
}

// A kernel's shape cost is its best bounded variant's bound over the task's machine bound, at each
// working set where a row of it has one; rows without a machine bound take no part.
TEST(Conclusions, ShapeCostIsTheBestVariantsBoundOverTheMachineBound) {
  const TestPlan t;
  Results results;
  results.host = t.host;
  for (const Row& row : t.plan.rows()) {
    RowResult& r = results.rows.emplace_back();
    r.row = &row;
    r.job = row.job;
  }
  auto set = [&](std::string_view name, double bound, double machine) {
    RowResult& r = results.rows[row_named(t.plan, name).index];
    r.repetitions = 1;
    r.core_bound = bound;
    r.machine_bound = machine;
  };
  set("read_gather/sse2/12KiB", 3.0, 0.5);
  set("read_gather/avx2/12KiB", 2.0, 0.5);
  set("read_gather/avx/12KiB", 1.0, 0.0);  // no machine bound: left out, though its bound is the least
  set("read_vector/avx2/12KiB", 0.5, 0.5);
  const std::vector<ShapeCost> costs = shape_costs_of(results);
  ASSERT_EQ(costs.size(), 2U);
  EXPECT_EQ(costs[0].kernel, "read_vector");  // the summary's order
  EXPECT_DOUBLE_EQ(costs[0].ratio, 1.0);
  EXPECT_EQ(costs[1].kernel, "read_gather");
  EXPECT_EQ(costs[1].size, "12KiB");
  EXPECT_DOUBLE_EQ(costs[1].ratio, 4.0);
}

// The counters of a repetition of `row`.
benchmark::UserCounters carried(const RowRepetition& r, const Row& row) {
  benchmark::UserCounters counters;
  carry(r, row, counters);
  return counters;
}

bool has(const benchmark::UserCounters& counters, std::string_view name) { return counters.count(std::string(name)) > 0; }

std::size_t term_of(double Counts::*count) {
  for (std::size_t t = 0; t < kTermCount; ++t) {
    if (kBoundTerms[t].count == count) return t;
  }
  return kTermCount;
}

TEST(Counters, EachKindOfRowCarriesItsOwn) {
  const TestPlan t({2});
  RowRepetition r = measured(1.0, 0.5);
  r.figures.probed_side[index_of(Side::bandwidth)] = 20.0;
  r.figures.probed[term_of(&Counts::gathers)] = 6.0;
  const benchmark::UserCounters single = carried(r, row_named(t.plan, "read_gather/avx2/12KiB"));
  const benchmark::UserCounters threaded = carried(r, row_named(t.plan, "read_gather/avx2/12KiB/threads:2"));
  const benchmark::UserCounters peer = carried(r, row_named(t.plan, "read_gather/loops/12KiB"));
  for (double Figures::*figure : {&Figures::cycles_per_element, &Figures::core_cycles_per_element,
                                  &Figures::bytes_per_cycle, &Figures::unstable, &Figures::attempts}) {
    EXPECT_TRUE(has(single, counter_name(figure))) << counter_name(figure);
    EXPECT_TRUE(has(threaded, counter_name(figure))) << counter_name(figure);
  }
  // A side quantity of the probe on every row where the bound took it, and only there.
  EXPECT_TRUE(has(single, probed_counter_name(Side::bandwidth)));
  EXPECT_TRUE(has(threaded, probed_counter_name(Side::bandwidth)));
  EXPECT_FALSE(has(single, probed_counter_name(Side::call)));
  for (double Figures::*figure : {&Figures::tsc_per_core_cycle, &Figures::clock_uncertainty, &Figures::shared,
                                  &Figures::above_bound}) {
    EXPECT_TRUE(has(single, counter_name(figure))) << counter_name(figure);
    EXPECT_FALSE(has(threaded, counter_name(figure))) << counter_name(figure);
  }
  const std::string gathers = probed_counter_name(term_of(&Counts::gathers));
  EXPECT_TRUE(has(single, gathers));
  EXPECT_FALSE(has(threaded, gathers));
  EXPECT_FALSE(has(single, probed_counter_name(term_of(&Counts::scatters))));  // a term the bound did not use
  for (double Figures::*figure :
       {&Figures::thread_count, &Figures::worst_cycles_per_element, &Figures::worst_core_cycles_per_element}) {
    EXPECT_FALSE(has(single, counter_name(figure))) << counter_name(figure);
    EXPECT_TRUE(has(threaded, counter_name(figure))) << counter_name(figure);
  }
  // A peer has no bound: none of the bound's figures.
  for (double Figures::*figure : {&Figures::bound, &Figures::core_bound, &Figures::efficiency, &Figures::above_bound}) {
    EXPECT_TRUE(has(single, counter_name(figure))) << counter_name(figure);
    EXPECT_FALSE(has(peer, counter_name(figure))) << counter_name(figure);
  }
  EXPECT_TRUE(has(single, kRowCounter));
}

Reported reported(Reported::RunType type, const std::string& aggregate, benchmark::UserCounters counters) {
  Reported run;
  run.run_type = type;
  run.aggregate_name = aggregate;
  run.counters = std::move(counters);
  return run;
}

TEST(Counters, TheRowIsTakenOffEveryRunAndKeptByTheMeanAndMedian) {
  const TestPlan t;
  const Row& row = row_named(t.plan, "soa_sum/avx/12KiB");
  const benchmark::UserCounters counters = carried(measured(1.0, 0.5), row);
  benchmark::UserCounters spread = counters;
  for (auto& [name, counter] : spread) counter = 0.37;  // a spread of identical values need not be 0
  struct Case {
    Reported run;
    bool keeps_row;
  };
  Case cases[] = {{reported(Reported::RT_Iteration, "", counters), true},
                  {reported(Reported::RT_Aggregate, "mean", counters), true},
                  {reported(Reported::RT_Aggregate, "median", counters), true},
                  {reported(Reported::RT_Aggregate, "stddev", spread), false},
                  {reported(Reported::RT_Aggregate, "cv", spread), false}};
  const std::size_t carried_counters = counters.size();
  for (Case& c : cases) {
    const std::optional<std::size_t> taken = take_row(c.run);
    EXPECT_EQ(taken.has_value(), c.keeps_row) << c.run.aggregate_name;
    if (taken) {
      EXPECT_EQ(*taken, row.index);
    }
    EXPECT_EQ(c.run.counters.size(), carried_counters - 1) << c.run.aggregate_name;
  }
  Reported other = reported(Reported::RT_Iteration, "", {});
  EXPECT_FALSE(take_row(other));
}

TEST(Counters, RatiosGoOnTheRepetitionsAndTheMedianOnly) {
  const TestPlan t({1});
  const Row& gather = row_named(t.plan, "read_gather/sse2/12KiB");
  const Row& threaded = row_named(t.plan, "read_gather/sse2/12KiB/threads:1");
  std::vector<std::vector<RowRepetition>> repetitions = only(t.plan, gather, {measured(2.0, 1.0)});
  repetitions[row_named(t.plan, "read_vector/sse2/12KiB").index] = {measured(1.0, 0.5)};
  repetitions[threaded.index] = {measured(2.0, 1.0)};
  repetitions[threaded.index][0].figures.bytes_per_cycle = 4.0;
  const Results results = conclude(t.plan, repetitions, t.host, Models{}, {});
  std::vector<RowRun> runs;
  for (const char* aggregate : {"", "mean", "median", "stddev"}) {
    const auto type = *aggregate ? Reported::RT_Aggregate : Reported::RT_Iteration;
    runs.push_back({gather.index, reported(type, aggregate, {}), std::nullopt, {}, std::nullopt});
    runs.push_back({threaded.index, reported(type, aggregate, {}), std::nullopt, {}, std::nullopt});
  }
  annotate(runs, results);
  const std::string_view speedup = counter_name(&RowResult::speedup);
  for (const RowRun& run : runs) {
    const bool annotated = run.run.run_type == Reported::RT_Iteration || run.run.aggregate_name == "median";
    const bool single = run.row == gather.index;
    EXPECT_EQ(has(run.run.counters, speedup), annotated && single) << run.run.aggregate_name;
    EXPECT_EQ(has(run.run.counters, counter_name(&RowResult::thread_speedup)), annotated && !single)
        << run.run.aggregate_name;
    EXPECT_FALSE(has(run.run.counters, counter_name(&RowResult::vorn_speedup)));  // no peer
    EXPECT_FALSE(has(run.run.counters, counter_name(&ModelCell::cycles_per_element)));  // no model table
  }
  EXPECT_DOUBLE_EQ(runs[0].run.counters.at(std::string(speedup)).value, 0.5);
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

// The reporters on typed results: the summary's rows, order, cells and totals, the scaling table,
// and the runs that Google Benchmark's reporters get: amended, in the summary's order, without the
// counter that carried their row.
#include "bench/report/reporter.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "bench/report/scaling_table.h"
#include "bench/results/aggregation.h"
#include "bench/results/counters.h"
#include "bench/results/order.h"
#include "bench/run/collector.h"
#include "bench/results/test_support.h"

namespace vorn::bench {
namespace {

using testing::measured;
using testing::row_named;
using testing::TestPlan;
using Reported = benchmark::BenchmarkReporter::Run;  // not Run: a test has a Run() of its own

// What `print` writes.
template <class Print>
std::string printed(Print print) {
  char* text = nullptr;
  std::size_t size = 0;
  std::FILE* out = open_memstream(&text, &size);
  print(out);
  if (std::fclose(out) != 0) ADD_FAILURE() << "the memory stream did not close";
  std::string result(text, size);
  std::free(text);
  return result;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The summary's lines of kernel rows, each split into its cells.
std::vector<std::vector<std::string>> summary_rows(const std::string& summary) {
  std::vector<std::vector<std::string>> rows;
  for (const std::string& line : lines_of(summary)) {
    std::istringstream in(line);
    std::vector<std::string> cells;
    for (std::string cell; in >> cell;) cells.push_back(cell);
    if (cells.size() > 2 && cells[2] == "12KiB") rows.push_back(cells);
  }
  return rows;
}

// A repetition with a bound of `core_bound` core cycles, which it reached to `efficiency`.
RowRepetition bounded(double core, double tsc, const std::string& limit, double core_bound, double efficiency) {
  RowRepetition r = measured(core, tsc, limit);
  r.figures.core_bound = core_bound;
  r.figures.efficiency = efficiency;
  return r;
}

class Reports : public ::testing::Test {
 protected:
  Reports() : t_({1, 2}), repetitions_(t_.plan.rows().size()) {}

  void add(std::string_view name, const RowRepetition& r, int count = 1) {
    for (int i = 0; i < count; ++i) repetitions_[row_named(t_.plan, name).index].push_back(r);
  }
  Results results() const { return conclude(t_.plan, repetitions_, t_.host, Models{"", std::nullopt, "no model: none"}, {3, 5}); }

  TestPlan t_;
  std::vector<std::vector<RowRepetition>> repetitions_;
};

TEST_F(Reports, TheSummaryHasTheSingleThreadRowsInItsOrder) {
  const RowRepetition gather = bounded(2.0, 1.5, "gathers", 1.0, 0.5);
  const RowRepetition beaten = bounded(1.0, 0.75, "bandwidth", 1.2, 1.2);
  // Added out of the summary's order, and a threaded row beside them.
  add("read_gather/avx2/12KiB", gather, 3);
  add("read_vector/sse2/12KiB", beaten);
  add("read_gather/sse2/12KiB", measured(4.0, 3.0, "bandwidth"));
  add("read_gather/loops/12KiB", measured(1.0, 0.75, std::string(kNoBound)));
  add("read_vector/sse2/12KiB/threads:2", measured(1.0, 0.75));
  const std::string summary = printed([&](std::FILE* out) { print_summary(out, results()); });
  const std::vector<std::vector<std::string>> rows = summary_rows(summary);
  ASSERT_EQ(rows.size(), 4U) << summary;
  const std::vector<std::string> order = {"read_vector/sse2", "read_gather/sse2", "read_gather/avx2", "read_gather/loops"};
  for (std::size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(rows[i][0] + "/" + rows[i][1], order[i]) << summary;
  EXPECT_EQ(rows[0][3], "1.0000");  // core/el
  EXPECT_EQ(rows[0][5], "1.20!");   // a bound that the row beats is marked
  EXPECT_EQ(rows[1][4], "-");       // no bound figure
  EXPECT_EQ(rows[1][7], "0.25x");   // read_vector's cycles over read_gather's
  EXPECT_EQ(rows[2][5], "0.50");
  EXPECT_EQ(rows[2][6], "gathers");
  EXPECT_EQ(rows[2][7], "?");     // its partner did not run
  EXPECT_EQ(rows[2][9], "0/3");  // unstable of the repetitions
  EXPECT_EQ(rows[3][6] + " " + rows[3][7], "no bound");
  EXPECT_EQ(rows[3][9], "0.50x");  // the peer's cycles over AVX2's
  EXPECT_NE(summary.find("1 of 2 bounded rows above 1.00 (marked !)"), std::string::npos) << summary;
  EXPECT_NE(summary.find("0 of 6 repetitions unstable (after 0 retries"), std::string::npos) << summary;
  EXPECT_NE(summary.find("CPU 0 was not shared"), std::string::npos) << summary;
  EXPECT_NE(summary.find("? in speedup or peer/avx2: the row it is over did not run: the filter left it out "
                         "(read_gather/avx2 over"),
            std::string::npos)
      << summary;
  // Rows that llvm-mca models, and no model: the summary says why.
  EXPECT_NE(summary.find("The model column is empty: no model: none."), std::string::npos) << summary;
}

TEST_F(Reports, TheSummaryCountsWhatTheRepetitionsWere) {
  RowRepetition unsteady = measured(1.0, 0.75, "bandwidth");
  unsteady.figures.unstable = 1;
  unsteady.figures.shared = 1;
  unsteady.figures.attempts = 3;
  add("write_vector/avx/12KiB", unsteady, 2);
  add("write_vector/avx/12KiB", measured(1.0, 0.75, "bandwidth"));
  const std::string summary = printed([&](std::FILE* out) { print_summary(out, results()); });
  EXPECT_EQ(summary_rows(summary).at(0).at(9), "2/3") << summary;
  EXPECT_NE(summary.find("CPU 0 was shared: 2 of 3 repetitions"), std::string::npos) << summary;
  EXPECT_NE(summary.find("2 of 3 repetitions unstable (after 4 retries"), std::string::npos) << summary;
}

// A row below the band names its measured cause in its note, in the band's count and in the
// conclusions, where the rules of what the run shows would say otherwise.
TEST_F(Reports, ARowBelowTheBandSaysWhyWhereverItIsNamed) {
  RowRepetition unsteady = bounded(2.0, 1.5, "gathers", 1.0, 0.5);
  unsteady.figures.unstable = 1;
  add("read_gather/avx2/12KiB", unsteady, 3);
  add("read_vector/avx2/12KiB", bounded(1.0, 0.75, "bandwidth", 0.95, 0.95), 3);
  const Results concluded = results();
  const std::string summary = printed([&](std::FILE* out) { print_summary(out, concluded); });
  const std::string why = "the host: 3 of 3 repetitions unsteady, 0 time-shared";
  ASSERT_TRUE(concluded.rows[row_named(t_.plan, "read_gather/avx2/12KiB").index].shortfall) << summary;
  EXPECT_FALSE(concluded.rows[row_named(t_.plan, "read_vector/avx2/12KiB").index].shortfall);
  EXPECT_NE(summary.find("\n  " + why + "\n"), std::string::npos) << summary;  // the row's note
  EXPECT_NE(summary.find("1 of 2 bounded rows in [0.90, 1.03] (50%), 0 above 1.03, 1 below 0.90: 1 the host"), std::string::npos)
      << summary;
  EXPECT_NE(summary.find("read_gather/avx2/12KiB at 0.50 (" + why + ")"), std::string::npos) << summary;
}

// The occurrences of `part` in `text`.
std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
  return count;
}

// A note that many rows would repeat word for word is said once under the table, with the number of
// rows it covers, and those rows carry its number; one that fewer rows share stands beside each.
TEST_F(Reports, ANoteThatManyRowsShareIsSaidOnce) {
  RowRepetition unsteady = bounded(2.0, 1.5, "gathers", 1.0, 0.5);
  unsteady.figures.unstable = 1;
  const char* many[] = {"read_vector/sse2/12KiB", "read_vector/sse4/12KiB", "read_vector/avx/12KiB",
                        "read_vector/avx2/12KiB", "read_gather/sse2/12KiB", "read_gather/sse4/12KiB"};
  for (const char* row : many) add(row, unsteady, 3);
  const char* few[] = {"write_vector/sse2/12KiB", "write_vector/sse4/12KiB", "write_vector/avx/12KiB",
                       "write_vector/avx2/12KiB", "write_scatter/sse2/12KiB"};
  for (const char* row : few) add(row, unsteady, 2);
  const Results concluded = results();
  const std::string shared = "the host: 3 of 3 repetitions unsteady, 0 time-shared";
  const std::string own = "the host: 2 of 2 repetitions unsteady, 0 time-shared";
  ASSERT_EQ(concluded.notes.shared.size(), 1U);
  EXPECT_EQ(concluded.notes.shared[0].text, shared);
  EXPECT_EQ(concluded.notes.shared[0].rows, 6);
  const std::string summary = printed([&](std::FILE* out) { print_summary(out, concluded); });
  const std::string table = summary.substr(0, summary.find("\nNotes that many rows share"));
  ASSERT_NE(table.size(), summary.size()) << summary;
  std::size_t numbered = 0;
  for (const std::vector<std::string>& row : summary_rows(table)) numbered += row.back() == "[1]";
  EXPECT_EQ(numbered, std::size(many)) << summary;
  EXPECT_EQ(count_of(table, shared), 0U) << summary;
  EXPECT_EQ(count_of(table, "\n  " + own + "\n"), std::size(few)) << summary;
  EXPECT_EQ(count_of(summary, "\n  [1] 6 rows: " + shared + "\n"), 1U) << summary;
}

TEST_F(Reports, TheScalingTableHasTheThreadedRowsOnly) {
  RowRepetition one = measured(1.0, 0.5), two = measured(1.2, 0.6);
  one.figures.bytes_per_cycle = 8.0;
  two.figures.bytes_per_cycle = 12.0;
  two.figures.worst_cycles_per_element = 0.9;
  add("read_vector/sse2/12KiB", measured(1.0, 0.5));
  add("read_vector/sse2/12KiB/threads:1", one);
  add("read_vector/sse2/12KiB/threads:2", two);
  const std::string table = printed([&](std::FILE* out) { print_scaling(out, results()); });
  EXPECT_NE(table.find("distinct cores first: 3,5"), std::string::npos) << table;
  const std::vector<std::vector<std::string>> rows = summary_rows(table);
  ASSERT_EQ(rows.size(), 2U) << table;
  EXPECT_EQ(rows[1][3], "2");
  EXPECT_EQ(rows[1][4], "12.00");  // B/tsc
  EXPECT_EQ(rows[1][5], "1.50x");  // over one thread
  EXPECT_EQ(rows[1][7], "0.9000");  // the slowest thread's
  EXPECT_NE(table.find("0 of 3 threads' repetitions unstable"), std::string::npos) << table;
}

// Keeps the runs it is handed.
class Kept : public benchmark::BenchmarkReporter {
 public:
  explicit Kept(std::vector<Reported>& runs) : runs_(runs) {}
  bool ReportContext(const Context&) override { return true; }
  void ReportRuns(const std::vector<Run>& runs) override { runs_.insert(runs_.end(), runs.begin(), runs.end()); }

 private:
  std::vector<Reported>& runs_;
};

// The runs of one row, as Google Benchmark reports them: its repetitions, then its aggregates.
std::vector<Reported> batch(const Row& row, const RowRepetition& r, Reported::RunType type) {
  std::vector<Reported> runs;
  const std::vector<std::string> aggregates = {"mean", "median", "stddev"};
  for (std::size_t i = 0; i < (type == Reported::RT_Iteration ? 2 : aggregates.size()); ++i) {
    Reported& run = runs.emplace_back();
    run.run_name.function_name = row.name;
    run.run_type = type;
    if (type == Reported::RT_Aggregate) run.aggregate_name = aggregates[i];
    carry(r, row, run.counters);
    if (run.aggregate_name == "stddev") run.counters.at(std::string(kRowCounter)) = 0.0;  // a spread is no row
  }
  return runs;
}

TEST_F(Reports, GoogleBenchmarksReportersGetTheRunsAmendedAndInTheSummarysOrder) {
  add("read_vector/avx2/12KiB", measured(1.0, 0.5));
  add("read_gather/avx2/12KiB", measured(2.0, 1.0));
  RowRepetition one_thread = measured(2.0, 1.0);
  one_thread.figures.bytes_per_cycle = 4.0;
  add("read_gather/avx2/12KiB/threads:1", one_thread);
  const Results concluded = results();
  std::vector<Reported> shown;
  Collector collected;
  collected.ReportContext(benchmark::BenchmarkReporter::Context());
  // As Google Benchmark runs them: in random order.
  for (const char* name : {"read_gather/avx2/12KiB/threads:1", "read_gather/avx2/12KiB", "read_vector/avx2/12KiB"}) {
    const Row& row = row_named(t_.plan, name);
    collected.ReportRuns(batch(row, measured(1.0, 0.5), Reported::RT_Iteration));
    collected.ReportRuns(batch(row, measured(1.0, 0.5), Reported::RT_Aggregate));
  }
  std::vector<RowRun> runs = collected.runs();
  annotate(runs, concluded);
  order_like_summary(t_.plan, runs);
  RunFormat(std::make_unique<Kept>(shown)).replay(*collected.context(), runs, nullptr);
  ASSERT_EQ(shown.size(), 15U);
  const std::vector<std::string> order = {"read_vector/avx2/12KiB", "read_gather/avx2/12KiB",
                                          "read_gather/avx2/12KiB/threads:1"};
  for (std::size_t i = 0; i < shown.size(); ++i) {
    EXPECT_EQ(shown[i].run_name.function_name, order[i / 5]) << i;
    const benchmark::UserCounters& counters = shown[i].counters;
    EXPECT_EQ(counters.count(std::string(kRowCounter)), 0U) << i;
    EXPECT_EQ(counters.count(std::string(counter_name(&Figures::cycles_per_element))), 1U) << i;
    // The ratios on the repetitions and the median: read_gather's over its partner, the threaded row's over one thread.
    const bool ratios = shown[i].run_type == Reported::RT_Iteration || shown[i].aggregate_name == "median";
    EXPECT_EQ(counters.count(std::string(counter_name(&RowResult::speedup))), i / 5 == 1 && ratios ? 1U : 0U) << i;
    EXPECT_EQ(counters.count(std::string(counter_name(&RowResult::thread_speedup))), i / 5 == 2 && ratios ? 1U : 0U)
        << i;
  }
}

// A row's text goes after the line that names the run's kind, escaped, as the counters' lines are.
TEST(RowTexts, TheJsonCarriesThemBesideTheRunsCounters) {
  auto run = [](const char* kind, const std::string& added) {
    return std::string("    {\n      \"run_name\": \"a/avx2/12KiB\",\n      ") + kind + ",\n" + added +
           "      \"threads\": 1\n    }";
  };
  const char* iteration = "\"run_type\": \"iteration\"";
  const char* median = "\"run_type\": \"aggregate\",\n      \"aggregate_name\": \"median\"";
  const std::vector<RowText> texts = {{"shortfall", "a \"quoted\" cause"}};
  const std::string carried = "      \"shortfall\": \"a \\\"quoted\\\" cause\",\n";
  EXPECT_EQ(with_row_texts(run(iteration, ""), texts), run(iteration, carried));
  EXPECT_EQ(with_row_texts(run(median, ""), texts), run(median, carried));
  EXPECT_EQ(with_row_texts(run(iteration, ""), {}), run(iteration, ""));
}

// The runs' texts are those that annotate() puts on the row's repetitions and median, not on its spread.
TEST_F(Reports, TheTextsGoOnTheRowsRepetitionsAndMedian) {
  RowRepetition short_of_bound = bounded(4.0, 2.0, "add chain", 1.0, 0.25);
  add("read_vector/avx2/12KiB", short_of_bound);
  const Results concluded = results();
  const Row& row = row_named(t_.plan, "read_vector/avx2/12KiB");
  ASSERT_TRUE(concluded.of(row.index)->shortfall);
  Collector collected;
  collected.ReportRuns(batch(row, short_of_bound, Reported::RT_Iteration));
  collected.ReportRuns(batch(row, short_of_bound, Reported::RT_Aggregate));
  std::vector<RowRun> runs = collected.runs();
  annotate(runs, concluded);
  for (const RowRun& run : runs) {
    const bool texts = run.run.run_type == Reported::RT_Iteration || run.run.aggregate_name == "median";
    // The shortfall, and what the row's account leaves as its residual.
    ASSERT_EQ(run.texts.size(), texts ? 2U : 0U) << run.run.aggregate_name;
    if (texts) {
      EXPECT_EQ(run.texts.front().text, concluded.of(row.index)->shortfall->text);
      EXPECT_EQ(run.texts.back().text, cause_name(concluded.of(row.index)->shortfall->cause));
    }
  }
}

TEST(RowTexts, ABoundedRunCarriesItsTermsAsAnArrayThatReadsBackExactly) {
  const std::string run = "    {\n      \"run_name\": \"a/avx2/12KiB\",\n      \"run_type\": \"iteration\",\n"
                          "      \"threads\": 1\n    },\n";
  const RunTerms terms{{{"add_latency", "add chain", 0.25, 2.0, 0.5, Resource::none},
                        {"bandwidth", "bandwidth", 4.0, 0.1, 0.4, Resource::none}},
                       "add chain"};
  const std::string amended = with_row_texts(run, {}, terms);
  EXPECT_NE(amended.find("      \"bound_terms\": [{\"term\": \"add_latency\", \"limit\": \"add chain\", "
                         "\"count_per_element\": 0.25, \"cost_per_operation\": 2, \"cycles_per_element\": 0.5, "
                         "\"sets_bound\": true}, {\"term\": \"bandwidth\", \"limit\": \"bandwidth\", "
                         "\"count_per_element\": 4, \"cost_per_operation\": 0.10000000000000001, "
                         "\"cycles_per_element\": 0.40000000000000002, \"sets_bound\": false}],\n"),
            std::string::npos)
      << amended;
  EXPECT_EQ(with_row_texts(run, {}), run);
}

TEST(Provenance, TheHeaderLineSaysWhatIsUnknown) {
  const Provenance known{"0.1.0", "3b72044-dirty", "GNU 12.2.0", "Release", "-O2", "a model", "00ff", "19.1.7", "znver5"};
  const std::string line = provenance_line(known);
  for (const char* part : {"vorn 0.1.0 at commit 3b72044-dirty", "GNU 12.2.0, Release, flags -O2",
                           "bound model \"a model\" (00ff)", "llvm-mca 19.1.7 for znver5"}) {
    EXPECT_NE(line.find(part), std::string::npos) << part << " not in " << line;
  }
  Provenance outside = known;
  outside.commit = outside.mca_version = outside.mca_cpu = kUnknownFact;
  const std::string unknown = provenance_line(outside);
  EXPECT_NE(unknown.find("an unknown commit (not built in a git tree)"), std::string::npos) << unknown;
  EXPECT_NE(unknown.find("no llvm-mca model"), std::string::npos) << unknown;
  for (const auto& [key, value] : provenance_context(outside)) EXPECT_FALSE(value.empty()) << context_key(key);
}

}  // namespace
}  // namespace vorn::bench

#pragma once
// After the run: each row's medians and totals over its repetitions, read from the runs Google
// Benchmark reported, and the ratios put back on them.

#include <benchmark/benchmark.h>

#include <cstddef>
#include <map>
#include <string>
#include <vector>

namespace vorn::bench {

// The medians of one row over all its repetitions and their totals, a single-thread row's or a
// threaded one's alike.
struct RowAggregate {
  double cycles_per_element = 0.0;  // TSC
  double core_cycles_per_element = 0.0;
  double bound = 0.0;  // TSC, 0 without a bound
  double core_bound = 0.0;
  double efficiency = 0.0;
  std::string limit;
  double repetitions = 0.0;
  double unstable = 0.0;     // repetitions still not steady after their retries
  double shared = 0.0;       // repetitions that ran time-shared or stolen
  double above_bound = 0.0;  // repetitions that beat their bound by more than the clock's uncertainty
  double retries = 0.0;
};

// The repetitions and aggregates of a run, by row name: what the ratios after the run come from.
class RunIndex {
 public:
  using Run = benchmark::BenchmarkReporter::Run;
  explicit RunIndex(const std::vector<Run>& runs);

  bool has(const std::string& key) const { return medians_.count(key) || samples_.count(key); }
  // Google Benchmark's median where it reported one, else the median of the repetitions.
  double median_of(const std::string& key, const std::string& counter) const;
  // Over all repetitions: from the repetitions themselves, or from the means of 0/1 flags.
  double total_of(const std::string& key, const std::string& counter) const;
  double repetitions(const std::string& key) const;
  const std::string& label(const std::string& key) const;

 private:
  const Run* any(const std::string& key) const;

  std::map<std::string, std::vector<const Run*>> samples_;
  std::map<std::string, const Run*> medians_, means_;
};

// The aggregate of the row that Google Benchmark reported as `name`.
RowAggregate aggregate_of(const RunIndex& index, const std::string& name);

// Puts the ratios of each row of `results` (at `index`, by its name) on the row's repetitions and
// on its median: a ratio of medians belongs to them, not to the spread.
template <class Result, class Put>
void annotate_runs(std::vector<benchmark::BenchmarkReporter::Run>& runs, const std::map<std::string, std::size_t>& index,
                   const std::vector<Result>& results, Put put) {
  using Run = benchmark::BenchmarkReporter::Run;
  for (Run& run : runs) {
    if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "median") continue;
    if (const auto it = index.find(run.run_name.function_name); it != index.end()) put(results[it->second], run.counters);
  }
}

double median(std::vector<double> values);
// 0 unless both are positive.
double ratio(double numerator, double denominator);

}  // namespace vorn::bench

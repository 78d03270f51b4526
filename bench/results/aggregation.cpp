#include "bench/results/aggregation.h"

#include <algorithm>
#include <cmath>

namespace vorn::bench {
namespace {

double counter(const benchmark::BenchmarkReporter::Run& run, const std::string& name) {
  const auto it = run.counters.find(name);
  return it == run.counters.end() ? 0.0 : it->second.value;
}

}  // namespace

double median(std::vector<double> v) {
  if (v.empty()) return 0.0;
  std::sort(v.begin(), v.end());
  const std::size_t mid = v.size() / 2;
  return v.size() % 2 ? v[mid] : 0.5 * (v[mid - 1] + v[mid]);
}

double ratio(double numerator, double denominator) {
  return numerator > 0.0 && denominator > 0.0 ? numerator / denominator : 0.0;
}

RowAggregate aggregate_of(const RunIndex& index, const std::string& name) {
  RowAggregate a;
  a.cycles_per_element = index.median_of(name, "cycles_per_element");
  a.core_cycles_per_element = index.median_of(name, "core_cycles_per_element");
  a.bound = index.median_of(name, "bound");
  a.core_bound = index.median_of(name, "core_bound");
  a.efficiency = index.median_of(name, "efficiency");
  a.limit = index.label(name);
  a.repetitions = index.repetitions(name);
  a.unstable = index.total_of(name, "unstable");
  a.shared = index.total_of(name, "shared");
  a.above_bound = index.total_of(name, "above_bound");
  a.retries = index.total_of(name, "attempts") - a.repetitions;
  return a;
}

RunIndex::RunIndex(const std::vector<Run>& runs) {
  for (const Run& run : runs) {
    if (run.error_occurred) continue;
    const std::string& name = run.run_name.function_name;
    if (run.run_type == Run::RT_Iteration) samples_[name].push_back(&run);
    if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") medians_[name] = &run;
    if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "mean") means_[name] = &run;
  }
}

double RunIndex::median_of(const std::string& key, const std::string& name) const {
  if (const auto it = medians_.find(key); it != medians_.end()) return counter(*it->second, name);
  std::vector<double> values;
  if (const auto it = samples_.find(key); it != samples_.end()) {
    for (const Run* run : it->second) values.push_back(counter(*run, name));
  }
  return median(values);
}

double RunIndex::total_of(const std::string& key, const std::string& name) const {
  if (const auto it = means_.find(key); it != means_.end()) {
    return std::round(counter(*it->second, name) * static_cast<double>(it->second->repetitions));
  }
  double total = 0.0;
  if (const auto it = samples_.find(key); it != samples_.end()) {
    for (const Run* run : it->second) total += counter(*run, name);
  }
  return total;
}

double RunIndex::repetitions(const std::string& key) const {
  if (const auto it = means_.find(key); it != means_.end()) return static_cast<double>(it->second->repetitions);
  const auto it = samples_.find(key);
  return it == samples_.end() ? 0.0 : static_cast<double>(it->second.size());
}

const RunIndex::Run* RunIndex::any(const std::string& key) const {
  if (const auto it = means_.find(key); it != means_.end()) return it->second;
  if (const auto it = medians_.find(key); it != medians_.end()) return it->second;
  const auto it = samples_.find(key);
  return it == samples_.end() || it->second.empty() ? nullptr : it->second.front();
}

const std::string& RunIndex::label(const std::string& key) const {
  static const std::string kNone;
  // Google Benchmark gives an aggregate a label only where all its repetitions agree; the label
  // most repetitions carry names the row's usual limit.
  std::map<std::string, int> votes;
  const std::string* most = nullptr;
  if (const auto it = samples_.find(key); it != samples_.end()) {
    for (const Run* run : it->second) {
      const int count = ++votes[run->report_label];
      if (!most || count > votes[*most]) most = &run->report_label;
    }
  }
  if (most) return *most;
  const Run* run = any(key);
  return run ? run->report_label : kNone;
}

}  // namespace vorn::bench

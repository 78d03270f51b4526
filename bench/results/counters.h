#pragma once
// The counters that Google Benchmark carries into its runs and vorn's JSON: every name is in the
// tables of counters.cpp and nowhere else, and every counter is written there, from the typed
// results. tools/common/sources.py reads the same tables for the tools and the tests.

#include <benchmark/benchmark.h>

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "bench/measure/repetition.h"
#include "bench/results/results.h"

namespace vorn::bench {

// The repetition of a row with `bound` whose thread i measured threads[i].
RowRepetition repetition_of(std::span<const Repetition> threads, const RowBound& bound);

// The figures that Google Benchmark carries for a repetition of `row`, and the row's index, which
// take_row() takes off the runs again. Its label is the repetition's limit.
void carry(const RowRepetition& repetition, const Row& row, benchmark::UserCounters& counters);

// The plan's row of a run that carry() counted, taken off its counters; nullopt for another run,
// or for an aggregate that does not keep the index (a spread).
std::optional<std::size_t> take_row(benchmark::BenchmarkReporter::Run& run);

// Each figure over `repetitions` by its own statistic: the median, or the total of a count.
Figures figures_over(std::span<const RowRepetition> repetitions);

// Puts the ratios of each row's result on its repetitions and on its median: a ratio of medians
// belongs to them, not to the spread.
void annotate(std::vector<RowRun>& runs, const Results& results);

// A text that the JSON carries beside a run's counters, after the run: a row's shortfall.
struct RowText {
  std::string_view name;
  std::string text;
};
// The texts of `result`'s repetitions and median, each where it has one.
std::vector<RowText> row_texts(const RowResult& result);

// The counter that carries a figure, a ratio or a model figure, for what reads Google Benchmark's runs.
std::string_view counter_name(double Figures::*figure);
std::string_view counter_name(double RowResult::*ratio);
std::string_view counter_name(double ModelCell::*figure);
// The counter of what the bound took of kBoundTerms[term].
std::string probed_counter_name(std::size_t term);

// The counter that carries a run's row through Google Benchmark, which keeps it through its mean and
// median; vorn takes it off every run before any reporter sees them.
inline constexpr std::string_view kRowCounter = "vorn_row";

}  // namespace vorn::bench

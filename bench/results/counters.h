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

// The runner's number of a pass among its row's passes, carried with its counters so that the
// runs Google Benchmark reports name the passes it kept as repetitions.
void carry_pass(std::size_t pass, benchmark::UserCounters& counters);
// A repetition's pass, taken off its counters; nullopt for an aggregate (whose figure would be
// an average of passes) or another run.
std::optional<std::size_t> take_pass(benchmark::BenchmarkReporter::Run& run);

// Each figure over `repetitions` by its own statistic: the median, or the total of a count.
Figures figures_over(std::span<const RowRepetition> repetitions);

// Puts the ratios and the texts of each row's result on its repetitions and on its median: a ratio
// of medians belongs to them, not to the spread.
void annotate(std::vector<RowRun>& runs, const Results& results);


// The counter that carries a figure, a ratio or a model figure, for what reads Google Benchmark's runs.
std::string_view counter_name(double Figures::*figure);
std::string_view counter_name(double RowResult::*ratio);
std::string_view counter_name(double ModelCell::*figure);
// The counter of what the bound took of kBoundTerms[term], or of a side quantity of the probe.
std::string probed_counter_name(std::size_t term);
std::string probed_counter_name(Side side);

// The counter that carries a run's row through Google Benchmark, which keeps it through its mean and
// median; vorn takes it off every run before any reporter sees them.
inline constexpr std::string_view kRowCounter = "vorn_row";
inline constexpr std::string_view kPassCounter = "vorn_pass";

}  // namespace vorn::bench

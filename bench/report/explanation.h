#pragma once
// --explain=ROW: one row's drill-down on the console, the one the HTML report shows on a click,
// formatted from the typed results and the annotated runs that the result file is written from.

#include <cstddef>
#include <cstdio>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "bench/results/results.h"

namespace vorn::bench {

// The run that carries a row's figures in the result file: its median aggregate, or its only
// repetition where there are no aggregates; null where the row did not run.
const RowRun* figures_run(std::span<const RowRun> runs, std::size_t row);

// What the judge made of one repetition: "stable", or "unstable after 3 attempts", and whether its
// CPU was shared and whether it beat its bound.
std::string repetition_verdict(const Figures& figures);

// The row's figures, its bound terms (count x cost = cycles per element, and the limit that sets
// the bound), its shortfall, llvm-mca's figure and note, its account from the machine bound to the
// measured time, each of its `repetitions` with its verdict, and where its hot loop's instructions
// can be had. `runs`: the annotated runs, whose terms are the result file's.
void print_explanation(std::FILE* out, const RowResult& result, std::span<const RowRun> runs,
                       std::span<const RowRepetition> repetitions);

// Up to `most` of `names`, those closest to `name` by edit distance, the closest first.
std::vector<std::string> closest_names(std::string_view name, std::span<const std::string> names, std::size_t most);

}  // namespace vorn::bench

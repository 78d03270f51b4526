#pragma once
// The keys of the JSON context that Google Benchmark and vorn-matrix write themselves. A user's
// --benchmark_context may name none of them: Google Benchmark would keep the user's value in
// place of vorn's, or write a second key of the same name beside its own.

#include <algorithm>
#include <iterator>
#include <string_view>

namespace vorn::bench {

// Google Benchmark 1.7's own, written before every custom key.
inline constexpr std::string_view kLibraryContextKeys[] = {
    "date",        "host_name", "executable", "num_cpus", "mhz_per_cpu", "cpu_scaling_enabled",
    "caches",      "load_avg",  "library_build_type",
};
// vorn-matrix's: the build's provenance, the header's facts, the scaling rows' and the findings'.
inline constexpr std::string_view kVornContextKeys[] = {
    "vorn_version", "vorn_commit",        "compiler",     "build_type",    "build_flags",   "bound_model",
    "bound_model_digest", "mca_version",  "mca_cpu",      "processor",     "target_level",  "target_level_number",
    "dispatched_variants", "cpu",         "benchmark_filter", "buffer_offset_bytes", "cache_sizes", "working_sets",
    "timed_loops",  "model",              "model_table",  "ratios_missing", "scaling_thread_counts", "scaling_cpus",
};
// Families of vorn-matrix's keys, one per calibrated figure, working set or finding.
inline constexpr std::string_view kVornContextPrefixes[] = {"calibration_", "conclusion_", "conclusions_"};

inline bool written_context_key(std::string_view key) {
  auto named = [key](std::string_view known) { return known == key; };
  return std::any_of(std::begin(kLibraryContextKeys), std::end(kLibraryContextKeys), named) ||
         std::any_of(std::begin(kVornContextKeys), std::end(kVornContextKeys), named) ||
         std::any_of(std::begin(kVornContextPrefixes), std::end(kVornContextPrefixes),
                     [key](std::string_view prefix) { return key.starts_with(prefix); });
}

}  // namespace vorn::bench

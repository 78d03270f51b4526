#pragma once
// The keys of the JSON context: vorn-matrix's, each named in kContextKeys and nowhere else
// (tools/common/sources.py reads that table for the tools and the tests, as it reads the
// counters'), and Google Benchmark's own. A user's --benchmark_context may name none of them:
// Google Benchmark would keep the user's value in place of vorn's, or write a second key of the
// same name beside its own.

#include <algorithm>
#include <iterator>
#include <string>
#include <string_view>

#include "bench/enum_table.h"

namespace vorn::bench {

enum class ContextKey {
  // What the run ran on, and the model column.
  processor,
  target_level,
  target_level_number,
  dispatched_variants,
  cpu,
  benchmark_filter,
  buffer_offset_bytes,
  cache_sizes,
  working_sets,
  timed_loops,
  highway,
  model,
  model_table,
  // What made the run.
  vorn_version,
  vorn_commit,
  compiler,
  build_type,
  build_flags,
  bound_model,
  bound_model_digest,
  mca_version,
  mca_cpu,
  // The calibration.
  calibration_unit,
  calibration_tsc_per_core_cycle,
  calibration,            // a prefix, before each calibrated quantity's name
  calibration_bandwidth,  // a prefix, before <size>_<read or write>_<bytes of each access>
  // What the run concludes.
  conclusions_working_set,
  conclusion_faster_than_dispatched,
  conclusion_peer_faster_than_vorn,
  conclusion_highway_faster_than_vorn,
  conclusion_vorn_faster_than_highway,
  conclusion_highway_faster_than_vorn_figures,
  conclusion_vorn_faster_than_highway_figures,
  conclusion_highway_even_with_vorn_figures,
  conclusion_furthest_below_bound,
  conclusion_run,
  ratios_missing,
  // How well the bound and the model predict the measured times.
  score_rows,
  score_tolerance,
  score_bound_within,
  score_model_within,
  score_bound_median_log_error,
  score_model_median_log_error,
  // --threads.
  scaling_thread_counts,
  scaling_cpus,
};

struct ContextEntry {
  ContextKey key;
  std::string_view name;  // a prefix's ends in "_"
};

inline constexpr ContextEntry kContextKeys[] = {
    {ContextKey::processor, "processor"},
    {ContextKey::target_level, "target_level"},
    {ContextKey::target_level_number, "target_level_number"},
    {ContextKey::dispatched_variants, "dispatched_variants"},
    {ContextKey::cpu, "cpu"},
    {ContextKey::benchmark_filter, "benchmark_filter"},
    {ContextKey::buffer_offset_bytes, "buffer_offset_bytes"},
    {ContextKey::cache_sizes, "cache_sizes"},
    {ContextKey::working_sets, "working_sets"},
    {ContextKey::timed_loops, "timed_loops"},
    {ContextKey::highway, "highway"},
    {ContextKey::model, "model"},
    {ContextKey::model_table, "model_table"},
    {ContextKey::vorn_version, "vorn_version"},
    {ContextKey::vorn_commit, "vorn_commit"},
    {ContextKey::compiler, "compiler"},
    {ContextKey::build_type, "build_type"},
    {ContextKey::build_flags, "build_flags"},
    {ContextKey::bound_model, "bound_model"},
    {ContextKey::bound_model_digest, "bound_model_digest"},
    {ContextKey::mca_version, "mca_version"},
    {ContextKey::mca_cpu, "mca_cpu"},
    {ContextKey::calibration_unit, "calibration_unit"},
    {ContextKey::calibration_tsc_per_core_cycle, "calibration_tsc_per_core_cycle"},
    {ContextKey::calibration, "calibration_"},
    {ContextKey::calibration_bandwidth, "calibration_bandwidth_"},
    {ContextKey::conclusions_working_set, "conclusions_working_set"},
    {ContextKey::conclusion_faster_than_dispatched, "conclusion_faster_than_dispatched"},
    {ContextKey::conclusion_peer_faster_than_vorn, "conclusion_peer_faster_than_vorn"},
    {ContextKey::conclusion_highway_faster_than_vorn, "conclusion_highway_faster_than_vorn"},
    {ContextKey::conclusion_vorn_faster_than_highway, "conclusion_vorn_faster_than_highway"},
    {ContextKey::conclusion_highway_faster_than_vorn_figures, "conclusion_highway_faster_than_vorn_figures"},
    {ContextKey::conclusion_vorn_faster_than_highway_figures, "conclusion_vorn_faster_than_highway_figures"},
    {ContextKey::conclusion_highway_even_with_vorn_figures, "conclusion_highway_even_with_vorn_figures"},
    {ContextKey::conclusion_furthest_below_bound, "conclusion_furthest_below_bound"},
    {ContextKey::conclusion_run, "conclusion_run"},
    {ContextKey::ratios_missing, "ratios_missing"},
    {ContextKey::score_rows, "score_rows"},
    {ContextKey::score_tolerance, "score_tolerance"},
    {ContextKey::score_bound_within, "score_bound_within"},
    {ContextKey::score_model_within, "score_model_within"},
    {ContextKey::score_bound_median_log_error, "score_bound_median_log_error"},
    {ContextKey::score_model_median_log_error, "score_model_median_log_error"},
    {ContextKey::scaling_thread_counts, "scaling_thread_counts"},
    {ContextKey::scaling_cpus, "scaling_cpus"},
};

static_assert(in_enum_order(kContextKeys, &ContextEntry::key), "kContextKeys lists the keys in the order of ContextKey");

constexpr std::string_view context_key(ContextKey key) { return kContextKeys[static_cast<std::size_t>(key)].name; }

// A key of a prefix's family: the prefix, then `rest`.
inline std::string context_key(ContextKey prefix, std::string_view rest) {
  return std::string(context_key(prefix)) + std::string(rest);
}

// Google Benchmark 1.7's own, written before every custom key.
inline constexpr std::string_view kLibraryContextKeys[] = {
    "date",        "host_name", "executable", "num_cpus", "mhz_per_cpu", "cpu_scaling_enabled",
    "caches",      "load_avg",  "library_build_type",
};

// Whether Google Benchmark or vorn-matrix writes `key` itself: one of their keys, or one of a
// family of vorn-matrix's.
inline bool written_context_key(std::string_view key) {
  auto named = [key](std::string_view known) { return known == key; };
  auto written = [key](const ContextEntry& entry) {
    return entry.name.ends_with('_') ? key.starts_with(entry.name) : key == entry.name;
  };
  return std::any_of(std::begin(kLibraryContextKeys), std::end(kLibraryContextKeys), named) ||
         std::any_of(std::begin(kContextKeys), std::end(kContextKeys), written);
}

// Adds an entry to the context that Google Benchmark writes with the runs.
void add_context_entry(std::string_view key, const std::string& value);
inline void add_context_entry(ContextKey key, const std::string& value) { add_context_entry(context_key(key), value); }

}  // namespace vorn::bench

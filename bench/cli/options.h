#pragma once
// vorn-matrix's command line: its own flags, one row each of a table that also prints --help,
// and Google Benchmark's, each checked here before it is handed on, whether it comes from the
// command line or from one of Google Benchmark's BENCHMARK_* variables.

#include <cstddef>
#include <cstdio>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "bench/rows/row_filter.h"

namespace vorn::bench {

// The exit status of every usage error: a malformed flag, or one that selects nothing or cannot
// be met. A run that fails for another reason exits with 1.
inline constexpr int kUsageError = 2;
// The buffers' start may move this far past a 64-byte line, and no further.
inline constexpr std::size_t kOffsetLimit = 4096;

struct CommandLine {
  std::optional<int> cpu;
  std::size_t offset_bytes = 0;
  std::optional<std::string> threads;  // --threads' list, counts not yet capped at the CPUs
  std::vector<std::size_t> sizes;      // --sizes' working sets in bytes; empty: from the caches
  bool short_run = false;
  bool rows = false;  // Google Benchmark's per-row table as well as the summary
  bool show_help = false;
  bool show_version = false;
  bool list_kernels = false;
  bool list_tests = false;
  std::string format = "console";  // of stdout
  std::string out_path;            // --benchmark_out, which vorn writes itself; "" for none
  std::string out_format = "json";
  std::optional<bool> colour;      // --benchmark_color; none for auto
  RowFilter filter;                // --benchmark_filter, which vorn matches itself: every row without it
  std::string explain;             // --explain's row, "" for none: the filter selects it alone
  int repetitions = 0;      // of each row
  double min_time = 0.0;    // seconds of one repetition's timed calls
  // How the user gave these, as a message names them: "--benchmark_filter=x" or "BENCHMARK_FILTER=x".
  std::string filter_shown;
  std::string repetitions_shown;
  std::string out_shown;
  std::vector<std::string> passed_on;  // the user's flags for Google Benchmark
  std::deque<std::string> owned;       // owns the strings that benchmark_args points to
  std::vector<char*> benchmark_args;   // for Google Benchmark: vorn's defaults first, so that the user's win
};

// The command line, or in `error` what is wrong with it, as one line without the program's name.
struct ParsedCommandLine {
  std::optional<CommandLine> line;
  std::string error;
};

// `args` as main receives them, the program first; `variables`, the environment's BENCHMARK_*
// entries ("BENCHMARK_FILTER=x"), each read as the flag it names, before the command line's.
ParsedCommandLine parse_command_line(std::span<char* const> args, std::span<const char* const> variables = {});

// Why `rows` rows of `repetitions` repetitions each cannot be held in `memory_bytes`; "" when they can.
std::string repetitions_refusal(int rows, int repetitions, double memory_bytes);

// Why --cpu=cpu cannot be met by a process that may run on `allowed`; "" when it can.
std::string cpu_refusal(int cpu, std::span<const int> allowed);

// vorn's flags, one line each, the exit statuses, then what concerns Google Benchmark's.
void print_vorn_help(std::FILE* out);

}  // namespace vorn::bench

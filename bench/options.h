#pragma once
// vorn-matrix's command line: its own flags, one row each of a table that also prints --help,
// and the flags it hands on to Google Benchmark.

#include <cstdio>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vorn::bench {

struct CommandLine {
  std::optional<int> cpu;
  std::size_t offset_bytes = 0;
  std::optional<std::string> threads;  // --threads' list, counts not yet capped at the CPUs
  std::vector<std::size_t> sizes;      // --sizes' working sets in bytes; empty: from the caches
  bool short_run = false;
  bool rows = false;  // Google Benchmark's per-row table as well as the summary
  bool show_help = false;
  bool show_version = false;
  bool list_tests = false;
  std::string format = "console";  // of stdout
  bool has_file_output = false;
  std::string out_format = "json";
  int repetitions = 0;      // of each row
  double min_time = 0.0;    // seconds of one repetition's timed calls
  std::vector<std::string> passed_on;  // the user's flags for Google Benchmark
  std::deque<std::string> owned;       // owns the strings that benchmark_args points to
  std::vector<char*> benchmark_args;   // for Google Benchmark: vorn's defaults first, so that the user's win
};

// One of vorn's flags. A name ending in '=' takes a value, shown in --help as `value_name`.
struct Option {
  std::string_view name;
  std::string_view value_name;
  std::string_view help;
  bool (*apply)(CommandLine& line, std::string_view value);  // false: a malformed value
};

std::span<const Option> options();

// nullopt after printing what was malformed to stderr.
std::optional<CommandLine> parse_command_line(int argc, char** argv);

// vorn's flags, one line each, then what concerns Google Benchmark's.
void print_vorn_help(std::FILE* out);

}  // namespace vorn::bench

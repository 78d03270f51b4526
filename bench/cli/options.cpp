#include "bench/cli/options.h"

#include "bench/text.h"
#include "bench/cli/thread_list.h"
#include "bench/host/working_sets.h"
#include "bench/results/context_keys.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <iterator>
#include <limits>
#include <string_view>
#include <utility>

namespace vorn::bench {
namespace {

constexpr std::size_t kFloatAlignment = alignof(float);
constexpr int kRepetitions = 5;
constexpr int kShortRepetitions = 1;
constexpr std::string_view kMinTime = "0.1";
constexpr std::string_view kShortMinTime = "0.01";
// Google Benchmark's own unit: compare.py prints times as whole numbers of it, and the shortest
// rows take under a microsecond.
constexpr std::string_view kTimeUnit = "ns";
constexpr std::string_view kOutFlag = "--benchmark_out=";
// What one repetition's reports take while vorn holds them, kept for the display and the file and
// then written as JSON: about 11 KiB on the Zen 5 (family 26, model 2), with room to spare.
constexpr double kResultBytesPerRepetition = 16.0 * 1024;

template <class Number>
std::optional<Number> parse_number(std::string_view text) {
  Number value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// One of vorn's flags. A name ending in '=' takes a value, shown in --help as `value_name`.
struct Option {
  std::string_view name;
  std::string_view value_name;
  std::string_view help;
  std::string (*apply)(CommandLine& line, std::string_view value);  // why the value is refused, "" if it is not
};

// A flag without a value: it only switches `flag` on.
template <bool CommandLine::*flag>
std::string switch_on(CommandLine& line, std::string_view) {
  line.*flag = true;
  return "";
}

std::string apply_cpu(CommandLine& line, std::string_view value) {
  line.cpu = parse_number<int>(value);
  return line.cpu && *line.cpu >= 0 ? "" : "takes a CPU's number";
}

std::string apply_offset(CommandLine& line, std::string_view value) {
  const auto offset = parse_number<std::size_t>(value);
  if (!offset || *offset % kFloatAlignment != 0 || *offset >= kOffsetLimit) {
    return "takes a multiple of " + std::to_string(kFloatAlignment) + " below " + std::to_string(kOffsetLimit);
  }
  line.offset_bytes = *offset;
  return "";
}

std::string apply_threads(CommandLine& line, std::string_view value) {
  line.threads = std::string(value);
  if (parse_thread_list(value, std::numeric_limits<int>::max())) return "";
  return "takes thread counts of 1 or more, or max, separated by commas, or default";
}

std::string apply_sizes(CommandLine& line, std::string_view value) {
  std::string error;
  const std::optional<std::vector<std::size_t>> sizes = parse_sizes(value, error);
  if (sizes) line.sizes = *sizes;
  return sizes ? "" : error;
}

std::string apply_explain(CommandLine& line, std::string_view value) {
  line.explain = std::string(value);
  return value.empty() ? "takes a row's name, as --benchmark_list_tests lists them" : "";
}

constexpr std::string_view kThreadsHelp = "also run each row on every count of LIST threads, a CPU each: 1,2,4,max, or default (";
constexpr std::string_view kThreadsHelpEnd = ")";

constexpr Option kOptions[] = {
    {"--short", "", "a quick pass with one short repetition a row: proves that the matrix runs, measures little", switch_on<&CommandLine::short_run>},
    {"--cpu=", "N", "pin to CPU N, one this process may run on (default: the CPU it starts on)", apply_cpu},
    {"--offset=", "BYTES", "start the buffers BYTES (a multiple of 4 below 4096) past a 64-byte line (default 0)", apply_offset},
    {"--sizes=", "LIST", "time these working sets, e.g. 12KiB,768KiB,12MiB (default: 12KiB, 768KiB and sizes from the caches)", apply_sizes},
    {"--threads=", "LIST", kJoined<kThreadsHelp, kDefaultThreadList, kThreadsHelpEnd>, apply_threads},
    {"--explain=", "ROW", "run only the row ROW, as a whole run would, then print its drill-down: each bound term, shortfall, repetition", apply_explain},
    {"--rows", "", "print Google Benchmark's table of every row before the summary", switch_on<&CommandLine::rows>},
    {"--kernels", "", "list every kernel with a line on what it does and the rows it has, then exit", switch_on<&CommandLine::list_kernels>},
    {"--version", "", "print vorn-matrix's version and exit", switch_on<&CommandLine::show_version>},
    {"--help", "", "print this help and exit", switch_on<&CommandLine::show_help>},
    {"-h", "", "the same as --help", switch_on<&CommandLine::show_help>},
};

std::string one_of(std::string_view value, std::initializer_list<std::string_view> allowed, std::string_view list) {
  return std::find(allowed.begin(), allowed.end(), value) != allowed.end() ? "" : "takes " + std::string(list);
}

std::string lower_case(std::string_view text) {
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lower;
}

// The words that Google Benchmark reads as a boolean and that vorn reads the same way: any other
// value, which Google Benchmark would take for true, is refused.
constexpr std::string_view kTrueWords[] = {"true", "yes", "on", "1", "t", "y"};
constexpr std::string_view kFalseWords[] = {"false", "no", "off", "0", "f", "n"};

std::optional<bool> boolean_value(std::string_view value) {
  const std::string lower = lower_case(value);
  if (std::find(std::begin(kTrueWords), std::end(kTrueWords), lower) != std::end(kTrueWords)) return true;
  if (std::find(std::begin(kFalseWords), std::end(kFalseWords), lower) != std::end(kFalseWords)) return false;
  return std::nullopt;
}

std::string boolean_refusal(std::string_view value) {
  return boolean_value(value) ? "" : "takes true or false (or yes, no, on, off, 1, 0)";
}

std::string format_refusal(std::string_view value) { return one_of(value, {"console", "json", "csv"}, "console, json or csv"); }

std::string count_refusal(std::string_view value, int least, std::string_view why) {
  const auto count = parse_number<int>(value);
  if (count && *count >= least) return "";
  return "takes a count from " + std::to_string(least) + " to " + std::to_string(std::numeric_limits<int>::max()) +
         std::string(why);
}

std::string seconds_refusal(std::string_view value, bool zero_allowed) {
  const auto seconds = parse_number<double>(value);
  if (seconds && std::isfinite(*seconds) && (*seconds > 0.0 || (zero_allowed && *seconds == 0.0))) return "";
  return zero_allowed ? "takes a time in seconds, 0 or more" : "takes a time in seconds above 0";
}

// A POSIX extended regular expression, as vorn matches it (bench/rows/row_filter.h): a leading '-'
// negates it, and "all" stands for every row.
std::string filter_refusal(std::string_view value) {
  if (value.empty()) return "takes a regular expression; leave the flag out to run every row";
  std::string error;
  return RowFilter::parse(value, error) ? "" : error;
}

// Why the user's context key cannot be added to the JSON context; "" if it can.
std::string context_key_refusal(std::string_view key, const std::vector<std::string_view>& earlier) {
  if (written_context_key(key)) {
    return "names the key " + std::string(key) + ", which vorn-matrix's context has already; choose another";
  }
  if (std::find(earlier.begin(), earlier.end(), key) != earlier.end()) return "names the key " + std::string(key) + " twice";
  return "";
}

std::string context_refusal(std::string_view value) {
  const std::string_view form = "takes key=value pairs separated by commas";
  if (value.empty()) return std::string(form);
  std::vector<std::string_view> keys;
  for (std::string_view rest = value; !rest.empty();) {
    const std::size_t comma = rest.find(',');
    const std::string_view pair = rest.substr(0, comma);
    const std::size_t equals = pair.find('=');
    if (equals == 0 || equals == std::string_view::npos) return std::string(form);
    if (std::string refusal = context_key_refusal(pair.substr(0, equals), keys); !refusal.empty()) return refusal;
    keys.push_back(pair.substr(0, equals));
    rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
    if (comma != std::string_view::npos && rest.empty()) return std::string(form);
  }
  return "";
}

// Google Benchmark's flags. Each value is checked before Google Benchmark sees it, because it
// misreads many: an empty count as 0 repetitions, an empty time as 0 seconds, any word as true,
// and it answers an unknown format or unit with its help and exit status 0.
struct BenchmarkFlag {
  std::string_view name;
  std::string (*refusal)(std::string_view value);  // why the value is refused, "" if it is not
  bool boolean = false;  // the name alone means true
};

constexpr BenchmarkFlag kBenchmarkFlags[] = {
    {"--benchmark_list_tests", boolean_refusal, true},
    {"--benchmark_filter", filter_refusal},
    {"--benchmark_min_time", [](std::string_view v) { return seconds_refusal(v, false); }},
    {"--benchmark_min_warmup_time", [](std::string_view v) { return seconds_refusal(v, true); }},
    {"--benchmark_repetitions", [](std::string_view v) { return count_refusal(v, 1, ": every row needs a repetition"); }},
    {"--benchmark_enable_random_interleaving", boolean_refusal, true},
    {"--benchmark_report_aggregates_only", boolean_refusal, true},
    {"--benchmark_display_aggregates_only", boolean_refusal, true},
    {"--benchmark_format", format_refusal},
    {"--benchmark_out_format", format_refusal},
    {"--benchmark_out", [](std::string_view v) -> std::string { return v.empty() ? "takes a file's path" : ""; }},
    {"--benchmark_color",
     [](std::string_view v) -> std::string { return v == "auto" || boolean_value(v) ? "" : "takes auto, true or false"; }},
    {"--benchmark_counters_tabular", boolean_refusal, true},
    // vorn counts cycles with its own clock; Debian's Google Benchmark is built without these.
    {"--benchmark_perf_counters",
     [](std::string_view) -> std::string { return "is not supported: vorn-matrix counts cycles with its own clock"; }},
    {"--benchmark_context", context_refusal},
    {"--benchmark_time_unit", [](std::string_view v) { return one_of(v, {"ns", "us", "ms", "s"}, "ns, us, ms or s"); }},
    {"--v", [](std::string_view v) { return count_refusal(v, 0, ""); }},  // the verbosity of Google Benchmark's log
};

const BenchmarkFlag* find_benchmark_flag(std::string_view name) {
  for (const BenchmarkFlag& flag : kBenchmarkFlags) {
    if (flag.name == name) return &flag;
  }
  return nullptr;
}

// Google Benchmark's flags that change what vorn-matrix itself does; they are still passed on.
void note_benchmark_flag(CommandLine& line, std::string_view arg, std::string_view shown) {
  auto value_of = [arg](std::string_view flag) -> std::optional<std::string_view> {
    if (!arg.starts_with(flag)) return std::nullopt;
    return arg.substr(flag.size());
  };
  if (auto v = value_of("--benchmark_format=")) line.format = std::string(*v);
  if (auto v = value_of("--benchmark_out_format=")) line.out_format = std::string(*v);
  if (auto v = value_of("--benchmark_repetitions=")) {
    line.repetitions = parse_number<int>(*v).value_or(1);
    line.repetitions_shown = std::string(shown);
  }
  if (auto v = value_of("--benchmark_min_time=")) line.min_time = parse_number<double>(*v).value_or(0.0);
  if (auto v = value_of("--benchmark_color=")) line.colour = *v == "auto" ? std::nullopt : boolean_value(*v);
  if (auto v = value_of("--benchmark_filter=")) {
    std::string refused;
    line.filter = RowFilter::parse(*v, refused).value_or(RowFilter());
    line.filter_shown = std::string(shown);
  }
  if (arg == "--benchmark_list_tests") line.list_tests = true;
  if (auto v = value_of("--benchmark_list_tests=")) line.list_tests = boolean_value(*v).value_or(false);
}

char* own(CommandLine& line, std::string text) { return line.owned.emplace_back(std::move(text)).data(); }

void add_default(CommandLine& line, std::string_view flag, std::string_view value) {
  const std::string arg = std::string(flag) + std::string(value);
  note_benchmark_flag(line, arg, arg);
  line.benchmark_args.push_back(own(line, arg));
}

// Defaults first, so that the user's flags, which come after them, win.
void build_benchmark_args(CommandLine& line, std::string program, const std::vector<std::string>& shown) {
  line.benchmark_args = {own(line, std::move(program))};
  add_default(line, "--benchmark_repetitions=", std::to_string(line.short_run ? kShortRepetitions : kRepetitions));
  add_default(line, "--benchmark_min_time=", line.short_run ? kShortMinTime : kMinTime);
  add_default(line, "--benchmark_time_unit=", kTimeUnit);
  // Repetitions of all rows in random order: the clock and the L3 bandwidth drift over a run, and
  // rows timed one after another would carry that drift into their ratios.
  add_default(line, "--benchmark_enable_random_interleaving=", "true");
  for (std::size_t i = 0; i < line.passed_on.size(); ++i) {
    note_benchmark_flag(line, line.passed_on[i], shown[i]);
    line.benchmark_args.push_back(own(line, line.passed_on[i]));
  }
}

const Option* find_option(std::string_view name) {
  for (const Option& option : kOptions) {
    const bool takes_value = option.name.ends_with('=');
    if ((takes_value ? option.name.substr(0, option.name.size() - 1) : option.name) == name) return &option;
  }
  return nullptr;
}

ParsedCommandLine refused(std::string_view shown, std::string_view reason) {
  return {std::nullopt, std::string(shown) + ": " + std::string(reason)};
}

// One argument as vorn reads it: the flag's text, and how a message names it.
struct Argument {
  std::string text;  // "--benchmark_filter=x"
  std::string shown;  // the same, or "BENCHMARK_FILTER=x" for a variable
};

constexpr std::string_view kVariablePrefix = "BENCHMARK_";

// A BENCHMARK_* variable as the flag Google Benchmark reads it for: its name in lower case.
std::optional<Argument> variable_argument(std::string_view variable) {
  const std::size_t equals = variable.find('=');
  const std::string flag = "--" + lower_case(variable.substr(0, equals));
  if (equals == std::string_view::npos || !find_benchmark_flag(flag)) return std::nullopt;
  return Argument{flag + std::string(variable.substr(equals)), std::string(variable)};
}

// Why vorn refuses the argument, "" if it takes it; vorn's own flags are applied to `line`.
std::string argument_refusal(CommandLine& line, const Argument& argument, bool& vorns) {
  const std::string_view arg = argument.text;
  const std::size_t equals = arg.find('=');
  const std::string_view name = arg.substr(0, equals);
  const bool has_value = equals != std::string_view::npos;
  const std::string_view value = has_value ? arg.substr(equals + 1) : std::string_view{};
  vorns = false;
  if (const Option* option = find_option(name)) {
    vorns = true;
    const bool takes_value = option->name.ends_with('=');
    if (takes_value != has_value) {
      return takes_value ? "takes a value: " + std::string(option->name) + std::string(option->value_name) : "takes no value";
    }
    return option->apply(line, value);
  }
  const BenchmarkFlag* flag = find_benchmark_flag(name);
  if (!flag) return "no such flag";
  if (!has_value) return flag->boolean ? "" : "takes a value: " + std::string(name) + "=VALUE";
  return flag->refusal(value);
}

}  // namespace

ParsedCommandLine parse_command_line(std::span<char* const> args, std::span<const char* const> variables) {
  CommandLine line;
  std::vector<Argument> arguments;
  for (const char* variable : variables) {
    std::optional<Argument> argument = variable_argument(variable);
    if (!argument) return refused(variable, "Google Benchmark reads no such variable");
    arguments.push_back(std::move(*argument));
  }
  for (const char* text : args.subspan(args.empty() ? 0 : 1)) arguments.push_back({text, text});
  std::vector<std::string> shown;  // of each flag passed on
  for (const Argument& argument : arguments) {
    bool vorns = false;
    if (std::string reason = argument_refusal(line, argument, vorns); !reason.empty()) {
      return refused(argument.shown, reason);
    }
    if (vorns) continue;
    // vorn writes the file itself, whole or not at all; Google Benchmark would empty it first.
    if (argument.text.starts_with(kOutFlag)) {
      line.out_path = argument.text.substr(kOutFlag.size());
      line.out_shown = argument.shown;
      continue;
    }
    line.passed_on.push_back(argument.text);
    shown.push_back(argument.shown);
    note_benchmark_flag(line, argument.text, argument.shown);  // the stdout format decides the defaults
  }
  if (!line.explain.empty()) {
    // The row alone, as a filter for exactly its name would select it.
    if (!line.filter_shown.empty()) return refused(line.filter_shown, "--explain runs exactly its row; leave the filter out");
    line.filter = RowFilter::exactly(line.explain);
    line.filter_shown = "--explain=" + line.explain;
  }
  build_benchmark_args(line, args.empty() ? "vorn-matrix" : args.front(), shown);
  return {std::move(line), ""};
}

std::string repetitions_refusal(int rows, int repetitions, double memory_bytes) {
  const double bytes = static_cast<double>(rows) * repetitions * kResultBytesPerRepetition;
  if (bytes <= memory_bytes) return "";
  return formatted("%d row%s of %d repetitions would keep about %.0f GiB of results in memory, more than the %.0f GiB "
                   "this machine has",
                   rows, rows == 1 ? "" : "s", repetitions, bytes / kGiB, memory_bytes / kGiB);
}

std::string cpu_refusal(int cpu, std::span<const int> allowed) {
  if (std::find(allowed.begin(), allowed.end(), cpu) != allowed.end()) return "";
  std::string cpus;
  for (int c : allowed) cpus += (cpus.empty() ? "" : ",") + std::to_string(c);
  return "CPU " + std::to_string(cpu) + " is not among the CPUs this process may run on (" + cpus + ")";
}

void print_vorn_help(std::FILE* out) {
  write_text(out, "usage: vorn-matrix [vorn-matrix's flags] [Google Benchmark's flags]\n\n");
  write_text(out, "Times every variant of every kernel on this processor against its bound, its partner and the peers.\n\n");
  write_text(out, "vorn-matrix's flags:\n");
  for (const Option& option : kOptions) {
    const std::string flag = std::string(option.name) + std::string(option.value_name);
    write_text(out, "  %-16s %.*s\n", flag.c_str(), static_cast<int>(option.help.size()), option.help.data());
  }
  write_text(out,
               "\nExit status: 0 after a whole run; %d for a usage error (a malformed or empty flag, or one that selects\n"
               "no row or cannot be met), before anything is measured; 1 when a result cannot be written or the run\n"
               "fails; 128 plus the signal's number after a signal that stops the run (130 for SIGINT, 143 for SIGTERM).\n"
               "--benchmark_out=FILE is written whole or not at all: an earlier FILE stays as it was unless the run\n"
               "completes; once it has, FILE is in place even if the console then fails, and the line says so. A\n"
               "complete result that cannot be put in place is kept elsewhere, and the line names the file.\n"
               "Google Benchmark's BENCHMARK_* variables are read as the flags they name, before the command line's.\n",
               kUsageError);
  write_text(out,
               "\nDefaults passed to Google Benchmark: --benchmark_repetitions=%d --benchmark_min_time=%.*s\n"
               "--benchmark_time_unit=%.*s --benchmark_enable_random_interleaving=true. JSON (--benchmark_format=json on\n"
               "stdout, or --benchmark_out=FILE --benchmark_out_format=json) holds every repetition and the aggregates;\n"
               "--rows shows the aggregates, and Google Benchmark's warnings before them on stderr: \"Library was built as\n"
               "DEBUG\" where the system's Google Benchmark library was (Debian's is), not vorn; the timed code is vorn's,\n"
               "built Release, and the warning does not affect the timings.\n\n"
               "Google Benchmark's flags:\n",
               kRepetitions, static_cast<int>(kMinTime.size()), kMinTime.data(), static_cast<int>(kTimeUnit.size()),
               kTimeUnit.data());
}

}  // namespace vorn::bench

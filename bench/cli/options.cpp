#include "bench/cli/options.h"

#include "bench/text.h"
#include "bench/cli/thread_list.h"
#include "bench/host/working_sets.h"

#include <algorithm>
#include <cctype>
#include <charconv>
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
constexpr std::string_view kTimeUnit = "us";
constexpr std::string_view kOutFlag = "--benchmark_out=";
constexpr std::string_view kDiscardedOutput = "/dev/null";

template <class Number>
std::optional<Number> parse_number(std::string_view text) {
  Number value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Google Benchmark's reading of a boolean flag's value: anything but false, no, off, 0, f or n.
bool truthy(std::string_view value) {
  std::string lower(value);
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (lower.size() == 1) return std::isalnum(static_cast<unsigned char>(lower[0])) && lower != "0" && lower != "f" && lower != "n";
  return lower != "false" && lower != "no" && lower != "off";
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
  return sizes ? "" : "takes sizes separated by commas, e.g. 12KiB,768KiB,12MiB: " + error;
}

constexpr Option kOptions[] = {
    {"--short", "", "a quick pass with one short repetition a row: proves that the matrix runs, measures little", switch_on<&CommandLine::short_run>},
    {"--cpu=", "N", "pin to CPU N, one this process may run on (default: the CPU it starts on)", apply_cpu},
    {"--offset=", "BYTES", "start the buffers BYTES (a multiple of 4 below 4096) past a 64-byte line (default 0)", apply_offset},
    {"--sizes=", "LIST", "time these working sets, e.g. 12KiB,768KiB,12MiB (default: 12KiB, 768KiB and sizes from the caches)", apply_sizes},
    {"--threads=", "LIST", "also run each row on every count of LIST threads, a CPU each: 1,2,4,max, or default (1,2,4,8,max)", apply_threads},
    {"--rows", "", "print Google Benchmark's table of every row before the summary", switch_on<&CommandLine::rows>},
    {"--kernels", "", "list every kernel with a line on what it does and the rows it has, then exit", switch_on<&CommandLine::list_kernels>},
    {"--version", "", "print vorn-matrix's version and exit", switch_on<&CommandLine::show_version>},
    {"--help", "", "print this help and exit", switch_on<&CommandLine::show_help>},
    {"-h", "", "the same as --help", switch_on<&CommandLine::show_help>},
};

// Values of Google Benchmark's flags that it would accept and then misbehave on, checked first:
// it ends a negative repetition count in an exception and answers an unknown format or unit,
// or an empty colour, with its help and exit status 0.
struct BenchmarkFlagCheck {
  std::string_view flag;
  std::string (*refusal)(std::string_view value);
};

std::string one_of(std::string_view value, std::initializer_list<std::string_view> allowed, std::string_view list) {
  return std::find(allowed.begin(), allowed.end(), value) != allowed.end() ? "" : "takes " + std::string(list);
}

std::string format_refusal(std::string_view value) { return one_of(value, {"console", "json", "csv"}, "console, json or csv"); }

constexpr BenchmarkFlagCheck kBenchmarkFlagChecks[] = {
    // A count that is no number is Google Benchmark's to refuse, in its own words.
    {"--benchmark_repetitions=", [](std::string_view value) -> std::string {
       const auto count = parse_number<int>(value);
       return count && *count < 1 ? "takes a count of 1 or more: every row needs a repetition" : "";
     }},
    {"--benchmark_format=", format_refusal},
    {"--benchmark_out_format=", format_refusal},
    {"--benchmark_time_unit=", [](std::string_view value) { return one_of(value, {"ns", "us", "ms", "s"}, "ns, us, ms or s"); }},
    {"--benchmark_color=", [](std::string_view value) -> std::string { return value.empty() ? "takes auto, true or false" : ""; }},
};

std::string benchmark_flag_refusal(std::string_view arg) {
  for (const BenchmarkFlagCheck& check : kBenchmarkFlagChecks) {
    if (arg.starts_with(check.flag)) return check.refusal(arg.substr(check.flag.size()));
  }
  return "";
}

// Google Benchmark's flags that change what vorn-matrix itself does; they are still passed on.
void note_benchmark_flag(CommandLine& line, std::string_view arg) {
  auto value_of = [arg](std::string_view flag) -> std::optional<std::string_view> {
    if (!arg.starts_with(flag)) return std::nullopt;
    return arg.substr(flag.size());
  };
  if (auto v = value_of("--benchmark_format=")) line.format = std::string(*v);
  if (auto v = value_of("--benchmark_out_format=")) line.out_format = std::string(*v);
  if (auto v = value_of("--benchmark_repetitions=")) line.repetitions = parse_number<int>(*v).value_or(1);
  if (auto v = value_of("--benchmark_min_time=")) line.min_time = parse_number<double>(*v).value_or(0.0);
  if (arg == "--benchmark_list_tests") line.list_tests = true;
  if (auto v = value_of("--benchmark_list_tests=")) line.list_tests = truthy(*v);
}

char* own(CommandLine& line, std::string text) { return line.owned.emplace_back(std::move(text)).data(); }

void add_default(CommandLine& line, std::string_view flag, std::string_view value) {
  const std::string arg = std::string(flag) + std::string(value);
  note_benchmark_flag(line, arg);
  line.benchmark_args.push_back(own(line, arg));
}

// Defaults first, so that the user's flags, which come after them, win.
void build_benchmark_args(CommandLine& line, std::string program) {
  line.benchmark_args = {own(line, std::move(program))};
  add_default(line, "--benchmark_repetitions=", std::to_string(line.short_run ? kShortRepetitions : kRepetitions));
  add_default(line, "--benchmark_min_time=", line.short_run ? kShortMinTime : kMinTime);
  add_default(line, "--benchmark_time_unit=", kTimeUnit);
  // Repetitions of all rows in random order: the clock and the L3 bandwidth drift over a run, and
  // rows timed one after another would carry that drift into their ratios.
  add_default(line, "--benchmark_enable_random_interleaving=", "true");
  for (const std::string& arg : line.passed_on) {
    note_benchmark_flag(line, arg);
    line.benchmark_args.push_back(own(line, arg));
  }
  // Google Benchmark takes a file reporter only with a file of its own, which it empties at once;
  // vorn's reporter writes the result file itself, so Google Benchmark's is /dev/null.
  if (!line.out_path.empty()) line.benchmark_args.push_back(own(line, std::string(kOutFlag) + std::string(kDiscardedOutput)));
}

const Option* find_option(std::string_view arg) {
  for (const Option& option : kOptions) {
    const bool takes_value = option.name.ends_with('=');
    if (takes_value ? arg.starts_with(option.name) : arg == option.name) return &option;
  }
  return nullptr;
}

ParsedCommandLine refused(std::string_view arg, std::string_view reason) {
  return {std::nullopt, std::string(arg) + ": " + std::string(reason)};
}

}  // namespace

ParsedCommandLine parse_command_line(std::span<char* const> args) {
  CommandLine line;
  for (const char* text : args.subspan(1)) {
    const std::string_view arg = text;
    if (const Option* option = find_option(arg)) {
      if (std::string reason = option->apply(line, arg.substr(option->name.size())); !reason.empty()) {
        return refused(arg, reason);
      }
      continue;
    }
    if (std::string reason = benchmark_flag_refusal(arg); !reason.empty()) return refused(arg, reason);
    // vorn writes the file itself, whole or not at all; Google Benchmark would empty it first.
    if (arg.starts_with(kOutFlag)) {
      line.out_path = std::string(arg.substr(kOutFlag.size()));
      continue;
    }
    line.passed_on.emplace_back(arg);
    note_benchmark_flag(line, arg);  // the stdout format decides the defaults
  }
  build_benchmark_args(line, args.empty() ? "vorn-matrix" : args.front());
  return {std::move(line), ""};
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
               "\nExit status: 0 after a whole run; %d for a usage error (a malformed flag, or one that selects no row\n"
               "or cannot be met), before anything is measured; 1 when a result cannot be written or the run fails;\n"
               "130 or 143 after SIGINT or SIGTERM. --benchmark_out=FILE is written whole or not at all: an earlier\n"
               "FILE stays as it was unless the run completes.\n",
               kUsageError);
  write_text(out,
               "\nDefaults passed to Google Benchmark: --benchmark_repetitions=%d --benchmark_min_time=%.*s\n"
               "--benchmark_time_unit=%.*s --benchmark_enable_random_interleaving=true. JSON (--benchmark_format=json on\n"
               "stdout, or --benchmark_out=FILE --benchmark_out_format=json) holds every repetition and the aggregates;\n"
               "--rows shows the aggregates. Google Benchmark's own tables warn \"Library was built as DEBUG\": that is the build\n"
               "of the system's Google Benchmark library, not of vorn; the timed code is vorn's, built Release,\n"
               "and the warning does not affect the timings.\n\n"
               "Google Benchmark's flags:\n",
               kRepetitions, static_cast<int>(kMinTime.size()), kMinTime.data(), static_cast<int>(kTimeUnit.size()),
               kTimeUnit.data());
}

}  // namespace vorn::bench

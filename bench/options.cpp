/*
 * Turns argv into a CommandLine. Each argument is looked up in the table kOptions: a match runs
 * its row's apply function on the text after the name, and anything else is kept in passed_on for
 * Google Benchmark. Only after the last argument does build_benchmark_args put together
 * benchmark_args, since the defaults depend on --short, which may stand anywhere. Flags bound for
 * Google Benchmark are also read into the CommandLine, in the order they are handed on, so that
 * its fields hold the value that comes last.
 */
#include "bench/options.h"

#include "bench/thread_list.h"
#include "bench/working_sets.h"

#include <charconv>
#include <limits>
#include <utility>

namespace vorn::bench {
namespace {

// The help text of --offset= in kOptions spells this out as 4, so the two must agree.
constexpr std::size_t kFloatAlignment = alignof(float);
constexpr int kRepetitions = 5;
constexpr int kShortRepetitions = 1;
// Kept as text because it goes into a flag and into the help as it stands; std::to_string would
// make 0.100000 of it.
constexpr std::string_view kMinTime = "0.1";
constexpr std::string_view kShortMinTime = "0.01";

// The whole text must be the number: 12 parses, while 12x, an empty text, a leading space or plus
// sign, and a value too large for Number give nullopt.
template <class Number>
std::optional<Number> parse_number(std::string_view text) {
  Number value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// A flag without a value: it only switches `flag` on.
template <bool CommandLine::*flag>
bool switch_on(CommandLine& line, std::string_view) {
  line.*flag = true;
  return true;
}

bool apply_cpu(CommandLine& line, std::string_view value) {
  line.cpu = parse_number<int>(value);
  return line.cpu && *line.cpu >= 0;
}

bool apply_offset(CommandLine& line, std::string_view value) {
  const auto offset = parse_number<std::size_t>(value);
  if (!offset || *offset % kFloatAlignment != 0) return false;
  line.offset_bytes = *offset;
  return true;
}

// The parse only checks the list, with the largest int as the cap; its result is dropped and the
// text itself is kept.
bool apply_threads(CommandLine& line, std::string_view value) {
  line.threads = std::string(value);
  return parse_thread_list(value, std::numeric_limits<int>::max()).has_value();
}

bool apply_sizes(CommandLine& line, std::string_view value) {
  std::string error;
  const std::optional<std::vector<std::size_t>> sizes = parse_sizes(value, error);
  if (sizes) line.sizes = *sizes;
  return sizes.has_value();
}

constexpr Option kOptions[] = {
    {"--short", "", "a quick pass with one short repetition a row: proves that the matrix runs, measures little", switch_on<&CommandLine::short_run>},
    {"--cpu=", "N", "pin to CPU N for the whole run (default: the CPU it starts on)", apply_cpu},
    {"--offset=", "BYTES", "start the buffers BYTES (a multiple of 4) past a 64-byte line (default 0)", apply_offset},
    {"--sizes=", "LIST", "time these working sets, e.g. 12KiB,768KiB,12MiB (default: 12KiB, 768KiB and sizes from the caches)", apply_sizes},
    {"--threads=", "LIST", "also run every row on each count of LIST threads at once, a CPU each: 1,2,4,max or default (1,2,4,8,max)", apply_threads},
    {"--rows", "", "print Google Benchmark's table of every row before the summary", switch_on<&CommandLine::rows>},
    {"--version", "", "print vorn-matrix's version and exit", switch_on<&CommandLine::show_version>},
    {"--help", "", "print this help and exit", switch_on<&CommandLine::show_help>},
};

// Google Benchmark's flags that change what vorn-matrix itself does; they are still passed on.
void note_benchmark_flag(CommandLine& line, std::string_view arg) {
  // The flag's '=' is part of the prefix, so --benchmark_out= does not match
  // --benchmark_out_format=json. The view returned points into arg, hence the copies into strings
  // below.
  auto value_of = [arg](std::string_view flag) -> std::optional<std::string_view> {
    if (!arg.starts_with(flag)) return std::nullopt;
    return arg.substr(flag.size());
  };
  if (auto v = value_of("--benchmark_format=")) line.format = std::string(*v);
  if (auto v = value_of("--benchmark_out=")) line.has_file_output = !v->empty();
  if (auto v = value_of("--benchmark_out_format=")) line.out_format = std::string(*v);
  if (auto v = value_of("--benchmark_repetitions=")) line.repetitions = parse_number<int>(*v).value_or(1);
  if (auto v = value_of("--benchmark_min_time=")) line.min_time = parse_number<double>(*v).value_or(0.0);
  if (arg == "--benchmark_list_tests") line.list_tests = true;
  if (auto v = value_of("--benchmark_list_tests=")) {
    line.list_tests = !(v->empty() || *v == "false" || *v == "0" || *v == "no" || *v == "off");
  }
}

// Growing a deque at its end leaves its elements in place, so the pointers handed out stay valid,
// also when the CommandLine is moved. A vector could relocate its strings, and a copy of the
// CommandLine would still point into the original's.
char* own(CommandLine& line, std::string text) { return line.owned.emplace_back(std::move(text)).data(); }

void add_default(CommandLine& line, std::string_view flag, std::string_view value) {
  const std::string arg = std::string(flag) + std::string(value);
  note_benchmark_flag(line, arg);
  line.benchmark_args.push_back(own(line, arg));
}

// Defaults first, so that the user's flags, which come after them, win.
void build_benchmark_args(CommandLine& line, char* program) {
  line.benchmark_args = {program};
  add_default(line, "--benchmark_repetitions=", std::to_string(line.short_run ? kShortRepetitions : kRepetitions));
  add_default(line, "--benchmark_min_time=", line.short_run ? kShortMinTime : kMinTime);
  // Repetitions of all rows in random order: the clock and the L3 bandwidth drift over a run, and
  // rows timed one after another would carry that drift into their ratios.
  add_default(line, "--benchmark_enable_random_interleaving=", "true");
  // These were noted once while parsing, but the defaults above have since overwritten the fields.
  // With --benchmark_repetitions=3 the field goes 3, then 5, and back to 3 here.
  for (const std::string& arg : line.passed_on) {
    note_benchmark_flag(line, arg);
    line.benchmark_args.push_back(own(line, arg));
  }
}

const Option* find_option(std::string_view arg) {
  for (const Option& option : kOptions) {
    const bool takes_value = option.name.ends_with('=');
    // --cpu=3 matches by its prefix, but a bare --cpu matches no row and goes on to Google
    // Benchmark. A flag without a value must match whole, so --rowsx is not --rows.
    if (takes_value ? arg.starts_with(option.name) : arg == option.name) return &option;
  }
  return nullptr;
}

}  // namespace

std::span<const Option> options() { return kOptions; }

std::optional<CommandLine> parse_command_line(int argc, char** argv) {
  CommandLine line;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    const Option* option = find_option(arg);
    if (!option) {
      line.passed_on.emplace_back(arg);
      note_benchmark_flag(line, arg);  // the stdout format decides the defaults
      continue;
    }
    // For --cpu=3 this passes 3; for a flag without a value, the empty text. A refusal may leave
    // the field already set, as apply_cpu does with -1, but the CommandLine is dropped then.
    if (!option->apply(line, arg.substr(option->name.size()))) {
      std::fprintf(stderr, "vorn-matrix: %.*s takes %.*s; see --help\n", static_cast<int>(option->name.size()),
                   option->name.data(), static_cast<int>(option->value_name.size()), option->value_name.data());
      return std::nullopt;
    }
  }
  build_benchmark_args(line, argv[0]);
  return line;
}

void print_vorn_help(std::FILE* out) {
  std::fprintf(out, "usage: vorn-matrix [vorn-matrix's flags] [Google Benchmark's flags]\n\n");
  std::fprintf(out, "Times every variant of every kernel on this processor against its bound, its partner and the peers.\n\n");
  std::fprintf(out, "vorn-matrix's flags:\n");
  for (const Option& option : kOptions) {
    const std::string flag = std::string(option.name) + std::string(option.value_name);
    std::fprintf(out, "  %-16s %.*s\n", flag.c_str(), static_cast<int>(option.help.size()), option.help.data());
  }
  std::fprintf(out,
               "\nDefaults passed to Google Benchmark: --benchmark_repetitions=%d --benchmark_min_time=%.*s\n"
               "--benchmark_enable_random_interleaving=true. JSON (--benchmark_format=json on stdout, or\n"
               "--benchmark_out=FILE --benchmark_out_format=json) holds every repetition and the aggregates;\n"
               "--rows shows the aggregates. Google Benchmark's own tables warn \"Library was built as DEBUG\": that is the build\n"
               "of the system's Google Benchmark library, not of vorn; the timed code is vorn's, built Release,\n"
               "and the warning does not affect the timings.\n\n"
               "Google Benchmark's flags:\n",
               kRepetitions, static_cast<int>(kMinTime.size()), kMinTime.data());
  std::fflush(out);
}

}  // namespace vorn::bench

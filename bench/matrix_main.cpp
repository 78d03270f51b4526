// vorn-matrix: every variant of every built kernel on this processor, at four working-set sizes,
// against its bound and against the peers, on Google Benchmark. vorn's own flags: --short (a
// quick pass that only proves the matrix runs), --cpu=N (the CPU to pin to, by default the one
// it starts on), --offset=BYTES (shifts the buffers' start past a 64-byte line), --threads[=LIST]
// (every row again on each count of threads at once).
#include <benchmark/benchmark.h>

#include <charconv>
#include <cstdio>
#include <deque>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <unistd.h>

#include "bench/machine.h"
#include "bench/matrix.h"
#include "bench/reporter.h"
#include "bench/scaling.h"
#include "bench/thread_list.h"
#include "dispatch/dispatch.h"

namespace vorn::bench {
namespace {

constexpr std::string_view kShortFlag = "--short";
constexpr std::string_view kCpuFlag = "--cpu=";
constexpr std::string_view kOffsetFlag = "--offset=";
constexpr std::string_view kThreadsFlag = "--threads";
constexpr std::string_view kOutFlag = "--benchmark_out=";
constexpr std::string_view kOutFormatFlag = "--benchmark_out_format=";
constexpr std::string_view kColorFlag = "--benchmark_color=";
constexpr std::size_t kFloatAlignment = alignof(float);

struct CommandLine {
  std::optional<int> cpu;
  std::size_t offset_bytes = 0;
  std::optional<std::string> threads;  // the list of --threads, empty for the default one
  bool has_file_output = false;
  std::string out_format = "json";
  std::deque<std::string> defaults;   // owns the default flags that benchmark_args points to
  std::vector<char*> benchmark_args;  // for Google Benchmark: defaults first, so that the user's win
};

char* add_default(CommandLine& line, std::string flag) { return line.defaults.emplace_back(std::move(flag)).data(); }

template <class Number>
std::optional<Number> parse_number(std::string_view text) {
  Number value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// nullopt on a malformed vorn flag; Google Benchmark checks its own.
std::optional<CommandLine> parse_command_line(int argc, char** argv) {
  CommandLine line;
  line.benchmark_args = {argv[0], add_default(line, "--benchmark_repetitions=5"),
                         add_default(line, "--benchmark_report_aggregates_only=true"),
                         add_default(line, "--benchmark_min_time=0.1"),
                         // Repetitions of all rows in random order: the clock and the L3 bandwidth
                         // drift over a run, and rows timed one after another would carry that
                         // drift into their ratios.
                         add_default(line, "--benchmark_enable_random_interleaving=true")};
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == kShortFlag) {
      line.benchmark_args.push_back(add_default(line, "--benchmark_min_time=0.01"));
      line.benchmark_args.push_back(add_default(line, "--benchmark_repetitions=1"));
    } else if (arg.starts_with(kCpuFlag)) {
      line.cpu = parse_number<int>(arg.substr(kCpuFlag.size()));
      if (!line.cpu || *line.cpu < 0) return std::nullopt;
    } else if (arg.starts_with(kOffsetFlag)) {
      const auto offset = parse_number<std::size_t>(arg.substr(kOffsetFlag.size()));
      if (!offset || *offset % kFloatAlignment != 0) return std::nullopt;
      line.offset_bytes = *offset;
    } else if (arg == kThreadsFlag || arg.starts_with(std::string(kThreadsFlag) + "=")) {
      line.threads = std::string(arg.substr(std::min(arg.size(), kThreadsFlag.size() + 1)));
      if (line.threads->empty() && arg != kThreadsFlag) return std::nullopt;
    } else {
      if (arg.starts_with(kOutFlag)) line.has_file_output = true;
      if (arg.starts_with(kOutFormatFlag)) line.out_format = std::string(arg.substr(kOutFormatFlag.size()));
      line.benchmark_args.push_back(argv[i]);
    }
  }
  return line;
}

// The reporter is ours, so Google Benchmark's own colour choice does not reach it: colour only
// on a terminal unless --benchmark_color says otherwise, so that saved tables stay plain text.
benchmark::ConsoleReporter::OutputOptions console_options(int argc, char** argv) {
  bool colour = isatty(fileno(stdout));
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (!arg.starts_with(kColorFlag)) continue;
    const std::string_view value = arg.substr(kColorFlag.size());
    if (value != "auto") colour = !(value == "false" || value == "no" || value == "0" || value == "never");
  }
  return colour ? benchmark::ConsoleReporter::OO_ColorTabular : benchmark::ConsoleReporter::OO_Tabular;
}

// The scaling rows of --threads, on CPUs taken distinct cores first from those this process may
// use, the matrix's own CPU first; nullptr without --threads.
std::unique_ptr<Scaling> scaling_for(const CommandLine& line, Matrix& matrix, const std::vector<int>& allowed) {
  if (!line.threads) return nullptr;
  const auto cpus = static_cast<int>(allowed.size());
  const std::optional<ThreadList> list = parse_thread_list(*line.threads, cpus);
  if (!list) throw std::invalid_argument("--threads takes a list of thread counts and \"max\", such as 1,2,4,max");
  if (!list->note.empty()) std::fprintf(stderr, "vorn-matrix: %s\n", list->note.c_str());
  return std::make_unique<Scaling>(matrix, list->counts, spread_over_cores(cpu_places(allowed), matrix.options().cpu));
}

int run_matrix(const CommandLine& line, benchmark::ConsoleReporter::OutputOptions console) {
  const int cpu = line.cpu.value_or(current_cpu());
  const std::vector<int> allowed = allowed_cpus();  // before the pinning narrows them to one
  if (!pin_to_cpu(cpu)) {
    std::fprintf(stderr, "vorn-matrix: cannot pin to CPU %d\n", cpu);
    return 1;
  }
  Matrix matrix({cpu, line.offset_bytes}, detect_target_level());
  std::unique_ptr<Scaling> scaling;
  try {
    scaling = scaling_for(line, matrix, allowed);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "vorn-matrix: %s\n", error.what());
    return 1;
  }
  std::printf("Pinned to CPU %d; buffers start %zu bytes past a 64-byte line.\n", cpu, line.offset_bytes);
  print_calibration(matrix.calibration());
  add_context(matrix);
  matrix.register_benchmarks();
  if (scaling) {
    add_scaling_context(*scaling);
    scaling->register_benchmarks();
  }

  auto finish = [&matrix, &scaling](std::vector<benchmark::BenchmarkReporter::Run>& runs) {
    matrix.conclude(runs);
    matrix.annotate(runs);
    if (!scaling) return;
    scaling->conclude(runs);
    scaling->annotate(runs);
  };
  DeferredReporter display(std::make_unique<benchmark::ConsoleReporter>(console), finish);
  std::unique_ptr<DeferredReporter> file;
  if (line.has_file_output && (line.out_format == "json" || line.out_format == "console")) file = std::make_unique<DeferredReporter>(reporter_for_format(line.out_format), finish);
  benchmark::RunSpecifiedBenchmarks(&display, file.get());
  print_summary(matrix);
  if (scaling) print_scaling(*scaling);
  return 0;
}

}  // namespace
}  // namespace vorn::bench

int main(int argc, char** argv) {
  using namespace vorn::bench;
  std::optional<CommandLine> line = parse_command_line(argc, argv);
  if (!line) {
    std::fprintf(stderr, "vorn-matrix: --cpu takes a CPU number, --offset a byte count that is a multiple of 4, --threads a list of counts\n");
    return 1;
  }
  int arg_count = static_cast<int>(line->benchmark_args.size());
  benchmark::Initialize(&arg_count, line->benchmark_args.data());
  if (benchmark::ReportUnrecognizedArguments(arg_count, line->benchmark_args.data())) return 1;
  const int status = run_matrix(*line, console_options(argc, argv));
  benchmark::Shutdown();
  return status;
}

// vorn-matrix: every variant of every built kernel on this processor, at working sets from its caches,
// against its bound and against the peers, on Google Benchmark. Its own flags are the table in
// bench/options.cpp; --help lists them.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <regex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <unistd.h>

#include "bench/machine.h"
#include "bench/matrix.h"
#include "bench/options.h"
#include "bench/progress.h"
#include "bench/reporter.h"
#include "bench/scaling.h"
#include "bench/thread_list.h"
#include "core/version.h"
#include "dispatch/dispatch.h"

namespace vorn::bench {
namespace {

constexpr std::string_view kColorFlag = "--benchmark_color=";

// The reporter is ours, so Google Benchmark's own colour choice does not reach it: colour only
// on a terminal unless --benchmark_color says otherwise, so that saved tables stay plain text.
benchmark::ConsoleReporter::OutputOptions console_options(const CommandLine& line) {
  bool colour = isatty(fileno(stdout));
  for (const std::string& arg : line.passed_on) {
    if (!arg.starts_with(kColorFlag)) continue;
    const std::string_view value = std::string_view(arg).substr(kColorFlag.size());
    if (value != "auto") colour = !(value == "false" || value == "no" || value == "0" || value == "never");
  }
  return colour ? benchmark::ConsoleReporter::OO_ColorTabular : benchmark::ConsoleReporter::OO_Tabular;
}

// The rows that --benchmark_filter selects, matched as Google Benchmark matches them: an extended
// regular expression searched in the name, "-" in front for the rows it does not match.
std::size_t selected_rows(const std::vector<std::string>& names) {
  const std::string filter = benchmark::GetBenchmarkFilter();
  const bool negative = filter.starts_with('-');
  const std::string pattern_text = negative ? filter.substr(1) : filter;
  std::size_t rows = 0;
  try {
    const std::regex pattern(pattern_text.empty() || pattern_text == "all" ? std::string(".") : pattern_text, std::regex::extended);
    for (const std::string& name : names) rows += std::regex_search(name, pattern) != negative;
  } catch (const std::regex_error&) {
    return names.size();
  }
  return rows;
}

// The scaling rows of --threads, on CPUs taken distinct cores first from those this process may
// use, the matrix's own CPU first; nullptr without --threads.
std::unique_ptr<Scaling> scaling_for(const CommandLine& line, Matrix& matrix, const std::vector<int>& allowed) {
  if (!line.threads) return nullptr;
  const std::optional<ThreadList> list = parse_thread_list(*line.threads, static_cast<int>(allowed.size()));
  if (!list->note.empty()) std::fprintf(stderr, "vorn-matrix: %s\n", list->note.c_str());
  return std::make_unique<Scaling>(matrix, list->counts, spread_over_cores(cpu_places(allowed), matrix.options().cpu));
}

int list_rows(const CommandLine& line) {
  Matrix matrix({0, line.offset_bytes, "", false, line.sizes}, detect_target_level());
  matrix.register_benchmarks();
  const std::vector<int> allowed = allowed_cpus();
  const std::unique_ptr<Scaling> scaling = scaling_for(line, matrix, allowed);
  if (scaling) scaling->register_benchmarks();
  benchmark::RunSpecifiedBenchmarks();
  return 0;
}

std::vector<std::string> row_names(const Matrix& matrix, const Scaling* scaling) {
  std::vector<std::string> names;
  for (const Job& job : matrix.jobs()) names.push_back(job.key);
  if (scaling) {
    for (const ThreadedRow& row : scaling->rows()) names.push_back(row.key);
  }
  return names;
}

int run_matrix(const CommandLine& line) {
  const int cpu = line.cpu.value_or(current_cpu());
  const std::vector<int> allowed = allowed_cpus();  // before the pinning narrows them to one
  if (!pin_to_cpu(cpu)) {
    std::fprintf(stderr, "vorn-matrix: cannot pin to CPU %d\n", cpu);
    return 1;
  }
  // stdout carries exactly the chosen format; vorn's own text goes with it only on the console.
  const bool console = line.format == "console";
  std::FILE* text = console ? stdout : stderr;
  Matrix matrix({cpu, line.offset_bytes, VORN_MODEL_TABLE, true, line.sizes}, detect_target_level());
  std::unique_ptr<Scaling> scaling;
  try {
    scaling = scaling_for(line, matrix, allowed);
    if (scaling) scaling->start_threads();
  } catch (const std::exception& error) {
    std::fprintf(stderr, "vorn-matrix: %s\n", error.what());
    return 1;
  }
  print_header(text, matrix, kVersion);
  print_calibration(text, matrix.calibration());
  add_context(matrix);
  matrix.register_benchmarks();
  if (scaling) {
    add_scaling_context(*scaling);
    scaling->register_benchmarks();
  }

  const auto rows = static_cast<int>(selected_rows(row_names(matrix, scaling.get())));
  Progress progress(rows * line.repetitions, line.min_time, isatty(fileno(stderr)));
  matrix.observe_passes([&progress](double cpu_seconds) { progress.timed(cpu_seconds); });
  auto finish = [&matrix, &scaling](std::vector<benchmark::BenchmarkReporter::Run>& runs) {
    matrix.conclude(runs);
    matrix.annotate(runs);
    order_like_summary(matrix, runs);
    if (!scaling) return;
    scaling->conclude(runs);
    scaling->annotate(runs);
  };
  std::unique_ptr<benchmark::BenchmarkReporter> shown;
  if (!console || line.rows) shown = reporter_for_format(line.format, console_options(line), false);
  // Other formats are Google Benchmark's own, without the ratios.
  if (!shown && !console) shown.reset(benchmark::CreateDefaultDisplayReporter());
  DeferredReporter display(std::move(shown), finish);
  std::unique_ptr<DeferredReporter> file;
  if (line.has_file_output) {
    if (auto inner = reporter_for_format(line.out_format, benchmark::ConsoleReporter::OO_Tabular, true)) {
      file = std::make_unique<DeferredReporter>(std::move(inner), finish);
    }
  }
  benchmark::RunSpecifiedBenchmarks(&display, file.get());
  progress.finish();
  print_summary(text, matrix);
  if (scaling) print_scaling(text, *scaling);
  return 0;
}

}  // namespace
}  // namespace vorn::bench

int main(int argc, char** argv) {
  using namespace vorn::bench;
  std::optional<CommandLine> line = parse_command_line(argc, argv);
  if (!line) return 1;
  if (line->show_version) {
    std::printf("vorn-matrix %s\n", vorn::kVersion);
    return 0;
  }
  if (line->show_help) {
    print_vorn_help(stdout);
    benchmark::PrintDefaultHelp();
    return 0;
  }
  int arg_count = static_cast<int>(line->benchmark_args.size());
  benchmark::Initialize(&arg_count, line->benchmark_args.data());
  if (benchmark::ReportUnrecognizedArguments(arg_count, line->benchmark_args.data())) return 1;
  const int status = line->list_tests ? list_rows(*line) : run_matrix(*line);
  benchmark::Shutdown();
  return status;
}

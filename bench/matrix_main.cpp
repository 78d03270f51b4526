// vorn-matrix: every variant of every built kernel on this processor, at working sets from its caches,
// against its bound and against the peers, on Google Benchmark. Its own flags are the table in
// bench/options.cpp; --help lists them.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <iostream>
#include <memory>
#include <new>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "bench/interruption.h"
#include "bench/machine.h"
#include "bench/matrix.h"
#include "bench/options.h"
#include "bench/progress.h"
#include "bench/reporter.h"
#include "bench/result_file.h"
#include "bench/scaling.h"
#include "bench/thread_list.h"
#include "core/version.h"
#include "dispatch/dispatch.h"
#include "harness/runner.h"

namespace vorn::bench {
namespace {

constexpr const char* kProgram = "vorn-matrix";
constexpr std::string_view kColorFlag = "--benchmark_color=";

// One line on stderr. Its exit status tells a failure whether or not the line can be read.
void say(const std::string& message) {
  // NOLINTNEXTLINE(cert-err33-c): the exit status reports the failure; stderr has no fallback
  std::fprintf(stderr, "%s: %s\n", kProgram, message.c_str());
}

int usage_error(const std::string& message) {
  say(message + "; see --help");
  return kUsageError;
}

// A standard descriptor closed by the caller would go to the next file opened, and what vorn
// prints would land in it. Reserved read-only, a closed stdout still fails every write, as it should.
void reserve_standard_descriptors() {
  for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    if (fcntl(fd, F_GETFD) == -1) open("/dev/null", O_RDONLY);  // the lowest free descriptor: fd
  }
}

// Both of stdout's writers: stdio, and Google Benchmark's reporters through std::cout.
bool output_written() {
  std::cout.flush();
  if (!report_written(stdout, kProgram)) return false;
  if (std::cout.good()) return true;
  say("the report could not be written");
  return false;
}

// The model table beside the program: next to it in the build tree, under share/vorn/ in an install.
std::string model_table_path() {
  namespace fs = std::filesystem;
  const fs::path built = VORN_BUILD_MODEL_TABLE;
  std::error_code error;
  const fs::path program = fs::read_symlink("/proc/self/exe", error);
  if (error) return built.string();
  if (program.parent_path() == built.parent_path()) return built.string();
  return (program.parent_path() / VORN_INSTALLED_MODEL_TABLE).lexically_normal().string();
}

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

// The rows --benchmark_filter selects among those registered, as Google Benchmark matches them,
// and what Google Benchmark said if it selected none.
struct Selection {
  int rows;
  std::string message;
};

Selection selected_rows() {
  SelectionCounter counter;
  std::ostringstream message;
  counter.SetErrorStream(&message);
  const auto rows = static_cast<int>(benchmark::RunSpecifiedBenchmarks(&counter));
  return {rows, message.str()};
}

// The thread counts of --threads, capped at the CPUs this process may use; none without it.
std::optional<ThreadList> thread_list(const CommandLine& line, const std::vector<int>& allowed) {
  if (!line.threads) return std::nullopt;
  return parse_thread_list(*line.threads, static_cast<int>(allowed.size()));
}

// The scaling rows of --threads, on CPUs taken distinct cores first from those this process may
// use, the matrix's own CPU first; nullptr without --threads.
std::unique_ptr<Scaling> scaling_for(const std::optional<ThreadList>& threads, Matrix& matrix,
                                     const std::vector<int>& allowed) {
  if (!threads) return nullptr;
  return std::make_unique<Scaling>(matrix, threads->counts, spread_over_cores(cpu_places(allowed), matrix.options().cpu));
}

std::string filter_flag() { return "--benchmark_filter=" + benchmark::GetBenchmarkFilter(); }

// The rows that the flags select, counted before anything is measured, or why they select none.
struct RowSelection {
  int rows = 0;
  std::string refusal;  // "" when the flags can be met
};

RowSelection select_rows(const CommandLine& line, const std::optional<ThreadList>& threads,
                         const std::vector<int>& allowed, int cpu) {
  Matrix listing({cpu, line.offset_bytes, "", false, line.sizes}, detect_target_level());
  listing.register_benchmarks();
  const Selection single = selected_rows();
  const std::unique_ptr<Scaling> scaling = scaling_for(threads, listing, allowed);
  Selection all = single;
  if (scaling) {
    scaling->register_benchmarks();
    all = selected_rows();
  }
  benchmark::ClearRegisteredBenchmarks();
  if (all.rows == 0) {
    std::cerr << all.message;  // Google Benchmark's own words first
    return {0, filter_flag() + " selects no row"};
  }
  if (scaling && all.rows == single.rows) {
    return {all.rows, "--threads=" + *line.threads + " with " + filter_flag() +
                          ": the filter keeps no threaded row; they are named kernel/target/size/threads:N"};
  }
  return {all.rows, ""};
}

int list_rows(const CommandLine& line, const std::vector<int>& allowed) {
  Matrix matrix({0, line.offset_bytes, "", false, line.sizes}, detect_target_level());
  matrix.register_benchmarks();
  const std::unique_ptr<Scaling> scaling = scaling_for(thread_list(line, allowed), matrix, allowed);
  if (scaling) scaling->register_benchmarks();
  if (benchmark::RunSpecifiedBenchmarks() > 0) return 0;
  return usage_error(filter_flag() + " selects no row");
}

int list_kernels(const CommandLine& line, int cpu) {
  const Matrix matrix({cpu, line.offset_bytes, "", false, line.sizes}, detect_target_level());
  print_kernels(stdout, matrix);
  return 0;
}

int run_matrix(const CommandLine& line, const std::vector<int>& allowed, int cpu) {
  std::string error;
  std::unique_ptr<ResultFile> file;
  if (!line.out_path.empty() && !(file = ResultFile::create(line.out_path, error))) {
    return usage_error("--benchmark_out=" + line.out_path + ": " + error);
  }
  const std::optional<ThreadList> threads = thread_list(line, allowed);
  const RowSelection selection = select_rows(line, threads, allowed, cpu);
  if (!selection.refusal.empty()) return usage_error(selection.refusal);
  if (threads && !threads->note.empty()) say(threads->note);
  if (!pin_to_cpu(cpu)) {
    say("cannot pin to CPU " + std::to_string(cpu));
    return 1;
  }
  // stdout carries exactly the chosen format; vorn's own text goes with it only on the console.
  const bool console = line.format == "console";
  std::FILE* text = console ? stdout : stderr;
  Matrix matrix({cpu, line.offset_bytes, model_table_path(), true, line.sizes}, detect_target_level());
  std::unique_ptr<Scaling> scaling;
  try {
    scaling = scaling_for(threads, matrix, allowed);
    if (scaling) scaling->start_threads();
  } catch (const std::runtime_error& failure) {
    say(failure.what());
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

  Progress progress(progress_total(selection.rows, line.repetitions), RepetitionTally(line.repetitions, line.min_time),
                    isatty(STDERR_FILENO));
  matrix.observe_passes([&progress](const std::string& row, PassTime time) { progress.pass(row, time); });
  auto finish = [&matrix, &scaling](std::vector<benchmark::BenchmarkReporter::Run>& runs) {
    matrix.conclude(runs);
    matrix.annotate(runs);
    order_like_summary(matrix, runs);
    if (!scaling) return;
    scaling->conclude(runs);
    scaling->annotate(runs);
  };
  std::unique_ptr<benchmark::BenchmarkReporter> shown;
  // Other formats are Google Benchmark's own, without the ratios.
  const ShortfallLookup shortfalls = [&matrix](const std::string& row) { return matrix.shortfall_text(row); };
  if (!console || line.rows) shown = reporter_for_format(line.format, console_options(line), false, shortfalls);
  DeferredReporter display(std::move(shown), nullptr, finish,
                           [&progress](const std::string& row) { progress.reported(row); });
  std::unique_ptr<DeferredReporter> file_reporter;
  if (file) {
    file_reporter = std::make_unique<DeferredReporter>(
        reporter_for_format(line.out_format, benchmark::ConsoleReporter::OO_Tabular, true, shortfalls), &file->stream(), finish,
        nullptr);
  }
  benchmark::RunSpecifiedBenchmarks(&display, file_reporter.get());
  progress.finish();
  print_summary(text, matrix);
  if (scaling) print_scaling(text, *scaling);
  if (file && !file->commit(error)) {
    say(error);
    return 1;
  }
  return 0;
}

int run(CommandLine& line) {
  int arg_count = static_cast<int>(line.benchmark_args.size());
  benchmark::Initialize(&arg_count, line.benchmark_args.data());
  if (benchmark::ReportUnrecognizedArguments(arg_count, line.benchmark_args.data())) return kUsageError;
  const std::vector<int> allowed = allowed_cpus();  // before the pinning narrows them to one
  if (line.cpu) {
    if (std::string refusal = cpu_refusal(*line.cpu, allowed); !refusal.empty()) {
      return usage_error("--cpu=" + std::to_string(*line.cpu) + ": " + refusal);
    }
  }
  const int cpu = line.cpu.value_or(current_cpu());
  if (line.list_kernels) return list_kernels(line, cpu);
  if (line.list_tests) return list_rows(line, allowed);
  return run_matrix(line, allowed, cpu);
}

// No allocation failure ends in the runtime's abort message: a line that says what was asked for.
int run_reporting_memory(CommandLine& line) {
  try {
    return run(line);
  } catch (const AllocationFailure& failure) {
    say("cannot allocate " + std::to_string(failure.bytes()) + " bytes (" + std::to_string(failure.bytes() / kMiB) +
        " MiB) for the buffer the rows run in");
  } catch (const std::bad_alloc&) {
    say("out of memory");
  }
  return 1;
}

}  // namespace
}  // namespace vorn::bench

int main(int argc, char** argv) {
  using namespace vorn::bench;
  reserve_standard_descriptors();
  end_cleanly_on_signals();
  ParsedCommandLine parsed = parse_command_line({argv, static_cast<std::size_t>(argc)});
  if (!parsed.line) return usage_error(parsed.error);
  CommandLine& line = *parsed.line;
  int status = 0;
  if (line.show_version) {
    std::printf("vorn-matrix %s\n", vorn::kVersion);
  } else if (line.show_help) {
    print_vorn_help(stdout);
    benchmark::PrintDefaultHelp();
  } else {
    status = run_reporting_memory(line);
    benchmark::Shutdown();
  }
  if (!output_written() && status == 0) status = 1;
  return status;
}

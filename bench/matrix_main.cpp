// vorn-matrix: every variant of every built kernel on this processor, at working sets from its caches,
// against its bound and against the peers, on Google Benchmark. Its own flags are the table in
// bench/cli/options.cpp; --help lists them.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>
#include <new>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "bench/process/interruption.h"
#include "bench/cli/options.h"
#include "bench/cli/progress.h"
#include "bench/cli/thread_list.h"
#include "bench/host/host.h"
#include "bench/host/machine.h"
#include "bench/measure/calibrate.h"
#include "bench/model/model_table.h"
#include "bench/report/explanation.h"
#include "bench/report/reporter.h"
#include "bench/report/result_file.h"
#include "bench/report/scaling_table.h"
#include "bench/results/aggregation.h"
#include "bench/results/counters.h"
#include "bench/results/order.h"
#include "bench/rows/loop_places.h"
#include "bench/rows/plan.h"
#include "bench/rows/rows.h"
#include "bench/run/collector.h"
#include "bench/run/runner.h"
#include "bench/run/workspace.h"
#include "core/version.h"
#include "dispatch/dispatch.h"
#include "harness/runner.h"

namespace vorn::bench {
namespace {

constexpr const char* kProgram = "vorn-matrix";
// The result file, one file read at a time by vorn and one by Google Benchmark, with room to spare.
constexpr int kDescriptorsNeeded = 16;

// Google Benchmark reads its BENCHMARK_* variables as it loads, before main, and would act on them
// behind vorn's back (open BENCHMARK_OUT itself, print its help for a format it does not know).
// Taken out of the environment before any library starts, they reach it only as the flags that
// vorn checks and passes on. Nothing can be passed to this function, hence the statics.
constexpr std::string_view kBenchmarkVariablePrefix = "BENCHMARK_";
constexpr std::size_t kMostBenchmarkVariables = 128;
std::array<const char*, kMostBenchmarkVariables> g_benchmark_variables{};
std::size_t g_benchmark_variable_count = 0;
bool g_benchmark_variables_left = false;  // more of them than vorn holds, still in the environment

extern "C" void take_benchmark_variables(int, char**, char** environment) {
  std::size_t kept = 0;
  for (std::size_t i = 0; environment[i] != nullptr; ++i) {
    const bool benchmarks = std::strncmp(environment[i], kBenchmarkVariablePrefix.data(), kBenchmarkVariablePrefix.size()) == 0;
    if (benchmarks && g_benchmark_variable_count < kMostBenchmarkVariables) {
      g_benchmark_variables[g_benchmark_variable_count++] = environment[i];
    } else {
      g_benchmark_variables_left = g_benchmark_variables_left || benchmarks;
      environment[kept++] = environment[i];
    }
  }
  // As unsetenv leaves it: the list ends sooner, and the slots after it are empty.
  for (std::size_t i = kept; environment[i] != nullptr; ++i) environment[i] = nullptr;
}

// The loader calls an executable's pre-initialisers before any library's initialisers.
[[gnu::used, gnu::section(".preinit_array")]] void (*const kTakeBenchmarkVariables)(int, char**, char**) =
    take_benchmark_variables;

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

// Both of stdout's writers: stdio, and Google Benchmark's reporters through std::cout. `written`:
// the result file committed before, which the line on a failure says is whole all the same.
bool output_written(const std::string& written) {
  const std::string note = written.empty() ? "" : "; " + written + " was written whole all the same";
  std::cout.flush();
  if (!report_written(stdout, kProgram, note.c_str())) return false;
  if (std::cout.good()) return true;
  say("the report could not be written" + note);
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
  const bool colour = line.colour.value_or(isatty(fileno(stdout)) != 0);
  return colour ? benchmark::ConsoleReporter::OO_ColorTabular : benchmark::ConsoleReporter::OO_Tabular;
}

// Google Benchmark's filter that keeps every row registered: vorn registers only the rows that its
// own matcher selects (bench/rows/row_filter.h), so that Google Benchmark's std::regex never sees the user's.
constexpr const char* kEveryRegisteredRow = "all";

// How many of `rows` the filter selects.
int selected_count(std::span<const Row> rows, const RowFilter& filter) {
  return static_cast<int>(std::count_if(rows.begin(), rows.end(), [&filter](const Row& row) { return filter.selects(row.name); }));
}

// The thread counts of --threads, capped at the CPUs this process may use; none without it.
std::optional<ThreadList> thread_list(const CommandLine& line, const std::vector<int>& allowed) {
  if (!line.threads) return std::nullopt;
  return parse_thread_list(*line.threads, static_cast<int>(allowed.size()));
}

std::vector<int> counts_of(const std::optional<ThreadList>& threads) { return threads ? threads->counts : std::vector<int>{}; }

// Thread i's CPU for the rows of --threads, taken distinct cores first from those this process may
// use, the matrix's own CPU first; none without --threads.
std::vector<int> thread_cpus(const std::optional<ThreadList>& threads, const std::vector<int>& allowed, int cpu) {
  if (!threads) return {};
  std::vector<int> cpus = spread_over_cores(cpu_places(allowed), cpu);
  const int most = threads->counts.empty() ? 1 : threads->counts.back();
  cpus.resize(std::min(cpus.size(), static_cast<std::size_t>(most)));
  return cpus;
}

Host host_on(int cpu, const CommandLine& line) {
  Host host = host_of(cpu, line.offset_bytes, line.sizes, detect_target_level());
  host.highway = highway_here();
  return host;
}

// The filter as the user gave it, flag or variable.
std::string filter_flag(const CommandLine& line) {
  return line.filter_shown.empty() ? "--benchmark_filter=" + benchmark::GetBenchmarkFilter() : line.filter_shown;
}

// How many names an unknown --explain row is answered with.
constexpr std::size_t kClosestNames = 3;

// Why --explain names no row of the plan: the closest names, and how to list them all.
std::string unknown_row(const CommandLine& line, const Plan& listing) {
  std::vector<std::string> names;
  for (const Row& row : listing.rows()) names.push_back(row.name);
  std::string closest;
  for (const std::string& name : closest_names(line.explain, names, kClosestNames)) closest += (closest.empty() ? "" : ", ") + name;
  return filter_flag(line) + ": no row is named so; the closest: " + closest + " (--benchmark_list_tests lists them all)";
}

// The rows that the flags select, counted before anything is measured, or why they select none.
struct RowSelection {
  int rows = 0;
  std::string refusal;  // "" when the flags can be met
};

RowSelection select_rows(const CommandLine& line, const std::optional<ThreadList>& threads, int cpu) {
  const Plan listing(host_on(cpu, line), Calibration{}, counts_of(threads));
  const int single = selected_count(listing.single_thread_rows(), line.filter);
  const int all = threads ? selected_count(listing.rows(), line.filter) : single;
  if (all == 0) return {0, line.explain.empty() ? filter_flag(line) + ": selects no row" : unknown_row(line, listing)};
  if (threads && all == single) {
    return {all, "--threads=" + *line.threads + " with " + filter_flag(line) +
                     ": the filter keeps no threaded row; they are named kernel/target/size/threads:N"};
  }
  if (std::string refusal = repetitions_refusal(all, line.repetitions, physical_memory()); !refusal.empty()) {
    return {all, line.repetitions_shown + ": " + refusal};
  }
  return {all, ""};
}

int list_rows(const CommandLine& line, const std::vector<int>& allowed) {
  const Plan listing(host_on(0, line), Calibration{}, counts_of(thread_list(line, allowed)));
  // Registered to be listed, never run: a listing calibrates nothing and allocates no buffer.
  if (selected_count(listing.rows(), line.filter) == 0) return usage_error(filter_flag(line) + ": selects no row");
  register_rows(listing.rows(), line.filter, [](benchmark::State&, const Row&) {});
  benchmark::RunSpecifiedBenchmarks(kEveryRegisteredRow);
  return 0;
}

int list_kernels(const CommandLine& line, int cpu) {
  print_kernels(stdout, Plan(host_on(cpu, line), Calibration{}, {}));
  return 0;
}

// How a run ended, and the result file it put in place, if any.
struct Outcome {
  explicit Outcome(int status_ = 0, std::string written_ = "") : status(status_), written(std::move(written_)) {}
  int status;
  std::string written;
};

// The runs annotated with what the results conclude, in the summary's order.
std::vector<RowRun> annotated_runs(const Plan& plan, std::vector<RowRun> runs, const Results& results) {
  annotate(runs, results);
  order_like_summary(plan, runs);
  return runs;
}

// Hands the runs to the display's format (where there is one: the console has its own summary,
// and Google Benchmark's table only with --rows) and to the result file's.
void replay_runs(const CommandLine& line, const Collector& collected, std::span<const RowRun> runs, ResultFile* file) {
  const benchmark::BenchmarkReporter::Context* context = collected.context();
  if (!context) return;
  const bool console = line.format == "console";
  // Other formats are Google Benchmark's own, without the ratios.
  if (!console || line.rows) {
    if (const auto display = format_for(line.format, console_options(line), false)) display->replay(*context, runs, nullptr);
  }
  if (file) {
    if (const auto written = format_for(line.out_format, benchmark::ConsoleReporter::OO_Tabular, true)) {
      written->replay(*context, runs, &file->stream());
    }
  }
}

// --explain's row, the one the run selected.
void explain_row(std::FILE* text, const std::string& name, const Results& results, std::span<const RowRun> runs,
                 const std::vector<std::vector<RowRepetition>>& repetitions) {
  for (const RowResult& result : results.rows) {
    if (result.repetitions > 0 && result.row->name == name) {
      print_explanation(text, result, runs, repetitions[result.row->index]);
    }
  }
}

// What the run measures and reports once its flags are checked and the process is pinned to `cpu`.
Outcome measure(const CommandLine& line, const std::optional<ThreadList>& threads, const std::vector<int>& allowed,
                int cpu, int rows, ResultFile* file) {
  // stdout carries exactly the chosen format; vorn's own text goes with it only on the console.
  std::FILE* text = line.format == "console" ? stdout : stderr;
  const Host host = host_on(cpu, line);
  OwnWorkspace own(host);
  const Workspace workspace = own.view();
  const Calibration calibration =
      calibrate(host.level, host.per_core_sets(), stream_start(workspace.values), workspace.scratch);
  const Models models = load_models(model_table_path());
  const Plan plan(host, calibration, counts_of(threads));
  const std::vector<int> cpus = thread_cpus(threads, allowed, cpu);
  Runner runner(plan, host, workspace);
  try {
    if (threads) runner.start_threads(cpus);
  } catch (const std::runtime_error& failure) {
    say(failure.what());
    return Outcome(1);
  }
  const LoopAlignment loops = check_loop_alignment();
  const Provenance built = provenance_of(models);
  print_header(text, host, loops, models, built);
  print_calibration(text, calibration);
  add_context(host, loops, calibration, models, built);
  if (threads) add_scaling_context(plan.thread_counts(), cpus);

  Progress progress(progress_total(rows, line.repetitions), RepetitionTally(line.repetitions, line.min_time),
                    isatty(STDERR_FILENO) ? ProgressStyle::terminal : ProgressStyle::lines);
  runner.observe_passes([&progress](const std::string& row, PassTime time) { progress.pass(row, time); });
  runner.register_rows(line.filter);
  Collector collected(&progress);
  benchmark::RunSpecifiedBenchmarks(&collected, kEveryRegisteredRow);
  progress.finish();
  const std::vector<std::vector<RowRepetition>> repetitions = kept_repetitions(runner.passes(), collected.runs());
  const Results results = conclude(plan, repetitions, host, models, cpus);
  const std::vector<RowRun> runs = annotated_runs(plan, std::move(collected.runs()), results);
  add_findings_context(results);
  replay_runs(line, collected, runs, file);
  // The results are whole once the rows have run: the file goes in place before the console's
  // summary, so that a console that fails (a full disk, a reader that quit) loses only itself.
  std::string error;
  const bool committed = !file || file->commit(error);
  if (!committed) say(error);
  print_summary(text, results);
  if (threads) print_scaling(text, results);
  if (!line.explain.empty()) explain_row(text, line.explain, results, runs, repetitions);
  if (!committed) return Outcome(1);
  return Outcome(0, file ? line.out_path : "");
}

Outcome run_matrix(const CommandLine& line, const std::vector<int>& allowed, int cpu) {
  // Google Benchmark would end the run itself, in its own words, as soon as it reports anything.
  if (std::string fault = library_cache_fault(); !fault.empty()) {
    say(fault);
    return Outcome(1);
  }
  std::string error;
  std::unique_ptr<ResultFile> file;
  if (!line.out_path.empty() && !(file = ResultFile::prepare(line.out_path, error))) {
    return Outcome(usage_error(line.out_shown + ": " + error));
  }
  const std::optional<ThreadList> threads = thread_list(line, allowed);
  const RowSelection selection = select_rows(line, threads, cpu);
  if (!selection.refusal.empty()) return Outcome(usage_error(selection.refusal));
  if (threads && !threads->note.empty()) say(threads->note);
  for (const std::string& note : file ? file->notes() : std::vector<std::string>{}) say(note);
  if (!pin_to_cpu(cpu)) {
    say("cannot pin to CPU " + std::to_string(cpu));
    return Outcome(1);
  }
  return measure(line, threads, allowed, cpu, selection.rows, file.get());
}

Outcome run(CommandLine& line) {
  // Short of descriptors, the machine's files would read as missing and the result could not be written.
  if (std::string shortage = descriptor_shortage(kDescriptorsNeeded); !shortage.empty()) {
    say(shortage);
    return Outcome(1);
  }
  int arg_count = static_cast<int>(line.benchmark_args.size());
  benchmark::Initialize(&arg_count, line.benchmark_args.data());
  if (benchmark::ReportUnrecognizedArguments(arg_count, line.benchmark_args.data())) return Outcome(kUsageError);
  const std::vector<int> allowed = allowed_cpus();  // before the pinning narrows them to one
  if (line.cpu) {
    if (std::string refusal = cpu_refusal(*line.cpu, allowed); !refusal.empty()) {
      return Outcome(usage_error("--cpu=" + std::to_string(*line.cpu) + ": " + refusal));
    }
  }
  const int cpu = line.cpu.value_or(current_cpu());
  if (line.list_kernels) return Outcome(list_kernels(line, cpu));
  if (line.list_tests) return Outcome(list_rows(line, allowed));
  return run_matrix(line, allowed, cpu);
}

// No allocation failure ends in the runtime's abort message: a line that says what was asked for.
Outcome run_reporting_memory(CommandLine& line) {
  try {
    return run(line);
  } catch (const AllocationFailure& failure) {
    say("cannot allocate " + std::to_string(failure.bytes()) + " bytes (" + std::to_string(failure.bytes() / kMiB) +
        " MiB) for the buffer the rows run in");
  } catch (const std::bad_alloc&) {
    say("out of memory for the rows' results and Google Benchmark's records of them; fewer rows "
        "(--benchmark_filter) or repetitions need less");
  }
  return Outcome(1);
}

}  // namespace
}  // namespace vorn::bench

int main(int argc, char** argv) {
  using namespace vorn::bench;
  reserve_standard_descriptors();
  end_cleanly_on_signals();
  ParsedCommandLine parsed = parse_command_line({argv, static_cast<std::size_t>(argc)},
                                                {g_benchmark_variables.data(), g_benchmark_variable_count});
  if (!parsed.line) return usage_error(parsed.error);
  if (g_benchmark_variables_left) {
    return usage_error("more than " + std::to_string(kMostBenchmarkVariables) + " BENCHMARK_ variables in the environment");
  }
  CommandLine& line = *parsed.line;
  Outcome outcome;
  if (line.show_version) {
    std::printf("vorn-matrix %s\n", vorn::kVersion);
  } else if (line.show_help) {
    print_vorn_help(stdout);
    benchmark::PrintDefaultHelp();
  } else {
    outcome = run_reporting_memory(line);
    benchmark::Shutdown();
  }
  if (!output_written(outcome.written) && outcome.status == 0) outcome.status = 1;
  return outcome.status;
}

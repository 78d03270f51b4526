// vorn-matrix: every variant of every built kernel on this processor, at four working-set sizes,
// against its bound and against the peers, on Google Benchmark. Run with --help for the flags;
// --short is a quick pass that only proves the matrix runs.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <unistd.h>

#include "bench/bounds.h"
#include "bench/calibrate.h"
#include "bench/kernel_table.h"
#include "dispatch/dispatch.h"
#include "dispatch/features.h"
#include "harness/runner.h"
#include "harness/timer.h"

namespace vorn::bench {
namespace {

constexpr std::size_t kKiB = 1024;
constexpr std::size_t kMiB = 1024 * kKiB;
constexpr std::size_t kL1WorkingSet = 12 * kKiB;   // 3,072 floats: 128 blocks of 24
constexpr std::size_t kL2WorkingSet = 192 * kKiB;  // 49,152 floats: 2,048 blocks of 24
constexpr std::size_t kRunnerWorkingSet = std::size_t{kBufferFloats} * sizeof(float);
constexpr std::size_t kLlcMultiple = 4;
constexpr std::size_t kLargestWorkingSet = 1024 * kMiB;
// Whole 24-float blocks and whole 384-byte calibration steps.
constexpr std::size_t kWorkingSetGranule = 12 * kKiB;
constexpr std::size_t kFallbackLlcBytes = 8 * kMiB;
constexpr std::int32_t kSwizzleFloats = kBufferFloats;  // the swizzle kernel always reads 65,536 elements
constexpr std::string_view kScalarTarget = "scalar";
constexpr std::string_view kLoopsTarget = "loops";
constexpr std::string_view kStdSimdTarget = "stdsimd";
constexpr std::string_view kPeerReference = "avx2";

constexpr std::size_t kSse4Target = 1;
constexpr std::size_t kAvxTarget = 2;
constexpr std::size_t kAvx2Target = 3;

struct WorkingSet {
  std::size_t bytes;
  std::string label;
  bool is_runner;
};

struct Job {
  std::string key;  // kernel/target/size, also the benchmark's name
  std::string kernel, target, size;
  KernelFn fn;
  std::int32_t count;
  double elements;
  double bytes_per_element;
  Bound bound;
  std::string partner_key;
  std::string reference_key;  // peers: the vorn variant of the same task
};

std::vector<float> g_values;
std::array<float, kLaneOffsetFloats> g_lane_offsets{};
std::deque<Job> g_jobs;  // stable addresses for the registered benchmarks
std::map<std::string, std::vector<double>> g_cycles_per_element;

double median(std::vector<double> v) {
  if (v.empty()) return 0.0;
  std::sort(v.begin(), v.end());
  const std::size_t mid = v.size() / 2;
  return v.size() % 2 ? v[mid] : 0.5 * (v[mid - 1] + v[mid]);
}

double median_cycles(const std::string& key) {
  const auto it = g_cycles_per_element.find(key);
  return it == g_cycles_per_element.end() ? 0.0 : median(it->second);
}

std::size_t parse_cache_size(const std::string& text) {
  std::size_t value = std::stoul(text);
  if (text.find('K') != std::string::npos) value *= kKiB;
  if (text.find('M') != std::string::npos) value *= kMiB;
  return value;
}

// The largest cache level that sysfs describes for cpu0.
std::size_t last_level_cache_bytes() {
  std::size_t best_level = 0, best_bytes = 0;
  for (int index = 0;; ++index) {
    const std::string dir = "/sys/devices/system/cpu/cpu0/cache/index" + std::to_string(index) + "/";
    std::ifstream level_file(dir + "level"), size_file(dir + "size");
    std::size_t level = 0;
    std::string size;
    if (!(level_file >> level) || !(size_file >> size)) break;
    if (level >= best_level) {
      best_level = level;
      best_bytes = parse_cache_size(size);
    }
  }
  return best_bytes ? best_bytes : kFallbackLlcBytes;
}

// The largest working set is whole 24-float blocks, so a little under its power of two: it is
// labelled to the nearest MiB.
std::string size_label(std::size_t bytes) {
  if (bytes < kMiB) return std::to_string(bytes / kKiB) + "KiB";
  return std::to_string((bytes + kMiB / 2) / kMiB) + "MiB";
}

std::vector<WorkingSet> working_sets() {
  const std::size_t large =
      std::min(kLlcMultiple * last_level_cache_bytes(), kLargestWorkingSet) / kWorkingSetGranule * kWorkingSetGranule;
  std::vector<WorkingSet> sets;
  for (std::size_t bytes : {kL1WorkingSet, kL2WorkingSet, kRunnerWorkingSet, large}) {
    sets.push_back({bytes, size_label(bytes), bytes == kRunnerWorkingSet});
  }
  return sets;
}

std::string job_key(std::string_view kernel, std::string_view target, const std::string& size) {
  return std::string(kernel) + "/" + std::string(target) + "/" + size;
}

void time_job(benchmark::State& state, const Job& job) {
  // As in the runner: the buffer is filled before the timed calls, not between them; the write
  // kernels' time does not depend on what they overwrite.
  fill_values(g_values.data(), job.count);
  Float3 result{};
  const std::uint64_t start = read_tsc();
  for (auto _ : state) job.fn(g_values.data(), job.count, g_lane_offsets.data(), &result);
  const std::uint64_t cycles = read_tsc() - start;
  benchmark::DoNotOptimize(result);

  const double per_element = static_cast<double>(cycles) / (static_cast<double>(state.iterations()) * job.elements);
  g_cycles_per_element[job.key].push_back(per_element);
  state.counters["cycles_per_element"] = per_element;
  state.counters["bytes_per_cycle"] = job.bytes_per_element / per_element;
  state.counters["bound"] = job.bound.cycles_per_element;
  state.counters["efficiency"] = job.bound.cycles_per_element / per_element;
  if (const double partner = median_cycles(job.partner_key); partner > 0.0) {
    state.counters["speedup"] = partner / per_element;
  }
  if (const double reference = median_cycles(job.reference_key); reference > 0.0) {
    state.counters["vorn_speedup"] = per_element / reference;
  }
  state.SetLabel(std::string(job.bound.limit));
}

void register_job(Job job) {
  const Job& stored = g_jobs.emplace_back(std::move(job));
  benchmark::RegisterBenchmark(stored.key.c_str(), [&stored](benchmark::State& state) { time_job(state, stored); })
      ->Unit(benchmark::kMicrosecond);
}

BoundInputs bound_inputs(const Calibration& c, const WorkingSet& set, Stream stream, double add_latency, bool wide) {
  const SizeBandwidth& b = c.at(set.bytes);
  const Bandwidth& bw = wide ? b.wide : b.narrow;
  return {add_latency, stream == Stream::read ? bw.read : bw.write};
}

std::int32_t floats_of(const WorkingSet& set) { return static_cast<std::int32_t>(set.bytes / sizeof(float)); }

double elements_of(std::string_view element, std::int32_t floats) {
  return element == kVector3 ? static_cast<double>(floats / 3) : static_cast<double>(floats);
}

const ScalarRow* scalar_row(std::string_view name) {
  for (const ScalarRow& row : kScalarRows) {
    if (row.name == name) return &row;
  }
  return nullptr;
}

std::string partner_key(const KernelRow& row, std::string_view target, const std::string& size) {
  if (row.partner.empty()) return "";
  return job_key(row.partner, scalar_row(row.partner) ? kScalarTarget : target, size);
}

void register_scalar_rows(const Calibration& c, const std::vector<WorkingSet>& sets) {
  for (const ScalarRow& row : kScalarRows) {
    for (const WorkingSet& set : sets) {
      const std::int32_t floats = floats_of(set);
      const BoundInputs in = bound_inputs(c, set, Stream::read, c.scalar_add_latency, false);
      register_job({job_key(row.name, kScalarTarget, set.label), std::string(row.name), std::string(kScalarTarget),
                    set.label, row.fn, floats, elements_of(row.element, floats), row.bytes_per_element,
                    bound_of(row.counts, row.bytes_per_element, in, c), "", ""});
    }
  }
}

Job kernel_job(const KernelRow& row, std::size_t target, const WorkingSet& set, const Calibration& c) {
  const TargetInfo& info = kTargets[target];
  const std::int32_t floats = row.runner_size_only ? kSwizzleFloats : floats_of(set);
  const double latency = info.lanes == 8 ? c.wide_add_latency : c.vector_add_latency;
  const BoundInputs in = bound_inputs(c, set, row.stream, latency, info.wide_memory);
  return {job_key(row.name, info.name, set.label), std::string(row.name), std::string(info.name), set.label,
          row.variants[target], floats, elements_of(row.element, floats), row.bytes_per_element,
          bound_of(row.counts[target], row.bytes_per_element, in, c), partner_key(row, info.name, set.label), ""};
}

void register_kernel_rows(const Calibration& c, const std::vector<WorkingSet>& sets, TargetLevel level) {
  for (const KernelRow& row : kKernelRows) {
    for (std::size_t target = 0; target < kTargets.size(); ++target) {
      if (level < kTargets[target].minimum_level) continue;
      for (const WorkingSet& set : sets) {
        if (row.runner_size_only && !set.is_runner) continue;
        register_job(kernel_job(row, target, set, c));
      }
    }
  }
}

const KernelRow& kernel_row(std::string_view name) {
  for (const KernelRow& row : kKernelRows) {
    if (row.name == name) return row;
  }
  std::abort();  // every peer names a row of kKernelRows
}

void register_peer_rows(const Calibration& c, const std::vector<WorkingSet>& sets) {
  for (const PeerRow& peer : kPeerRows) {
    const KernelRow& row = kernel_row(peer.kernel);
    for (const WorkingSet& set : sets) {
      for (auto [target, fn] : {std::pair{kLoopsTarget, peer.loops}, std::pair{kStdSimdTarget, peer.stdsimd}}) {
        // Same task and width as the AVX2 variant, hence the same bound.
        Job job = kernel_job(row, kAvx2Target, set, c);
        job.key = job_key(row.name, target, set.label);
        job.target = std::string(target);
        job.fn = fn;
        job.partner_key = partner_key(row, target, set.label);
        job.reference_key = job_key(row.name, kPeerReference, set.label);
        register_job(std::move(job));
      }
    }
  }
}

void print_calibration(const Calibration& c) {
  std::printf("Calibration (time-stamp counter cycles):\n");
  std::printf("  add latency: scalar %.3f, 128-bit %.3f, 256-bit %.3f\n", c.scalar_add_latency, c.vector_add_latency,
              c.wide_add_latency);
  std::printf("  per operation: vgatherdps %.3f, scalar load %.3f, scalar store %.3f, shuffle %.3f, lane move %.3f, "
              "blend %.3f\n",
              c.gather_cycles, c.scalar_load_cycles, c.scalar_store_cycles, c.shuffle_cycles, c.lane_move_cycles,
              c.blend_cycles);
  for (const SizeBandwidth& b : c.bandwidth) {
    std::printf("  bandwidth %-8s bytes/cycle: read %.2f (16 B) %.2f (32 B), write %.2f (16 B) %.2f (32 B)\n",
                size_label(b.bytes).c_str(), b.narrow.read, b.wide.read, b.narrow.write, b.wide.write);
  }
  std::fflush(stdout);
}

void add_calibration_context(const Calibration& c) {
  benchmark::AddCustomContext("calibration_scalar_add_latency", std::to_string(c.scalar_add_latency));
  benchmark::AddCustomContext("calibration_vector_add_latency", std::to_string(c.vector_add_latency));
  benchmark::AddCustomContext("calibration_wide_add_latency", std::to_string(c.wide_add_latency));
  benchmark::AddCustomContext("calibration_gather_cycles", std::to_string(c.gather_cycles));
  benchmark::AddCustomContext("calibration_scalar_load_cycles", std::to_string(c.scalar_load_cycles));
  benchmark::AddCustomContext("calibration_scalar_store_cycles", std::to_string(c.scalar_store_cycles));
  benchmark::AddCustomContext("calibration_shuffle_cycles", std::to_string(c.shuffle_cycles));
  benchmark::AddCustomContext("calibration_lane_move_cycles", std::to_string(c.lane_move_cycles));
  benchmark::AddCustomContext("calibration_blend_cycles", std::to_string(c.blend_cycles));
}

// "AMD EPYC (family 25, model 1)": the model name, family and model of the first processor.
std::string processor_name() {
  std::ifstream cpuinfo("/proc/cpuinfo");
  std::map<std::string, std::string> fields;
  for (std::string line; std::getline(cpuinfo, line) && !line.empty();) {
    const std::size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string key = line.substr(0, colon);
    key.erase(key.find_last_not_of(" \t") + 1);
    fields[key] = colon + 2 <= line.size() ? line.substr(colon + 2) : "";
  }
  if (fields["model name"].empty()) return "an unnamed processor";
  return fields["model name"] + " (family " + fields["cpu family"] + ", model " + fields["model"] + ")";
}

void add_machine_context(vorn::TargetLevel level) {
  benchmark::AddCustomContext("processor", processor_name());
  benchmark::AddCustomContext("target_level", vorn::target_level_name(level));
}

// Google Benchmark's console table, then one compact line per job from the medians.
class MatrixReporter : public benchmark::ConsoleReporter {
 public:
  explicit MatrixReporter(OutputOptions options) : ConsoleReporter(options) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.error_occurred) continue;
      const std::string& name = run.run_name.function_name;
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
        medians_[name] = run.counters.at("cycles_per_element").value;
      } else if (run.run_type == Run::RT_Iteration) {
        samples_[name].push_back(run.counters.at("cycles_per_element").value);
      }
    }
  }

  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\n%-18s %-8s %-8s %11s %9s %6s %-12s %8s %8s\n", "kernel", "target", "size", "cycles/el", "bound",
                "eff", "limit", "speedup", "vorn_x");
    for (const Job& job : g_jobs) {
      const double measured = cycles(job.key);
      if (measured <= 0.0) continue;
      std::printf("%-18s %-8s %-8s %11.4f %9.4f %6.2f %-12.*s %8s %8s\n", job.kernel.c_str(), job.target.c_str(),
                  job.size.c_str(), measured, job.bound.cycles_per_element, job.bound.cycles_per_element / measured,
                  static_cast<int>(job.bound.limit.size()), job.bound.limit.data(),
                  ratio(cycles(job.partner_key), measured).c_str(), ratio(measured, cycles(job.reference_key)).c_str());
    }
    std::fflush(stdout);
  }

 private:
  double cycles(const std::string& key) const {
    if (key.empty()) return 0.0;
    if (const auto it = medians_.find(key); it != medians_.end()) return it->second;
    const auto it = samples_.find(key);
    return it == samples_.end() ? 0.0 : median(it->second);
  }

  static std::string ratio(double numerator, double denominator) {
    if (numerator <= 0.0 || denominator <= 0.0) return "-";
    char text[32];
    std::snprintf(text, sizeof text, "%.2fx", numerator / denominator);
    return text;
  }

  std::map<std::string, double> medians_;
  std::map<std::string, std::vector<double>> samples_;
};

// Defaults first, so that the user's own flags, parsed later, win.
std::vector<char*> benchmark_arguments(int argc, char** argv) {
  static std::string repetitions = "--benchmark_repetitions=5";
  static std::string aggregates = "--benchmark_report_aggregates_only=true";
  static std::string min_time = "--benchmark_min_time=0.1";
  // Repetitions of all rows in random order: the clock and the L3 bandwidth drift over a run,
  // and rows timed one after another would carry that drift into their ratios.
  static std::string interleaving = "--benchmark_enable_random_interleaving=true";
  static std::string short_min_time = "--benchmark_min_time=0.01";
  static std::string short_repetitions = "--benchmark_repetitions=1";
  std::vector<char*> args = {argv[0], repetitions.data(), aggregates.data(), min_time.data(),
                             interleaving.data()};
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--short") {
      args.push_back(short_min_time.data());
      args.push_back(short_repetitions.data());
    } else {
      args.push_back(argv[i]);
    }
  }
  return args;
}

// The reporter is ours, so Google Benchmark's own colour choice does not reach it: colour only
// on a terminal unless --benchmark_color says otherwise, so that saved tables stay plain text.
benchmark::ConsoleReporter::OutputOptions console_options(int argc, char** argv) {
  constexpr std::string_view kColorFlag = "--benchmark_color=";
  bool colour = isatty(fileno(stdout));
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (!arg.starts_with(kColorFlag)) continue;
    const std::string_view value = arg.substr(kColorFlag.size());
    if (value != "auto") colour = !(value == "false" || value == "no" || value == "0" || value == "never");
  }
  return colour ? benchmark::ConsoleReporter::OO_ColorTabular : benchmark::ConsoleReporter::OO_Tabular;
}

}  // namespace
}  // namespace vorn::bench

int main(int argc, char** argv) {
  using namespace vorn::bench;
  std::vector<char*> args = benchmark_arguments(argc, argv);
  int arg_count = static_cast<int>(args.size());
  benchmark::Initialize(&arg_count, args.data());
  if (benchmark::ReportUnrecognizedArguments(arg_count, args.data())) return 1;

  const vorn::TargetLevel level = vorn::detect_target_level();
  const std::vector<WorkingSet> sets = working_sets();
  std::size_t largest = 0;
  std::vector<std::size_t> bytes;
  for (const WorkingSet& set : sets) {
    bytes.push_back(set.bytes);
    largest = std::max(largest, set.bytes);
  }
  g_values.assign(std::max<std::size_t>(largest, kRunnerWorkingSet) / sizeof(float) + kCalibrationSlackBytes / sizeof(float), 0.0f);

  const bool has_sse4 = level >= kTargets[kSse4Target].minimum_level;
  const bool has_avx = level >= kTargets[kAvxTarget].minimum_level;
  const bool has_avx2 = level >= kTargets[kAvx2Target].minimum_level;
  const Calibration calibration = calibrate(bytes, g_values, has_sse4, has_avx, has_avx2);
  print_calibration(calibration);
  add_calibration_context(calibration);
  add_machine_context(level);

  register_scalar_rows(calibration, sets);
  register_kernel_rows(calibration, sets, level);
  if (has_avx2) register_peer_rows(calibration, sets);

  MatrixReporter reporter(console_options(argc, argv));
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}

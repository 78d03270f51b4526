#include "bench/reporter.h"

#include <cstdio>
#include <utility>

#include "dispatch/features.h"

namespace vorn::bench {
namespace {

constexpr std::size_t kKiB = 1024;

std::string ratio_text(double ratio) {
  if (ratio <= 0.0) return "-";
  char text[32];
  std::snprintf(text, sizeof text, "%.2fx", ratio);
  return text;
}

std::string number_text(double value, const char* format) {
  if (value <= 0.0) return "-";
  char text[32];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

std::string number(double value) { return std::to_string(value); }

std::string size_key(std::size_t bytes) { return std::to_string(bytes / kKiB) + "KiB"; }

}  // namespace

DeferredReporter::DeferredReporter(std::unique_ptr<benchmark::BenchmarkReporter> inner, Finish finish)
    : inner_(std::move(inner)), finish_(std::move(finish)) {}

bool DeferredReporter::ReportContext(const Context& context) {
  inner_->SetOutputStream(&GetOutputStream());
  inner_->SetErrorStream(&GetErrorStream());
  return inner_->ReportContext(context);
}

void DeferredReporter::ReportRuns(const std::vector<Run>& runs) { runs_.insert(runs_.end(), runs.begin(), runs.end()); }

void DeferredReporter::Finalize() {
  finish_(runs_);
  if (!runs_.empty()) inner_->ReportRuns(runs_);
  inner_->Finalize();
}

std::unique_ptr<benchmark::BenchmarkReporter> reporter_for_format(const std::string& format) {
  if (format == "console") return std::make_unique<benchmark::ConsoleReporter>(benchmark::ConsoleReporter::OO_Tabular);
  return std::make_unique<benchmark::JSONReporter>();
}

void print_calibration(const Calibration& c) {
  std::printf("Calibration (core cycles; one core cycle is %.3f time-stamp counter cycles at its fastest):\n",
              c.tsc_per_core_cycle);
  for (const QuantitySpec& spec : quantity_specs()) {
    const double cycles = c[spec.quantity];
    if (cycles > 0.0) std::printf("  %-20s %7.3f  (%.*s)\n", spec.name.data(), cycles, static_cast<int>(spec.loop.size()), spec.loop.data());
  }
  for (const SizeBandwidth& b : c.bandwidth) {
    std::printf("  bandwidth %-7s bytes/core cycle: read %.2f (16 B) %.2f (32 B), write %.2f (16 B) %.2f (32 B)\n",
                size_key(b.bytes).c_str(), b.narrow.read, b.wide.read, b.narrow.write, b.wide.write);
  }
  std::printf("  every throughput and bandwidth that a bound uses is probed again next to every repetition\n");
  std::fflush(stdout);
}

void add_context(const Matrix& matrix) {
  const Calibration& c = matrix.calibration();
  benchmark::AddCustomContext("processor", processor_name());
  benchmark::AddCustomContext("target_level", target_level_name(matrix.level()));
  benchmark::AddCustomContext("cpu", std::to_string(matrix.options().cpu));
  benchmark::AddCustomContext("buffer_offset_bytes", std::to_string(matrix.options().offset_bytes));
  benchmark::AddCustomContext("calibration_unit", "core cycles");
  benchmark::AddCustomContext("calibration_tsc_per_core_cycle", number(c.tsc_per_core_cycle));
  for (const QuantitySpec& spec : quantity_specs()) {
    benchmark::AddCustomContext("calibration_" + std::string(spec.name), number(c[spec.quantity]));
  }
  for (const SizeBandwidth& b : c.bandwidth) {
    const std::string prefix = "calibration_bandwidth_" + size_key(b.bytes) + "_";
    benchmark::AddCustomContext(prefix + "read_16", number(b.narrow.read));
    benchmark::AddCustomContext(prefix + "read_32", number(b.wide.read));
    benchmark::AddCustomContext(prefix + "write_16", number(b.narrow.write));
    benchmark::AddCustomContext(prefix + "write_32", number(b.wide.write));
  }
}

void print_summary(const Matrix& matrix) {
  std::printf("\n%-18s %-8s %-7s %9s %9s %9s %6s %-20s %8s %8s\n", "kernel", "target", "size", "tsc/el", "core/el",
              "bound", "eff", "limit", "speedup", "vorn_x");
  double repetitions = 0.0, unstable = 0.0, retries = 0.0;
  for (const RowResult& row : matrix.results()) {
    const Job& job = *row.job;
    std::printf("%-18s %-8s %-7s %9.4f %9.4f %9s %6s %-20s %8s %8s\n", job.kernel.c_str(), job.target.c_str(),
                job.size.c_str(), row.cycles_per_element, row.core_cycles_per_element,
                number_text(row.bound, "%.4f").c_str(), number_text(row.efficiency, "%.2f").c_str(), row.limit.c_str(),
                ratio_text(row.speedup).c_str(), ratio_text(row.vorn_speedup).c_str());
    repetitions += row.repetitions;
    unstable += row.unstable;
    retries += row.retries;
  }
  std::printf("\n%.0f of %.0f repetitions unstable (after %.0f retries, their probes still disagreed or their "
              "chunks ran unevenly); ratios are of median core cycles; \"(loose)\": see bench/BOUNDS.md\n",
              unstable, repetitions, retries);
  std::fflush(stdout);
}

}  // namespace vorn::bench

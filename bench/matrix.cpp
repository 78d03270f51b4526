#include "bench/matrix.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <new>

#include "bench/progress.h"

namespace vorn::bench {
namespace {

constexpr std::size_t kKiB = 1024;
constexpr std::size_t kMiB = 1024 * kKiB;
constexpr std::size_t kL1WorkingSet = 12 * kKiB;   // 3,072 floats: 128 blocks of 24
constexpr std::size_t kL2WorkingSet = 192 * kKiB;  // 49,152 floats: 2,048 blocks of 24
constexpr std::size_t kRunnerWorkingSet = std::size_t{kBufferFloats} * sizeof(float);
constexpr std::size_t kLlcMultiple = 4;
constexpr std::size_t kLargestWorkingSet = 1024 * kMiB;
// Whole 24-float blocks and whole calibration stream steps.
constexpr std::size_t kWorkingSetGranule = 12 * kKiB;
static_assert(kWorkingSetGranule % kStreamStepBytes == 0);
constexpr std::size_t kWideAccessBytes = 32;
constexpr std::int32_t kSwizzleFloats = kElementFloats * kSwizzleElements;  // whatever its count says
constexpr std::string_view kScalarTarget = "scalar";
constexpr std::string_view kLoopsTarget = "loops";
constexpr std::string_view kStdSimdTarget = "stdsimd";
constexpr Target kPeerReference = Target::avx2;
constexpr std::string_view kNoBound = "no bound";
// A chunk of a repetition: about 65,536 elements, some tens of microseconds, like a probe.
constexpr double kChunkElements = 65536.0;

std::string job_key(std::string_view kernel, std::string_view target, const std::string& size) {
  return std::string(kernel) + "/" + std::string(target) + "/" + size;
}

// The largest working set is whole 24-float blocks, so a little under its power of two: it is
// labelled to the nearest MiB.
std::string size_label(std::size_t bytes) {
  if (bytes < kMiB) return std::to_string(bytes / kKiB) + "KiB";
  return std::to_string((bytes + kMiB / 2) / kMiB) + "MiB";
}

std::vector<WorkingSet> working_sets(const CacheSizes& caches) {
  const std::size_t large = std::min(kLlcMultiple * caches.last_level_bytes, kLargestWorkingSet) /
                            kWorkingSetGranule * kWorkingSetGranule;
  std::vector<WorkingSet> sets;
  for (std::size_t bytes : {kL1WorkingSet, kL2WorkingSet, kRunnerWorkingSet, large}) {
    sets.push_back({bytes, size_label(bytes), bytes == kRunnerWorkingSet, bytes > caches.l2_bytes});
  }
  return sets;
}

double elements_of(std::string_view element, std::int32_t floats) {
  return element == kVector3 ? static_cast<double>(floats / 3) : static_cast<double>(floats);
}

const ScalarRow* scalar_row(std::string_view name) {
  for (const ScalarRow& row : kScalarRows) {
    if (row.name == name) return &row;
  }
  return nullptr;
}

const KernelRow& kernel_row(KernelFn EntryForms::*kernel) {
  for (const KernelRow& row : kKernelRows) {
    if (row.entry_form == kernel) return row;
  }
  std::abort();  // every peer names a row of kKernelRows
}

std::string partner_key(std::string_view partner, std::string_view target, const std::string& size) {
  if (partner.empty()) return "";
  return job_key(partner, scalar_row(partner) ? kScalarTarget : target, size);
}

double relative_spread(double a, double b) {
  if (a <= 0.0 || b <= 0.0) return 0.0;
  return std::abs(a - b) / std::min(a, b);
}

// The calibration's streams load whole aligned vectors: they start on the line that holds the
// buffers' start, which lies inside the buffer whatever the offset.
char* stream_start(float* values) {
  const auto address = reinterpret_cast<std::uintptr_t>(values);
  return reinterpret_cast<char*>(address / kBufferAlignment * kBufferAlignment);
}

double counter(const benchmark::BenchmarkReporter::Run& run, const std::string& name) {
  const auto it = run.counters.find(name);
  return it == run.counters.end() ? 0.0 : it->second.value;
}

}  // namespace

double median(std::vector<double> v) {
  if (v.empty()) return 0.0;
  std::sort(v.begin(), v.end());
  const std::size_t mid = v.size() / 2;
  return v.size() % 2 ? v[mid] : 0.5 * (v[mid - 1] + v[mid]);
}

double ratio(double numerator, double denominator) {
  return numerator > 0.0 && denominator > 0.0 ? numerator / denominator : 0.0;
}

RunIndex::RunIndex(const std::vector<Run>& runs) {
  for (const Run& run : runs) {
    if (run.error_occurred) continue;
    const std::string& name = run.run_name.function_name;
    if (run.run_type == Run::RT_Iteration) samples_[name].push_back(&run);
    if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") medians_[name] = &run;
    if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "mean") means_[name] = &run;
  }
}

double RunIndex::median_of(const std::string& key, const std::string& name) const {
  if (const auto it = medians_.find(key); it != medians_.end()) return counter(*it->second, name);
  std::vector<double> values;
  if (const auto it = samples_.find(key); it != samples_.end()) {
    for (const Run* run : it->second) values.push_back(counter(*run, name));
  }
  return median(values);
}

double RunIndex::total_of(const std::string& key, const std::string& name) const {
  if (const auto it = means_.find(key); it != means_.end()) {
    return std::round(counter(*it->second, name) * static_cast<double>(it->second->repetitions));
  }
  double total = 0.0;
  if (const auto it = samples_.find(key); it != samples_.end()) {
    for (const Run* run : it->second) total += counter(*run, name);
  }
  return total;
}

double RunIndex::repetitions(const std::string& key) const {
  if (const auto it = means_.find(key); it != means_.end()) return static_cast<double>(it->second->repetitions);
  const auto it = samples_.find(key);
  return it == samples_.end() ? 0.0 : static_cast<double>(it->second.size());
}

const RunIndex::Run* RunIndex::any(const std::string& key) const {
  if (const auto it = means_.find(key); it != means_.end()) return it->second;
  if (const auto it = medians_.find(key); it != medians_.end()) return it->second;
  const auto it = samples_.find(key);
  return it == samples_.end() || it->second.empty() ? nullptr : it->second.front();
}

const std::string& RunIndex::label(const std::string& key) const {
  static const std::string kNone;
  // Google Benchmark gives an aggregate a label only where all its repetitions agree; the label
  // most repetitions carry names the row's usual limit.
  std::map<std::string, int> votes;
  const std::string* most = nullptr;
  if (const auto it = samples_.find(key); it != samples_.end()) {
    for (const Run* run : it->second) {
      const int count = ++votes[run->report_label];
      if (!most || count > votes[*most]) most = &run->report_label;
    }
  }
  if (most) return *most;
  const Run* run = any(key);
  return run ? run->report_label : kNone;
}

void Matrix::FreeDeleter::operator()(void* p) const { std::free(p); }

char* first_touched_buffer(std::size_t bytes) {
  char* buffer = static_cast<char*>(std::aligned_alloc(kBufferAlignment, bytes));
  if (!buffer) throw AllocationFailure(bytes);
  std::fill(buffer, buffer + bytes, char{0});  // first touch: its pages go to the calling thread's node
  return buffer;
}

ChunkTimer::ChunkTimer(const Job& job, std::int64_t calls)
    : calls_per_chunk_(std::max<std::int64_t>(1, static_cast<std::int64_t>(kChunkElements / job.elements))) {
  elements_per_chunk_ = static_cast<double>(calls_per_chunk_) * job.elements;
  chunks_.reserve(static_cast<std::size_t>(calls / calls_per_chunk_ + 1));
}

double ChunkTimer::percentile_per_element(double fraction) const {
  if (chunks_.empty()) return 0.0;
  std::vector<std::uint64_t> sorted = chunks_;
  const auto at = sorted.begin() + static_cast<std::ptrdiff_t>(fraction * static_cast<double>(sorted.size() - 1));
  std::nth_element(sorted.begin(), at, sorted.end());
  return static_cast<double>(*at) / elements_per_chunk_;
}

void call_kernel(const Job& job, const Workspace& ws, std::int64_t calls, ChunkTimer& timer) {
  for (std::int64_t call = 0; call < calls; ++call) {
    job.fn(ws.values, job.count, ws.lane_offsets, ws.result);
    timer.after_call();
  }
}

ProbeRequest probe_request(const Job& job, const Workspace& ws) {
  ProbeRequest request;
  request.clock = job.clock;
  if (!job.has_bound) return request;
  request.quantities = quantities_used(job.counts);
  request.stream_bytes = job.working_set_bytes;
  request.access = job.access;
  request.wide = job.wide;
  request.start = stream_start(ws.values);
  return request;
}

Repetition judge(const Job& job, const Probe& before, const Probe& after, double tsc_cycles_per_element) {
  Repetition r;
  r.tsc_cycles_per_element = tsc_cycles_per_element;
  r.before = before;
  r.after = after;
  r.probe_spread = std::max(relative_spread(before.tsc_per_core_cycle, after.tsc_per_core_cycle),
                            relative_spread(before.bytes_per_cycle, after.bytes_per_cycle));
  // The fastest state seen at either end, so that the bound stays a lower bound.
  r.tsc_per_core_cycle = std::min(before.tsc_per_core_cycle, after.tsc_per_core_cycle);
  BoundInputs in{job.add_latency, std::max(before.bytes_per_cycle, after.bytes_per_cycle), {}};
  for (std::size_t q = 0; q < kQuantityCount; ++q) {
    r.probe_spread = std::max(r.probe_spread, relative_spread(before.cycles[q], after.cycles[q]));
    in.cycles[q] = std::min(before.cycles[q], after.cycles[q]);
  }
  r.stable = r.probe_spread <= kProbeTolerance;
  if (job.has_bound) r.bound = bound_of(job.counts, job.bytes_per_element, in);
  return r;
}

Matrix::Matrix(const MatrixOptions& options, TargetLevel level)
    : options_(options), level_(level), sets_(working_sets(cache_sizes(options.cpu))) {
  std::size_t largest = kRunnerWorkingSet;
  std::vector<std::size_t> per_core_sets;  // the others' bandwidth is only ever probed
  for (const WorkingSet& set : sets_) {
    largest = std::max(largest, set.bytes);
    if (!set.beyond_l2) per_core_sets.push_back(set.bytes);
  }
  buffer_bytes_ = (largest + options.offset_bytes + kBufferAlignment) / kBufferAlignment * kBufferAlignment;
  buffer_.reset(first_touched_buffer(buffer_bytes_));
  values_ = reinterpret_cast<float*>(buffer_.get() + options.offset_bytes);
  if (options.calibrate) calibration_ = calibrate(level, per_core_sets, stream_start(values_));
  if (!options.model_table.empty()) models_ = ModelTable::load(options.model_table, model_source_);
  if (models_) model_source_ = bench::model_source(*models_);
  if (models_ && models_->about("cpu") == kNoModelCpu) models_.reset();

  add_scalar_jobs();
  add_kernel_jobs();
  if (level >= target_info(kPeerReference).lowest_level) add_peer_jobs();
}

Job Matrix::base_job(std::string_view kernel, std::string_view target, const WorkingSet& set, KernelFn fn,
                     std::int32_t floats, std::string_view element, double bytes_per_element) const {
  Job job;
  job.key = job_key(kernel, target, set.label);
  job.kernel = std::string(kernel);
  job.target = std::string(target);
  job.size = set.label;
  job.fn = fn;
  job.count = floats;
  job.elements = elements_of(element, floats);
  job.bytes_per_element = bytes_per_element;
  job.working_set_bytes = static_cast<std::size_t>(floats) * sizeof(float) / kStreamStepBytes * kStreamStepBytes;
  job.has_bound = true;
  job.counts = {};
  job.access = Access::read;
  job.wide = false;
  job.add_latency = 0.0;
  job.clock = calibration_.clock;
  return job;
}

void Matrix::add_scalar_jobs() {
  for (const ScalarRow& row : kScalarRows) {
    for (const WorkingSet& set : sets_) {
      const auto floats = static_cast<std::int32_t>(set.bytes / sizeof(float));
      Job job = base_job(row.name, kScalarTarget, set, row.fn, floats, row.element, row.bytes_per_element);
      job.counts = row.counts;
      job.add_latency = calibration_[Quantity::scalar_add];
      jobs_.push_back(std::move(job));
    }
  }
}

Job Matrix::kernel_job(const KernelRow& row, Target target, const WorkingSet& set) const {
  const TargetInfo& info = target_info(target);
  const std::int32_t floats = row.runner_size_only ? kSwizzleFloats : static_cast<std::int32_t>(set.bytes / sizeof(float));
  Job job = base_job(row.name(), info.name, set, row.variant(target), floats, row.element, row.bytes_per_element);
  job.counts = row.counts_on(target);
  job.access = row.stream == Stream::read ? Access::read : Access::write;
  job.wide = wide_memory(target);
  job.add_latency = calibration_[info.lanes == 8 ? Quantity::wide_add : Quantity::vector_add];
  job.partner_key = partner_key(row.partner, info.name, set.label);
  job.entry_form = "vorn::" + std::string(info.name) + "::" + std::string(row.name());
  return job;
}

void Matrix::add_kernel_jobs() {
  for (const KernelRow& row : kKernelRows) {
    for (const TargetInfo& target : kTargets) {
      if (level_ < target.lowest_level) continue;
      for (const WorkingSet& set : sets_) {
        if (row.runner_size_only && !set.is_runner) continue;
        jobs_.push_back(kernel_job(row, target.target, set));
      }
    }
  }
}

void Matrix::add_peer_jobs() {
  for (const PeerRow& peer : kPeerRows) {
    const KernelRow& row = kernel_row(peer.kernel);
    for (const WorkingSet& set : sets_) {
      for (auto [target, fn] : {std::pair{kLoopsTarget, peer.loops}, std::pair{kStdSimdTarget, peer.stdsimd}}) {
        // The compiler chose a peer's instructions; no counts describe them, so no bound.
        Job job = kernel_job(row, kPeerReference, set);
        job.key = job_key(row.name(), target, set.label);
        job.target = std::string(target);
        job.fn = fn;
        job.has_bound = false;
        job.entry_form.clear();
        job.partner_key = partner_key(row.partner, target, set.label);
        job.reference_key = job_key(row.name(), target_name(kPeerReference), set.label);
        jobs_.push_back(std::move(job));
      }
    }
  }
}

void Matrix::register_benchmarks() {
  for (const Job& job : jobs_) {
    benchmark::RegisterBenchmark(job.key.c_str(), [this, &job](benchmark::State& state) { run_row(state, job); });
  }
}

void Matrix::run_row(benchmark::State& state, const Job& job) {
  // As in the runner: the buffer is filled before the timed calls, not between them; the write
  // kernels' time does not depend on what they overwrite.
  fill_values(values_, job.count);
  const Workspace ws{values_, lane_offsets_.data(), &result_};
  const std::int64_t calls = state.max_iterations;
  const Repetition r = time_repetition(job, ws, level_, calls, benchmark_calls(state, job.key, job, ws, observe_pass_));
  benchmark::DoNotOptimize(result_);
  set_processed(state, job, 1);

  const double core_cycles = r.tsc_cycles_per_element / r.tsc_per_core_cycle;
  state.counters["cycles_per_element"] = r.tsc_cycles_per_element;
  state.counters["core_cycles_per_element"] = core_cycles;
  state.counters["bytes_per_cycle"] = job.bytes_per_element / r.tsc_cycles_per_element;
  state.counters["tsc_per_core_cycle"] = r.tsc_per_core_cycle;
  state.counters["probe_spread"] = r.probe_spread;
  state.counters["chunk_spread"] = r.chunk_spread;
  state.counters["attempts"] = r.attempts;
  state.counters["unstable"] = r.stable ? 0.0 : 1.0;
  for (const QuantitySpec& info : quantity_specs()) {
    const auto q = static_cast<std::size_t>(info.quantity);
    if (r.before.cycles[q] > 0.0) state.counters["probed_" + std::string(info.name)] = std::min(r.before.cycles[q], r.after.cycles[q]);
  }
  if (r.before.bytes_per_cycle > 0.0) {
    state.counters["probed_bytes_per_cycle"] = std::max(r.before.bytes_per_cycle, r.after.bytes_per_cycle);
  }
  if (!job.has_bound) {
    state.SetLabel(std::string(kNoBound));
    return;
  }
  state.counters["core_bound"] = r.bound.cycles_per_element;
  state.counters["bound"] = r.bound.cycles_per_element * r.tsc_per_core_cycle;
  state.counters["efficiency"] = r.bound.cycles_per_element / core_cycles;
  state.SetLabel(r.bound.label());
}

void Matrix::conclude(const std::vector<benchmark::BenchmarkReporter::Run>& runs) {
  if (concluded_) return;
  concluded_ = true;
  const RunIndex index(runs);
  for (const Job& job : jobs_) {
    if (!index.has(job.key)) continue;
    RowResult row;
    row.job = &job;
    row.cycles_per_element = index.median_of(job.key, "cycles_per_element");
    row.core_cycles_per_element = index.median_of(job.key, "core_cycles_per_element");
    row.bound = index.median_of(job.key, "bound");
    row.core_bound = index.median_of(job.key, "core_bound");
    row.efficiency = index.median_of(job.key, "efficiency");
    row.repetitions = index.repetitions(job.key);
    row.unstable = index.total_of(job.key, "unstable");
    row.retries = index.total_of(job.key, "attempts") - row.repetitions;
    row.limit = index.label(job.key);
    row.model = model_cell_of(row, row.core_bound);
    result_index_[job.key] = results_.size();
    results_.push_back(row);
  }
  auto core_cycles = [&](const std::string& key) {
    const auto it = result_index_.find(key);
    return it == result_index_.end() ? 0.0 : results_[it->second].core_cycles_per_element;
  };
  for (RowResult& row : results_) {
    row.speedup = ratio(core_cycles(row.job->partner_key), row.core_cycles_per_element);
    row.vorn_speedup = ratio(row.core_cycles_per_element, core_cycles(row.job->reference_key));
  }
}

void Matrix::annotate(std::vector<benchmark::BenchmarkReporter::Run>& runs) const {
  using Run = benchmark::BenchmarkReporter::Run;
  for (Run& run : runs) {
    // A ratio of medians belongs to the repetitions and to the median, not to the spread.
    if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "median") continue;
    const auto it = result_index_.find(run.run_name.function_name);
    if (it == result_index_.end()) continue;
    const RowResult& row = results_[it->second];
    if (row.speedup > 0.0) run.counters["speedup"] = row.speedup;
    if (row.vorn_speedup > 0.0) run.counters["vorn_speedup"] = row.vorn_speedup;
    if (row.model.status == ModelStatus::current) {
      run.counters["model"] = row.model.cycles_per_element;
      run.counters["measured_over_model"] = row.model.measured_over_model;
    }
  }
}

ModelCell Matrix::model_cell_of(const RowResult& row, double bound_core_cycles) const {
  if (!models_ || row.job->entry_form.empty()) return {};
  const ModelRow* predicted = models_->find(row.job->entry_form);
  RowContext context;
  // The model assumes every access hits L1: a bandwidth bound above it explains a slower row.
  context.bandwidth_bound = row.limit.starts_with("bandwidth") && predicted &&
                            bound_core_cycles > predicted->cycles_per_element;
  context.lines_split = reinterpret_cast<std::uintptr_t>(values_) % kWideAccessBytes != 0;
  context.beyond_l1 = row.job->working_set_bytes > kL1WorkingSet;
  return model_cell(*models_, row.job->entry_form, code_of(row.job->fn), row.core_cycles_per_element, context);
}

}  // namespace vorn::bench

/*
 * Times kernel rows under Google Benchmark and explains how far each falls short of its bound. The
 * constructor allocates one aligned buffer, calibrates on it if asked, loads the model table and
 * builds the jobs. Each registered benchmark then runs one job over that buffer, turns the
 * repetition into counters and keeps the job's probe figures in a map shared across repetitions.
 * Once the runs are in, conclude() builds the results in passes, because ratios and shortfalls
 * look up other rows' results. annotate() and the lookups read what conclude() stored, so before
 * it they find nothing.
 */
#include "bench/matrix.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <new>

#include "bench/progress.h"

namespace vorn::bench {
namespace {

// Stands in for the L1 size in the beyond_l1 tests when the machine reports that size as 0.
constexpr std::size_t kL1WorkingSet = kSmallestWorkingSet;
constexpr std::size_t kRunnerWorkingSet = std::size_t{kBufferFloats} * sizeof(float);
// A working set made of whole granules is thereby also a whole number of stream steps, with no
// partial step at its end.
static_assert(kWorkingSetGranule % kStreamStepBytes == 0);
constexpr std::size_t kWideAccessBytes = 32;

// The calibration's streams load whole aligned vectors: they start on the line that holds the
// buffers' start, which lies inside the buffer whatever the offset.
char* stream_start(float* values) {
  // With an offset of 68 bytes the remainder is 4, so the stream starts 64 bytes into the buffer;
  // with an offset below 64 it starts at the buffer's first byte.
  const auto past_line = reinterpret_cast<std::uintptr_t>(values) % kBufferAlignment;
  return reinterpret_cast<char*>(values) - past_line;
}

}  // namespace

// The memory comes from std::aligned_alloc, so it has to go back through std::free; unique_ptr's
// default delete would not match.
void FreeDeleter::operator()(void* p) const { std::free(p); }

AlignedBuffer first_touched_buffer(std::size_t bytes) {
  char* buffer = static_cast<char*>(std::aligned_alloc(kBufferAlignment, bytes));
  if (!buffer) throw AllocationFailure(bytes);
  std::fill(buffer, buffer + bytes, char{0});  // first touch: its pages go to the calling thread's node
  return AlignedBuffer(buffer);
}

// Makes the same visit and after_call() per call as the loop in benchmark_calls(), so that further
// attempts time the same work as the first. Keep the two in step.
void call_kernel(const Job& job, const Workspace& ws, std::int64_t calls, ChunkTimer& timer) {
  const CallOn call_on{ws.values, job.count, ws.lane_offsets, ws.result};
  for (std::int64_t call = 0; call < calls; ++call) {
    std::visit(call_on, job.fn);
    timer.after_call();
  }
}

RepetitionPlan repetition_plan(const Job& job, const Workspace& ws, TargetLevel level, int cpu, std::int64_t calls) {
  RepetitionPlan plan;
  plan.bound = job.bound;
  plan.level = level;
  plan.cpu = cpu;
  plan.elements_per_call = job.elements;
  plan.calls = calls;
  ProbeRequest& request = plan.probe;
  request.clock = job.clock;
  request.scratch = ws.scratch;
  // A row without a bound has nothing to be judged against, so its probe request carries only the
  // clock and the scratch.
  if (!job.bound.has_bound) return plan;
  request.terms = terms_used(job.bound.counts);
  if (job.bound.elements_per_call > 0.0) {
    // Calling the kernel with a count of 0 leaves just the cost of the call itself. The function
    // and workspace are captured by value, but the workspace holds bare pointers, so its buffers
    // must outlive the plan.
    request.empty_call = [fn = job.fn, ws] { std::visit(CallOn{ws.values, 0, ws.lane_offsets, ws.result}, fn); };
  }
  request.stream_bytes = job.working_set_bytes;
  request.shape = job.shape;
  request.start = stream_start(ws.values);
  request.gathers = job.gathers;
  return plan;
}

// The initialisers run in the order the members are declared: caches_ has to stay ahead of sets_,
// which is computed from it.
Matrix::Matrix(const MatrixOptions& options, TargetLevel level)
    : options_(options), level_(level), caches_(cache_sizes(options.cpu)),
      sets_(options.sizes.empty() ? bench::working_sets(caches_) : working_sets_of(options.sizes, caches_)) {
  // Starting from the runner's size keeps the buffer at least that large, even when the chosen
  // working sets are all smaller.
  std::size_t largest = kRunnerWorkingSet;
  std::vector<std::size_t> per_core_sets;  // the others' bandwidth is only ever probed
  for (const WorkingSet& set : sets_) {
    largest = std::max(largest, set.bytes);
    if (!set.beyond_l2) per_core_sets.push_back(set.bytes);
  }
  // Adding a whole line before rounding down leaves room for the offset and yields the multiple of
  // the alignment that first_touched_buffer() requires. For 16384 bytes and an offset of 4, 16452
  // rounds down to 16448, which covers the 16388 needed.
  buffer_bytes_ = (largest + options.offset_bytes + kBufferAlignment) / kBufferAlignment * kBufferAlignment;
  buffer_ = first_touched_buffer(buffer_bytes_);
  scratch_ = first_touched_buffer(kScratchBytes);
  values_ = reinterpret_cast<float*>(buffer_.get() + options.offset_bytes);
  if (options.calibrate) {
    calibration_ = calibrate(level, per_core_sets, stream_start(values_), scratch_.get());
  }
  // This text stands when no table path was given; otherwise load() receives the string to report
  // its own error in.
  std::string error = "this build made no model table";
  if (!options.model_table.empty()) models_ = ModelTable::load(options.model_table, error);
  model_source_ = models_ ? bench::model_source(*models_) : "no model: " + error;
  // The table is dropped only after model_source_ has been taken from it, so the description
  // survives although no row gets a prediction.
  if (models_ && models_->about("cpu") == kNoModelCpu) models_.reset();

  jobs_ = rows_on(sets_, calibration_, level, std::max({caches_.l1d_bytes, caches_.l2_bytes, caches_.l3_bytes}));
  loop_alignment_ = check_loop_alignment();
}

// The lambdas keep `this` and a reference into jobs_, so the matrix must stay in place, and its
// jobs unchanged, until the benchmarks have run.
void Matrix::register_benchmarks() {
  for (const Job& job : jobs_) {
    benchmark::RegisterBenchmark(job.key.c_str(), [this, &job](benchmark::State& state) { run_row(state, job); });
  }
}

void count_repetition(benchmark::State& state, const Job& job, const Repetition& r) {
  state.counters["cycles_per_element"] = r.tsc_cycles_per_element;
  state.counters["core_cycles_per_element"] = r.core_cycles_per_element;
  state.counters["bytes_per_cycle"] = ratio(job.bound.bytes_per_element, r.tsc_cycles_per_element);
  state.counters["tsc_per_core_cycle"] = r.tsc_per_core_cycle;
  state.counters["clock_uncertainty"] = r.clock_uncertainty;
  state.counters["probe_spread"] = r.probe_spread;
  state.counters["chunk_spread"] = r.chunk_spread;
  state.counters["cpu_share"] = r.cpu_share;
  state.counters["steal_share"] = r.steal_share;
  state.counters["shared"] = r.shared ? 1.0 : 0.0;
  state.counters["attempts"] = r.attempts;
  state.counters["unstable"] = r.stable ? 0.0 : 1.0;
  if (job.loop_past_line) state.counters["loop_past_line"] = static_cast<double>(*job.loop_past_line);
  // A probe figure of 0 gets no counter, so a missing counter is not to be read as a measured
  // zero.
  for (std::size_t t = 0; t < kTermCount; ++t) {
    if (r.fastest.cycles[t] > 0.0) state.counters["probed_" + std::string(kThroughputTerms[t].quantity)] = r.fastest.cycles[t];
  }
  if (r.fastest.bytes_per_cycle > 0.0) state.counters["probed_bytes_per_cycle"] = r.fastest.bytes_per_cycle;
  if (r.fastest.call_cycles > 0.0) state.counters["probed_call_cycles"] = r.fastest.call_cycles;
  if (r.fastest.gather_cycles > 0.0) state.counters["probed_gather_stream_cycles"] = r.fastest.gather_cycles;
  // The bound is held in core cycles and multiplied into TSC cycles with this repetition's own
  // clock ratio: 0.5 core cycles at 0.8 TSC cycles per core cycle gives 0.4.
  const BoundFigures bound{r.bound.cycles_per_element, r.bound.cycles_per_element * r.tsc_per_core_cycle, r.efficiency,
                           r.bound.label()};
  if (count_bound(state, job, bound)) state.counters["above_bound"] = r.above_bound ? 1.0 : 0.0;
}

bool count_bound(benchmark::State& state, const Job& job, const BoundFigures& bound) {
  if (!job.bound.has_bound) {
    state.SetLabel(std::string(kNoBound));
    return false;
  }
  state.counters["core_bound"] = bound.core_cycles_per_element;
  state.counters["bound"] = bound.tsc_cycles_per_element;
  state.counters["efficiency"] = bound.efficiency;
  state.SetLabel(bound.limit);
  return true;
}

void Matrix::run_row(benchmark::State& state, const Job& job) {
  // As in the runner: the buffer is filled before the timed calls, not between them; the write
  // kernels' time does not depend on what they overwrite.
  // The rescale kernels divide each element by its squared length, which a second call undoes; no
  // element of these values is zero or squares below the normal floats, so they stay finite however often.
  fill_values(values_, job.count);
  const Workspace ws = workspace();
  const std::int64_t calls = state.max_iterations;
  RepetitionPlan plan = repetition_plan(job, ws, level_, options_.cpu, calls);
  // The first repetition creates the entry and later ones find it again. Map nodes do not move, so
  // the pointer stays valid while other rows add theirs. shortfall_facts() reads the same entry.
  plan.seen = &fastest_seen_[&job];
  // Google Benchmark's state can be looped over only once, so the first attempt uses that loop and
  // any further attempt repeats the same number of calls outside it.
  const Repetition r = time_repetition(plan, benchmark_calls(state, job.key, job, ws, observe_pass_), more_calls(job, ws, calls));
  benchmark::DoNotOptimize(result_);
  // Has to follow the timed loop, since it reads state.iterations(). Calls of further attempts are
  // not part of that count.
  set_processed(state, job, 1);
  count_repetition(state, job, r);
}

// Only the first call has an effect; later ones return at once, whatever runs they bring.
void Matrix::conclude(const std::vector<benchmark::BenchmarkReporter::Run>& runs) {
  if (concluded_) return;
  concluded_ = true;
  const RunIndex index(runs);
  job_results_.assign(jobs_.size(), std::nullopt);
  for (const Job& job : jobs_) {
    if (!index.has(job.key)) continue;
    RowResult row;
    // Assigns just the aggregate base of the row; the job, ratios, model and shortfall keep their
    // defaults until they are filled in below.
    static_cast<RowAggregate&>(row) = aggregate_of(index, job.key);
    row.job = &job;
    row.model = model_cell_of(row, row.core_bound);
    // The size before push_back is the position the row is about to take, so both indexes must be
    // set first.
    result_index_[job.key] = results_.size();
    job_results_[job.index] = results_.size();
    results_.push_back(row);
  }
  auto core_cycles = [&](std::optional<std::size_t> job) {
    const RowResult* result = job ? result_of_job(*job) : nullptr;
    return result ? result->core_cycles_per_element : 0.0;
  };
  // A separate pass, because a partner or reference may come later in jobs_ and results_ must have
  // stopped growing before pointers into it are used. A partner at 3.0 core cycles against 0.75
  // here gives a speedup of 4; one that did not run counts as 0.
  for (RowResult& row : results_) {
    row.speedup = ratio(core_cycles(row.job->partner), row.core_cycles_per_element);
    row.vorn_speedup = ratio(row.core_cycles_per_element, core_cycles(row.job->reference));
  }
  for (RowResult& row : results_) {
    if (row.job->bound.has_bound) row.shortfall = shortfall_of(shortfall_facts(row));
  }
}

ShortfallFacts Matrix::shortfall_facts(const RowResult& row) const {
  const Job& job = *row.job;
  ShortfallFacts f;
  f.efficiency = row.efficiency;
  f.core_cycles_per_element = row.core_cycles_per_element;
  f.repetitions = row.repetitions;
  f.unstable = row.unstable;
  f.shared = row.shared;
  // A plain find, as this method is const and must not add an entry; without one the terms keep
  // their defaults.
  if (const auto seen = fastest_seen_.find(&job); seen != fastest_seen_.end()) {
    const Probe& fastest = seen->second;
    // Spreads the cost of an empty call over the elements of one call: 20 cycles over 4 elements
    // add 5 to each. The test avoids dividing by zero.
    const double tail = job.bound.elements_per_call > 0.0 ? fastest.call_cycles / job.bound.elements_per_call : 0.0;
    BoundInputs in{job.bound.add_latency, fastest.bytes_per_cycle, fastest.cycles, tail, job.bound.read_stream};
    gather_at_working_set(in.cycles, job.bound.counts, fastest.gather_cycles);
    f.terms = term_values(job.bound.counts, job.bound.bytes_per_element, in);
  }
  f.beyond_l1 = job.working_set_bytes > (caches_.l1d_bytes ? caches_.l1d_bytes : kL1WorkingSet);
  // Needs at least one working set, since the iterator is dereferenced unchecked. The reference
  // stays valid because the label lives in sets_.
  const std::string& smallest = std::min_element(sets_.begin(), sets_.end(), [](const WorkingSet& a, const WorkingSet& b) {
                                  return a.bytes < b.bytes;
                                })->label;
  // Rebuilds the name of the same kernel and target at the smallest set. The row is not compared
  // with itself, and the L1 fields stay unset if that row did not run.
  if (const auto it = result_index_.find(job.kernel + "/" + job.target + "/" + smallest);
      it != result_index_.end() && smallest != job.size) {
    f.l1_size = smallest;
    f.l1_core_cycles_per_element = results_[it->second].core_cycles_per_element;
    f.l1_efficiency = results_[it->second].efficiency;
  }
  return f;
}

std::string Matrix::shortfall_text(const std::string& row) const {
  const auto it = result_index_.find(row);
  if (it == result_index_.end() || !results_[it->second].shortfall) return "";
  return results_[it->second].shortfall->text;
}

// Null for an index out of range, for a row that did not run, and for every index before
// conclude(), while job_results_ is still empty.
const RowResult* Matrix::result_of_job(std::size_t index) const {
  return index < job_results_.size() && job_results_[index] ? &results_[*job_results_[index]] : nullptr;
}

void Matrix::annotate(std::vector<benchmark::BenchmarkReporter::Run>& runs) const {
  annotate_runs(runs, result_index_, results_, [](const RowResult& row, benchmark::UserCounters& counters) {
    // A ratio of 0 means there was nothing to compare with, so the counter is left out.
    if (row.speedup > 0.0) counters["speedup"] = row.speedup;
    if (row.vorn_speedup > 0.0) counters["vorn_speedup"] = row.vorn_speedup;
    if (row.model.status == ModelStatus::current) {
      counters["model"] = row.model.cycles_per_element;
      counters["measured_over_model"] = row.model.measured_over_model;
    }
  });
}

// Reads the row's job, limit and core cycles, so conclude() must set those before calling it.
// Without a model table or an entry form the cell stays empty.
ModelCell Matrix::model_cell_of(const RowResult& row, double bound_core_cycles) const {
  if (!models_ || row.job->entry_form.empty()) return {};
  const ModelRow* predicted = models_->find(row.job->entry_form);
  RowContext context;
  // The model assumes every access hits L1: a bandwidth bound above it explains a slower row.
  context.bandwidth_bound = row.limit.starts_with("bandwidth") && predicted &&
                            bound_core_cycles > predicted->cycles_per_element;
  // The buffer starts on a 64-byte line, so the offset alone decides this: 4 gives true, 32 gives
  // false.
  context.lines_split = reinterpret_cast<std::uintptr_t>(values_) % kWideAccessBytes != 0;
  if (predicted) context.bound_over_model = ratio(bound_core_cycles, predicted->cycles_per_element);
  context.beyond_l1 = row.job->working_set_bytes > (caches_.l1d_bytes ? caches_.l1d_bytes : kL1WorkingSet);
  return model_cell(*models_, row.job->entry_form, code_of(address_of(row.job->fn)), row.core_cycles_per_element, context);
}

}  // namespace vorn::bench

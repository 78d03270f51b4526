#include "bench/rows/rows.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <string_view>
#include <utility>

#include "bench/rows/loop_places.h"
#include "bench/rows/peers.h"
#include "core/targets.h"
#if VORN_HAVE_HIGHWAY
#include "bench/rows/peers_hwy.h"
#endif

namespace vorn::bench {
namespace {

constexpr std::int32_t kSwizzleFloats = kElementFloats * kSwizzleElements;  // whatever its count says
constexpr std::string_view kScalarTarget = "scalar";
constexpr std::string_view kLoopsTarget = "loops";
constexpr std::string_view kStdSimdTarget = "stdsimd";
constexpr Target kPeerReference = Target::avx2;

std::string job_key(std::string_view kernel, std::string_view target, const std::string& size) {
  return std::string(kernel) + "/" + std::string(target) + "/" + size;
}

double elements_of(std::string_view element, std::int32_t floats) {
  const std::int32_t whole = element == kVector3 ? floats / kElementFloats : floats;  // a partial Float3 is not read
  return static_cast<double>(whole);
}

const ScalarRow* scalar_row(std::string_view name) {
  for (const ScalarRow& row : kScalarRows) {
    if (row.name == name) return &row;
  }
  return nullptr;
}

const KernelRow& kernel_row(KernelFn EntryForms::*kernel) {
  for (const KernelRow& row : kKernelRows) {
    if (row.entry_form == EntryFormMember{kernel}) return row;
  }
  std::abort();  // every peer names a row of kKernelRows
}

// The target a partner of `target` rows is timed on.
std::string_view partner_target(std::string_view partner, std::string_view target) {
  return scalar_row(partner) ? kScalarTarget : target;
}

// A read probe streams in the kernel's own chains where it keeps one or three accumulators.
int kernel_chains(const Counts& counts) {
  const auto chains = static_cast<int>(counts.accumulators);
  return chains == 1 || chains == 3 ? chains : 0;
}

// A write probe streams in the shape of the variant's pass: the stores that one pass makes.
int stores_per_pass(const Counts& counts, double bytes_per_element, Width width) {
  if (counts.loop_passes <= 0.0) return 1;
  const double bytes_per_pass = bytes_per_element / counts.loop_passes;
  return std::max(1, static_cast<int>(std::lround(bytes_per_pass / stream_form(width).access_bytes)));
}

// The gathers of the row's own width and lanes, for a row whose hot loop gathers: 16 lanes where
// it gathers 16, else 8.
GatherStream gather_stream(const Counts& counts, Lanes lanes) {
  using streams::gathers;
  if (counts.zmm_gathers > 0.0) {
    return {lanes == Lanes::floats ? gathers<Width::line, Lanes::floats> : gathers<Width::line, Lanes::vectors3>,
            gather_bytes(Width::line)};
  }
  if (counts.gathers <= 0.0) return {};
  return {lanes == Lanes::floats ? gathers<Width::wide, Lanes::floats> : gathers<Width::wide, Lanes::vectors3>,
          gather_bytes(Width::wide)};
}

// Adds the rows one kind after the other, so that a row can find its partner among those before.
class RowList {
 public:
  RowList(const std::vector<WorkingSet>& sets, const Calibration& calibration, TargetLevel level,
          std::size_t cached_bytes)
      : sets_(sets), calibration_(calibration), level_(level), cached_bytes_(cached_bytes) {}

  void add_scalar_jobs();
  void add_kernel_jobs();
  void add_peer_jobs();
  void add_highway_jobs(const HighwayTargets& highway);

  std::deque<Job> take() { return std::move(jobs_); }

 private:
  void add_job(Job job);
  // The job of a row added before, if there is one.
  std::optional<std::size_t> find_job(std::string_view kernel, std::string_view target, const std::string& size) const;
  Job base_job(std::string_view kernel, std::string_view target, const WorkingSet& set, EntryForm fn,
               std::int32_t floats, std::string_view element, double bytes_per_element) const;
  Job kernel_job(const KernelRow& row, Target target, const WorkingSet& set) const;
  // What a row's bound takes from the loop it times.
  struct LoopFacts {
    Counts counts;
    Width width;
    int lanes;
    DependencyGraph graph = {};  // none: the accumulators' add chains alone
  };
  Job loop_job(const KernelRow& row, std::string_view target, const WorkingSet& set, EntryForm fn,
               const LoopFacts& loop) const;
#if VORN_HAVE_HIGHWAY
  void add_highway_target(std::string_view target, const peers::highway::Kernels& kernels, std::string_view counted,
                          const peers::highway::Kernels* loop_kernels);
#endif

  const std::vector<WorkingSet>& sets_;
  const Calibration& calibration_;
  TargetLevel level_;
  std::size_t cached_bytes_;
  std::deque<Job> jobs_;
};

void RowList::add_job(Job job) {
  job.index = jobs_.size();
  job.loop_past_line = loop_past_line(loop_code_of(job));
  jobs_.push_back(std::move(job));
}

std::optional<std::size_t> RowList::find_job(std::string_view kernel, std::string_view target,
                                            const std::string& size) const {
  for (const Job& job : jobs_) {
    if (job.kernel == kernel && job.target == target && job.size == size) return job.index;
  }
  return std::nullopt;
}

Job RowList::base_job(std::string_view kernel, std::string_view target, const WorkingSet& set, EntryForm fn,
                     std::int32_t floats, std::string_view element, double bytes_per_element) const {
  Job job;
  job.key = job_key(kernel, target, set.label);
  job.kernel = std::string(kernel);
  job.target = std::string(target);
  job.size = set.label;
  job.fn = fn;
  job.count = floats;
  job.elements = elements_of(element, floats);
  job.working_set_bytes = static_cast<std::size_t>(floats) * sizeof(float) / kStreamStepBytes * kStreamStepBytes;
  job.bound.has_bound = true;
  job.bound.bytes_per_element = bytes_per_element;
  job.clock = calibration_.clock;
  return job;
}

void RowList::add_scalar_jobs() {
  for (const ScalarRow& row : kScalarRows) {
    for (const WorkingSet& set : sets_) {
      const auto floats = static_cast<std::int32_t>(set.bytes / sizeof(float));
      Job job = base_job(row.name, kScalarTarget, set, row.fn, floats, row.element, row.bytes_per_element);
      job.bound.counts = row.counts;
      // No graph describes the scalar loops, which are no entry forms: their add chains alone.
      job.bound.dependency_links = row.counts.chain_adds;
      job.bound.dependency_latency = calibration_.add_latency(1);
      job.bound.elements_per_call = job.elements;
      job.bound.read_stream = true;
      add_job(std::move(job));
    }
  }
}

Job RowList::kernel_job(const KernelRow& row, Target target, const WorkingSet& set) const {
  const TargetInfo& info = target_info(target);
  Job job = loop_job(row, info.name, set, row.variant(target), {row.counts_on(target), access_width(target), info.lanes, row.graph_on(target)});
  job.entry_form = "vorn::" + std::string(info.name) + "::" + std::string(row.name());
  return job;
}

Job RowList::loop_job(const KernelRow& row, std::string_view target, const WorkingSet& set, EntryForm fn,
                      const LoopFacts& loop) const {
  const std::int32_t floats = row.runner_size_only ? kSwizzleFloats : static_cast<std::int32_t>(set.bytes / sizeof(float));
  Job job = base_job(row.name(), target, set, fn, floats, row.element, row.bytes_per_element);
  job.bound.counts = loop.counts;
  // A loop without a graph of its own chains its accumulators' adds alone.
  const bool graphed = !loop.graph.edges.empty() && loop.graph.elements_per_pass > 0.0;
  job.bound.dependency_links = graphed ? 1.0 / loop.graph.elements_per_pass : loop.counts.chain_adds;
  job.bound.dependency_latency = graphed ? longest_cycle_per_pass(loop.graph, calibration_.latencies)
                                         : calibration_.add_latency(loop.lanes);
  job.shape = {row.stream == Stream::read ? Access::read : Access::write, loop.width,
               stores_per_pass(job.bound.counts, row.bytes_per_element, loop.width),
               kernel_chains(job.bound.counts)};
  // Beyond the caches a kernel that stores between its gathers gives the prefetchers time that a
  // stream of gathers alone does not: there the stream bounds only the reading kernels.
  if (row.stream == Stream::read || set.bytes <= cached_bytes_) {
    job.gathers = gather_stream(job.bound.counts, row.element == kVector3 ? Lanes::vectors3 : Lanes::floats);
  }
  // A call of fixed extent does the same work with no elements: it has no empty form.
  job.bound.elements_per_call = row.runner_size_only ? 0.0 : job.elements;
  job.bound.read_stream = row.stream == Stream::read;
  if (!row.partner.empty()) job.partner = find_job(row.partner, partner_target(row.partner, target), set.label);
  return job;
}

void RowList::add_kernel_jobs() {
  for (const KernelRow& row : kKernelRows) {
    for (const TargetInfo& target : kRowTargets) {
      if (!has_rows_at(target, level_)) continue;
      for (const WorkingSet& set : sets_) {
        if ((row.runner_size_only && !set.is_runner) || !row.fits(set.bytes)) continue;
        add_job(kernel_job(row, target.target, set));
      }
    }
  }
}

void RowList::add_peer_jobs() {
  for (const PeerRow& peer : kPeerRows) {
    const KernelRow& row = kernel_row(peer.kernel);
    for (const WorkingSet& set : sets_) {
      for (auto [target, fn] : {std::pair{kLoopsTarget, peer.loops}, std::pair{kStdSimdTarget, peer.stdsimd}}) {
        // The compiler chose a peer's instructions; no counts describe them, so no bound.
        Job job = kernel_job(row, kPeerReference, set);
        job.key = job_key(row.name(), target, set.label);
        job.target = std::string(target);
        job.fn = fn;
        job.bound.has_bound = false;
        job.entry_form.clear();
        if (!row.partner.empty()) job.partner = find_job(row.partner, partner_target(row.partner, target), set.label);
        job.reference = find_job(row.name(), target_name(kPeerReference), set.label);
        add_job(std::move(job));
      }
    }
  }
}

#if VORN_HAVE_HIGHWAY
// HighwayLoopCounts, made from the Highway peers' library whenever it is made.
struct HighwayLoopCounts {
  std::string_view target;  // Highway's, lowercase: "avx2"
  std::string_view kernel;
  int vector_bits;  // of the loop's widest vectors; 0 where no loop was found
  Counts counts;
  std::string_view no_counts;  // why the tools found no loop; "" where they did
};
#include "highway_loop_counts.h"

const HighwayLoopCounts* highway_counts(std::string_view target, std::string_view kernel) {
  for (const HighwayLoopCounts& entry : kHighwayLoopCounts) {
    if (entry.target == target && entry.kernel == kernel) return &entry;
  }
  return nullptr;
}

constexpr int kFloatBits = 32;

std::string upper(std::string_view name) {
  std::string text(name);
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return text;
}

Width width_of(int vector_bits) {
  constexpr int kNarrowBits = 128, kWideBits = 256;
  if (vector_bits <= kNarrowBits) return Width::narrow;
  return vector_bits <= kWideBits ? Width::wide : Width::line;
}

const peers::highway::CompiledTarget* compiled_target(std::string_view name) {
  for (const peers::highway::CompiledTarget& target : peers::highway::compiled_targets()) {
    if (target.name == name) return &target;
  }
  return nullptr;
}

// `target`'s rows, one per peer and working set, their bounds from the loops of `counted` (the
// target whose code runs); `loop_kernels`, where given, the functions that hold the loops.
void RowList::add_highway_target(std::string_view target, const peers::highway::Kernels& kernels,
                                 std::string_view counted, const peers::highway::Kernels* loop_kernels) {
  for (const peers::highway::PeerKernel& peer : peers::highway::kKernels) {
    const KernelRow& row = kernel_row(peer.kernel);
    const HighwayLoopCounts* counts = highway_counts(counted, row.name());
    const bool counted_loop = counts && counts->no_counts.empty();
    const int bits = counted_loop ? counts->vector_bits : 0;
    for (const WorkingSet& set : sets_) {
      Job job = loop_job(row, target, set, kernels.*peer.peer,
                         {counted_loop ? counts->counts : Counts{}, width_of(bits), bits / kFloatBits});
      job.bound.has_bound = counted_loop;
      if (!counted_loop) job.no_bound = counts ? std::string(counts->no_counts) : "no counts of its loop in this build";
      job.reference = find_job(row.name(), target_name(kPeerReference), set.label);
      job.entry_form = counted_loop ? "vorn::peers::highway::N_" + upper(counted) + "::" + std::string(row.name()) : "";
      if (loop_kernels) job.loop_code = reinterpret_cast<const void*>(loop_kernels->*peer.peer);
      add_job(std::move(job));
    }
  }
}

#endif

// A row per target of `highway` that this build compiled, then one per peer through Highway's
// dynamic dispatch, named for the target that it picks and bounded by that target's loop; none in
// a build without Highway.
void RowList::add_highway_jobs(const HighwayTargets& highway) {
#if VORN_HAVE_HIGHWAY
  if (!highway.built) return;
  for (const std::string& name : highway.run) {
    if (const peers::highway::CompiledTarget* target = compiled_target(name)) {
      add_highway_target(highway_row_target(name, false), *target->kernels, name, nullptr);
    }
  }
  const peers::highway::CompiledTarget* picked = compiled_target(highway.dispatched);
  add_highway_target(highway_row_target(highway.dispatched, true), peers::highway::dispatched(), highway.dispatched,
                     picked ? picked->kernels : nullptr);
#else
  static_cast<void>(highway);  // a build without Highway has no rows of it, whatever it is given
#endif
}

}  // namespace

HighwayTargets highway_here() {
  HighwayTargets highway;
#if VORN_HAVE_HIGHWAY
  highway.built = true;
  highway.version = peers::highway::version();
  for (const peers::highway::CompiledTarget& target : peers::highway::compiled_targets()) {
    if (peers::highway::supported(target)) highway.run.emplace_back(target.name);
  }
  highway.dispatched = std::string(peers::highway::dispatched_target());
#endif
  return highway;
}

std::deque<Job> rows_on(const std::vector<WorkingSet>& sets, const Calibration& calibration, TargetLevel level,
                        std::size_t cached_bytes, const HighwayTargets& highway) {
  RowList rows(sets, calibration, level, cached_bytes);
  rows.add_scalar_jobs();
  rows.add_kernel_jobs();
  if (level >= target_info(kPeerReference).lowest_level) rows.add_peer_jobs();
  rows.add_highway_jobs(highway);
  return rows.take();
}

}  // namespace vorn::bench

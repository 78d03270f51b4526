#pragma once
// The bound model: what one element costs a variant, and the fewest core cycles per element that
// its slowest resource allows. A term is one entry of kBoundTerms: the count it multiplies, how the
// cost of one of its operations is had (for most, the calibrated quantity and its loops) and the
// limit it names.

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "bench/loops/calibration_loops.h"
#include "core/types.h"
#include "core/targets.h"

namespace vorn::bench {

// What one element costs a variant, counted per element of the row's unit (see docs/bounds.md).
// tools/loop_counts.py reads these fields from here and counts each in every hot loop.
struct Counts {
  double chain_adds = 0.0;   // additions into the longest accumulator chain
  double gathers = 0.0;      // 8-lane hardware gathers
  double zmm_gathers = 0.0;  // 16-lane hardware gathers
  double scatters = 0.0;     // 16-lane hardware scatters; no term costs narrower ones
  double lane_loads = 0.0;   // scalar 32-bit loads
  double lane_stores = 0.0;  // scalar 32-bit stores
  double masked_stores = 0.0;  // 64-byte stores under a k mask; no term costs narrower ones
  double shuffles = 0.0;     // in-lane shuffles: shufps, vpermilps, unpacks, insertps, extractps
  double permutes = 0.0;     // lane-crossing permutes of one or two tables: vpermps, vpermt2ps
  double lane_moves = 0.0;   // 128-bit half moves: vinsertf128 joins, vextractf128
  double blends = 0.0;       // constant-mask blends and register movss merges
  double divisions = 0.0;    // 128-bit and 256-bit divisions
  double zmm_divisions = 0.0;  // 512-bit divisions
  double fp_slots = 0.0;     // every operation the floating-point pipes take (docs/bounds.md)
  double loop_passes = 0.0;  // passes of the hot loop, each ending in a taken branch
  double instructions = 0.0; // the hot loop's instructions, its compare and branch fused into one
  double accumulators = 0.0; // the hot loop's accumulator chains: a count of the loop, not per element
};

// A loop that calibrates a quantity, the operations one pass of it makes, and the lowest level
// whose processors run it.
struct LoopForm {
  CalibrationLoop loop = nullptr;
  double operations_per_iteration = 0.0;
  TargetLevel minimum_level = 0;
  // The count its operations fall in, where not the term's own: the reloaded divisions' loop
  // makes plain divisions, whose latency those of the kernels wait for.
  double Counts::*counted_as = nullptr;
};

// The unit whose time a term counts. Terms of one unit take turns on it, so that where the row's
// bound is one of them the others may add to it; terms of no shared unit may overlap.
enum class Resource {
  none,
  fp_pipes,     // the floating-point pipes: the rearranging classes (and the accumulator adds)
  load_store,   // the load and store units: gathers, scatters and lane accesses
  front_end,    // taking in instructions
};

// How the cost of one operation of a term is had.
enum class Cost {
  // The faster of the term's loops: calibrated, and probed again next to every repetition.
  throughput,
  // The longest cycle of the hot loop's dependency graph per element, each wait weighing its
  // class's calibrated latency (bench/model/dependencies.h); the chain adds times the add latency
  // where the row has no graph (the scalar loops).
  dependencies,
  // Core cycles per byte of a stream in the shape of the row's pass over the row's working set,
  // probed next to every repetition.
  bandwidth,
};

// How a term's operations cost beyond L1, where its calibration loops run.
enum class BeyondL1 {
  same,  // no more than there (or, the bandwidth, probed at the row's working set itself)
  more,  // more: below its bound, a row beyond L1 may owe its time to that
  // more, and at least a gather of a stream over the row's working set, which is probed
  gather_stream,
};

// A count times the cost of one of its operations.
struct BoundTerm {
  double Counts::*count;        // per element; nullptr: the row's bytes per element
  std::string_view quantity;    // the calibration's name, also the JSON context's after "calibration_"
  std::string_view limit;       // what the summary names when the term sets the bound
  std::string_view loop_text;   // what the calibration loops run
  // The cost is the faster of the loops' (a second loop where no one loop reaches the limit on
  // every processor).
  std::array<LoopForm, 2> loops;
  TargetLevel minimum_level;  // the lowest level whose processors run the loops
  Resource unit;  // shuffles, lane moves and blends share the floating-point pipes with the adds
  Cost cost = Cost::throughput;
  BeyondL1 beyond_l1 = BeyondL1::same;
};

inline constexpr TargetLevel kSse4Level = target_info(Target::sse4).lowest_level;
inline constexpr TargetLevel kAvxLevel = target_info(Target::avx).lowest_level;
inline constexpr TargetLevel kAvx2Level = target_info(Target::avx2).lowest_level;
inline constexpr TargetLevel kAvx512Level = target_info(Target::avx512).lowest_level;

inline constexpr std::string_view kChainLimit = "dependencies";
inline constexpr std::string_view kBandwidthLimit = "bandwidth";

// The dependencies first: where no term costs anything, they name the limit.
inline constexpr BoundTerm kBoundTerms[] = {
    {&Counts::chain_adds, "dependencies", kChainLimit, "the latency chains of bench/model/dependencies.h", {}, 0,
     Resource::none, Cost::dependencies},
    {nullptr, "bandwidth", kBandwidthLimit, "a stream in the shape of the row's pass", {}, 0, Resource::none,
     Cost::bandwidth},
    {&Counts::gathers, "gather_cycles", "gathers", "4 independent vgatherdps ymm in L1",
     {{{loops::gathers, 4}}}, kAvx2Level, Resource::load_store, Cost::throughput, BeyondL1::gather_stream},
    {&Counts::zmm_gathers, "zmm_gather_cycles", "zmm gathers", "4 independent vgatherdps zmm in L1",
     {{{loops::zmm_gathers, 4}}}, kAvx512Level, Resource::load_store, Cost::throughput, BeyondL1::gather_stream},
    {&Counts::scatters, "scatter_cycles", "scatters", "4 independent vscatterdps zmm in L1",
     {{{loops::scatters, 4}}}, kAvx512Level, Resource::load_store, Cost::throughput, BeyondL1::more},
    {&Counts::lane_loads, "scalar_load_cycles", "lane loads", "12 independent movss loads",
     {{{loops::scalar_loads, 12}}}, 0, Resource::load_store},
    {&Counts::lane_stores, "scalar_store_cycles", "lane stores", "12 independent movss stores",
     {{{loops::scalar_stores, 12}}}, 0, Resource::load_store},
    {&Counts::masked_stores, "masked_store_cycles", "masked stores",
     "12 vmovups zmm{k} stores to distinct lines", {{{loops::masked_stores, 12}}}, kAvx512Level, Resource::load_store},
    {&Counts::shuffles, "shuffle_cycles", "shuffles", "12 chains of shufps", {{{loops::shuffles, 12}}}, 0,
     Resource::fp_pipes},
    {&Counts::permutes, "permute_cycles", "permutes", "12 chains of vpermt2ps zmm or of vpermps zmm",
     {{{loops::two_table_permutes, 12}, {loops::one_table_permutes, 12}}}, kAvx512Level, Resource::fp_pipes},
    {&Counts::lane_moves, "lane_move_cycles", "lane moves", "6 vinsertf128 and 6 vextractf128",
     {{{loops::lane_moves, 12}}}, kAvxLevel, Resource::fp_pipes},
    {&Counts::blends, "blend_cycles", "blends", "12 chains of blendps", {{{loops::blends, 12}}}, kSse4Level,
     Resource::fp_pipes},
    {&Counts::divisions, "division_cycles", "divisions", "12 independent divps, or vdivps ymm",
     {{{loops::divisions, 12}, {loops::wide_divisions, 12, kAvxLevel}}}, 0, Resource::none},
    {&Counts::zmm_divisions, "zmm_division_cycles", "zmm divisions", "12 independent vdivps zmm",
     {{{loops::zmm_divisions, 12}}}, kAvx512Level, Resource::none},
    {&Counts::fp_slots, "fp_slot_cycles", "fp pipes",
     "12 chains of shufps, addps, andps and orps, or of blendps", {{{loops::fp_mix, 12}, {loops::blends, 12, kSse4Level}}},
     0, Resource::none},  // all the pipes' operations together: the sum that the rearranging terms miss
    {&Counts::loop_passes, "loop_pass_cycles", "loop passes", "an empty loop: dec and a taken jnz",
     {{{loops::loop_passes, 1}}}, 0, Resource::none},
    {&Counts::instructions, "dispatch_cycles", "dispatch",
     "48 movaps register copies or 96 nops, and a fused dec/jnz",
     {{{loops::register_copies, 49}, {loops::nops, 97}}}, 0, Resource::front_end},
};
inline constexpr std::size_t kTermCount = std::size(kBoundTerms);
// The bound model's name for people, renamed with every change to the terms, their calibration
// loops or how the counts are taken; the build's digest of all three (tools/model_digest.py) tells
// models apart whether or not the name was changed.
inline constexpr std::string_view kBoundModelName = "dependency graphs";

// Core cycles per operation of each term, in the order of kBoundTerms; the calibration and the
// probes fill in the throughput terms', the others are 0 there.
using TermCycles = std::array<double, kTermCount>;
using TermFlags = std::array<bool, kTermCount>;

// Which throughput terms a variant's bound uses: those whose loops a probe runs for it.
TermFlags terms_used(const Counts& counts);

// The costs of one repetition's bound, in core cycles.
struct BoundInputs {
  // The dependency term's links per element and core cycles per link: a pass and its longest
  // dependency cycle, or (for a loop without a graph) an accumulator's add and its latency.
  double dependency_links = 0.0;
  double dependency_latency = 0.0;
  double bytes_per_cycle = 0.0;  // streaming bandwidth of the working set in the row's direction
  TermCycles cycles{};           // per operation of the throughput terms
  // A drained call's own cycles, beyond its elements', and the calls per element: the call's tail
  // follows the last add of a chain (and a read stream's last load), so it adds to those terms.
  double call_cycles = 0.0;
  double calls_per_element = 0.0;
  bool read_stream = false;

  double tail_per_element() const { return call_cycles * calls_per_element; }
};

inline constexpr std::string_view kLooseMark = "(loose)";  // after the limit of a loose bound

struct Bound {
  double cycles_per_element = 0.0;  // core cycles
  std::string_view limit;
  // The limit is a lane-rearranging class while other floating-point work shares its pipes: the
  // maximum over separate terms does not see that they compete, so the bound is loose.
  bool loose = false;

  std::string label() const { return loose ? std::string(limit) + " " + std::string(kLooseMark) : std::string(limit); }
};

inline constexpr std::string_view kNoBound = "no bound";  // the label of a row without a bound

// One term of a row's bound: what it names, and the core cycles per element it allows. Throughput
// terms that name the same limit are the parts of one chain: their cycles add up.
struct TermValue {
  std::string_view limit;
  double cycles_per_element = 0.0;
  Resource unit = Resource::none;
};

// One part of a row's bound, as the JSON shows it: a term of kBoundTerms that the counts use, or a
// drained call's tail after the term it follows; its count per element times its cost per
// operation is its cycles per element.
struct TermPart {
  std::string_view term;  // the term's quantity, or kCallTail
  std::string_view limit;
  double count_per_element = 0.0;
  double cost_per_operation = 0.0;  // core cycles
  double cycles_per_element = 0.0;
  Resource unit = Resource::none;
};

inline constexpr std::string_view kCallTail = "call_tail";

// The parts of term_values(), in its order: the parts of one limit add up to its value.
std::vector<TermPart> term_parts(const Counts& counts, double bytes_per_element, const BoundInputs& in);

// Every term that the counts use, in the order of kBoundTerms, each its count times its cost:
// dependency links x their latency, bytes per element over the bandwidth, a throughput term's count x its
// probed cycles; a drained call's tail follows the chain and a read stream.
std::vector<TermValue> term_values(const Counts& counts, double bytes_per_element, const BoundInputs& in);

// The largest of the terms.
Bound bound_of(const Counts& counts, double bytes_per_element, const BoundInputs& in);

// The cost of each term that the counts use and whose cost beyond L1 is a gather stream's is at
// least that of a gather over the row's working set, where the gathers wait on the levels beyond
// L1 that the probe in L1 does not see.
void gather_at_working_set(TermCycles& cycles, const Counts& counts, double gather_cycles);

// Whether a term that names `limit` costs more beyond L1 than its calibration loops do in L1.
bool costs_more_beyond_l1(std::string_view limit);

}  // namespace vorn::bench

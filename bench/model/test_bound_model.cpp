// The arithmetic of the matrix: the bound, the conversion of TSC cycles into core cycles, the
// judge of a repetition, the steal time and the working sets.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "bench/model/bound_model.h"
#include "bench/model/dependencies.h"
#include "bench/host/clock.h"
#include "bench/measure/calibrate.h"
#include "bench/host/machine.h"
#include "bench/measure/repetition.h"
#include "bench/host/working_sets.h"

namespace vorn::bench {
namespace {

std::size_t term_index(double Counts::*count) {
  for (std::size_t t = 0; t < kTermCount; ++t) {
    if (kBoundTerms[t].count == count) return t;
  }
  return kTermCount;
}

// Inputs whose dependency links are an accumulator's adds, as for a loop without a graph.
BoundInputs inputs(double add_latency, double bytes_per_cycle, double Counts::*count = nullptr, double cycles = 0.0) {
  BoundInputs in{0.0, add_latency, bytes_per_cycle, {}};
  if (count) in.cycles[term_index(count)] = cycles;
  return in;
}

TEST(BoundModel, TheLargestTermSetsTheBoundAndNamesItsLimit) {
  const struct {
    Counts counts;
    double bytes_per_element;
    BoundInputs in;
    double cycles;
    std::string_view label;
  } cases[] = {
      {{.chain_adds = 1.0 / 4}, 4, inputs(2, 64), 0.5, "dependencies"},
      {{.chain_adds = 1.0 / 16}, 4, inputs(2, 16), 0.25, "bandwidth"},
      {{.chain_adds = 1.0 / 8}, 12, inputs(3, 8), 1.5, "bandwidth"},
      {{.chain_adds = 1.0 / 8, .gathers = 1.0 / 8}, 4, inputs(3, 64, &Counts::gathers, 8), 1.0, "gathers"},
      {{.lane_stores = 1}, 4, inputs(2, 64, &Counts::lane_stores, 0.5), 0.5, "lane stores"},
      {{.scatters = 1.0 / 16, .loop_passes = 1.0 / 16}, 4, inputs(2, 64, &Counts::scatters, 20), 1.25, "scatters"},
      {{.chain_adds = 1.0 / 16, .permutes = 3.0 / 8}, 4, inputs(2, 64, &Counts::permutes, 0.5), 0.1875,
       "permutes (loose)"},
      {{.loop_passes = 1.0 / 4}, 4, inputs(2, 64, &Counts::loop_passes, 1.0), 0.25, "loop passes"},
      {{.instructions = 6}, 12, inputs(2, 64, &Counts::instructions, 0.25), 1.5, "dispatch"},
      // Shuffles beside the accumulator adds compete for the same pipes: the bound is loose.
      {{.chain_adds = 1.0 / 4, .shuffles = 3}, 12, inputs(2, 64, &Counts::shuffles, 0.5), 1.5, "shuffles (loose)"},
      {{.shuffles = 3}, 12, inputs(2, 64, &Counts::shuffles, 0.5), 1.5, "shuffles"},
  };
  for (const auto& c : cases) {
    BoundInputs in = c.in;
    in.dependency_links = c.counts.chain_adds;
    const Bound bound = bound_of(c.counts, c.bytes_per_element, in);
    EXPECT_DOUBLE_EQ(bound.cycles_per_element, c.cycles) << c.label;
    EXPECT_EQ(bound.label(), c.label);
  }
}

TEST(BoundModel, EachPartIsItsCountTimesItsCostAndALimitsPartsAddUpToItsValue) {
  BoundInputs in = inputs(2, 16, &Counts::gathers, 6);
  in.call_cycles = 32;
  in.calls_per_element = 1.0 / 256;
  in.read_stream = true;
  const Counts counts{.chain_adds = 1.0 / 8, .gathers = 1.0 / 8};
  in.dependency_links = counts.chain_adds;
  const std::vector<TermPart> parts = term_parts(counts, 4, in);
  const std::vector<std::string_view> terms = {"dependencies", kCallTail, "bandwidth", kCallTail, "gather_cycles"};
  ASSERT_EQ(parts.size(), terms.size());
  for (std::size_t i = 0; i < parts.size(); ++i) {
    EXPECT_EQ(parts[i].term, terms[i]);
    EXPECT_DOUBLE_EQ(parts[i].count_per_element * parts[i].cost_per_operation, parts[i].cycles_per_element) << terms[i];
  }
  EXPECT_EQ(parts[1].limit, kChainLimit);  // each tail under the term it follows
  EXPECT_EQ(parts[3].limit, kBandwidthLimit);
  EXPECT_DOUBLE_EQ(parts[2].cost_per_operation, 1.0 / 16);
  const std::vector<TermValue> values = term_values(counts, 4, in);
  ASSERT_EQ(values.size(), 3u);
  EXPECT_DOUBLE_EQ(values[0].cycles_per_element, 0.25 + 0.125);
  EXPECT_DOUBLE_EQ(values[1].cycles_per_element, 0.25 + 0.125);
  EXPECT_DOUBLE_EQ(values[2].cycles_per_element, 0.75);
  EXPECT_EQ(bound_of(counts, 4, in).limit, "gathers");
}

TEST(BoundModel, ThePassesOfAGraphTimesItsLongestCycleAndACallsTailFollowsItOrAReadStream) {
  BoundInputs in = inputs(50, 16);
  in.dependency_links = 1.0 / 4;  // a rescale pass of 4 elements whose longest cycle is 50 core cycles
  const Bound reloads = bound_of({.divisions = 0.75}, 12, in);
  EXPECT_DOUBLE_EQ(reloads.cycles_per_element, 12.5);
  EXPECT_EQ(reloads.label(), "dependencies");

  in = inputs(2, 16);
  in.dependency_links = 1.0 / 8;
  in.call_cycles = 0.8;
  in.calls_per_element = 1.0 / 8;
  EXPECT_DOUBLE_EQ(bound_of({.chain_adds = 1.0 / 8}, 4, in).cycles_per_element, 0.35);
  in.dependency_links = 0.0;
  EXPECT_DOUBLE_EQ(bound_of({.loop_passes = 1.0 / 8}, 4, in).cycles_per_element, 0.25);  // a write stream
  in.read_stream = true;
  EXPECT_DOUBLE_EQ(bound_of({.loop_passes = 1.0 / 8}, 4, in).cycles_per_element, 0.35);
}

TEST(BoundModel, AGatherCostsAtLeastWhatAGatherOverTheWorkingSetTook) {
  TermCycles cycles{};
  const std::size_t gathers = term_index(&Counts::gathers), zmm = term_index(&Counts::zmm_gathers);
  cycles[gathers] = 6;
  cycles[zmm] = 12;
  gather_at_working_set(cycles, {.gathers = 1.0 / 8}, 20);
  EXPECT_DOUBLE_EQ(cycles[gathers], 20);
  EXPECT_DOUBLE_EQ(cycles[zmm], 12);  // a term the row does not use keeps its cost
  gather_at_working_set(cycles, {.zmm_gathers = 1.0 / 16}, 4);
  EXPECT_DOUBLE_EQ(cycles[zmm], 12);  // the probe in L1 is a bound too
  // A scatter costs more beyond L1 too, but no gather stream tells how much.
  const std::size_t scatters = term_index(&Counts::scatters);
  cycles[scatters] = 16;
  gather_at_working_set(cycles, {.zmm_gathers = 1.0 / 16, .scatters = 1.0 / 16}, 40);
  EXPECT_DOUBLE_EQ(cycles[zmm], 40);
  EXPECT_DOUBLE_EQ(cycles[scatters], 16);
}

TEST(BoundModel, EveryTermHasItsOwnCountQuantityAndLoop) {
  for (std::size_t t = 0; t < kTermCount; ++t) {
    const BoundTerm& term = kBoundTerms[t];
    // A throughput term's cost is its loops'; the others' come from the latencies and the streams.
    const bool looped = term.loops[0].loop && term.loops[0].operations_per_iteration > 0;
    EXPECT_EQ(looped, term.cost == Cost::throughput) << term.quantity;
    for (std::size_t other = 0; other < t; ++other) {
      EXPECT_NE(term.count, kBoundTerms[other].count) << term.quantity;
      EXPECT_NE(term.quantity, kBoundTerms[other].quantity);
    }
  }
  const TermFlags used = terms_used({.gathers = 1.0 / 8, .loop_passes = 1.0 / 8});
  for (std::size_t t = 0; t < kTermCount; ++t) {
    const bool expected = kBoundTerms[t].count == &Counts::gathers || kBoundTerms[t].count == &Counts::loop_passes;
    EXPECT_EQ(used[t], expected) << kBoundTerms[t].quantity;
  }
}

// One pass of a calibration loop, counted from the library's machine code.
struct CalibrationLoopCounts {
  std::string_view name;
  CalibrationLoop loop;
  Counts counts;
};

// The dependency graph of one pass of a calibration loop, from the same machine code.
struct CalibrationLoopGraph {
  CalibrationLoop loop;
  DependencyGraph graph;
};
#include "calibration_loop_counts.h"

const DependencyGraph* graph_of(CalibrationLoop loop) {
  for (const CalibrationLoopGraph& g : kCalibrationLoopGraphs) {
    if (g.loop == loop) return &g.graph;
  }
  return nullptr;
}

Latencies only(Latency c) {
  Latencies l{};
  latency_of(l, c) = 1.0;
  return l;
}

const CalibrationLoopCounts* counted(CalibrationLoop loop) {
  for (const CalibrationLoopCounts& c : kCalibrationLoopCounts) {
    if (c.loop == loop) return &c;
  }
  return nullptr;
}

// A term's cost is its loop's time over the operations it divides by: those must be the ones the
// loop makes, in the class that the kernels' counts put them in.
TEST(BoundModel, EveryTermDividesByTheOperationsItsLoopMakes) {
  for (const BoundTerm& term : kBoundTerms) {
    if (!term.count) continue;  // the bandwidth divides by the row's bytes, no operation of a loop
    for (const LoopForm& form : term.loops) {
      if (!form.loop) continue;
      const CalibrationLoopCounts* c = counted(form.loop);
      ASSERT_NE(c, nullptr) << term.quantity << ": a loop that the counts do not know";
      double Counts::*count = form.counted_as ? form.counted_as : term.count;
      EXPECT_EQ(c->counts.*count, form.operations_per_iteration) << term.quantity << ", loop " << c->name;
    }
  }
  const CalibrationLoopCounts* clock = counted(loops::clock_chain);
  ASSERT_NE(clock, nullptr);
  EXPECT_EQ(clock->counts.chain_adds, loops::kClockAddsPerIteration);
}

// A latency is its loop's time over the links of its chain: the longest cycle of the loop's graph
// must hold that many operations of the class (and of the class taken off, if any), and no more.
TEST(Dependencies, EveryLatencyDividesByTheLinksOfItsLoopsLongestCycle) {
  for (const LatencyLoop& l : kLatencyLoops) {
    const DependencyGraph* graph = graph_of(l.loop);
    ASSERT_NE(graph, nullptr) << l.quantity << ": a loop that the graphs do not know";
    EXPECT_DOUBLE_EQ(std::round(longest_cycle_per_pass(*graph, only(l.latency)) * 1e6) / 1e6, l.links) << l.quantity;
    if (l.less != Latency::none) {
      EXPECT_DOUBLE_EQ(std::round(longest_cycle_per_pass(*graph, only(l.less)) * 1e6) / 1e6, l.links) << l.quantity;
    }
  }
}

// Graphs by hand: the known cases, and each with one dependency dropped or one latency doubled.
TEST(Dependencies, TheLongestCycleIsTheSlowestChainOfPasses) {
  Latencies l{};
  latency_of(l, Latency::vector_add) = 3;
  latency_of(l, Latency::division) = 10;
  latency_of(l, Latency::reload) = 15;
  latency_of(l, Latency::single) = 1;
  using E = DependencyEdge;
  // Four dependent adds, the last feeding the first of the next pass.
  const E adds[] = {{0, 1, 0, Latency::vector_add}, {1, 2, 0, Latency::vector_add}, {2, 3, 0, Latency::vector_add},
                    {3, 0, 1, Latency::vector_add}};
  // Three accumulators of one add each, and a pointer.
  const E accumulators[] = {{0, 0, 1, Latency::vector_add}, {1, 1, 1, Latency::vector_add},
                            {2, 2, 1, Latency::vector_add}, {3, 3, 1, Latency::single}};
  // A division's lane stored (node 1), its retirement (2), a wider load over it (3) divided again (4),
  // whose retirement (5) the next pass's first retirement follows.
  const E reload[] = {{0, 1, 0, Latency::none},     {1, 2, 0, Latency::none},     {2, 3, 0, Latency::reload},
                      {3, 4, 0, Latency::division}, {4, 5, 0, Latency::none},     {2, 5, 0, Latency::none},
                      {5, 2, 1, Latency::none},     {0, 0, 1, Latency::single}};
  const struct {
    const char* title;
    std::span<const E> edges;
    int nodes;
    double cycles;
  } cases[] = {{"four dependent adds", adds, 4, 12.0},
               {"independent accumulators", accumulators, 4, 3.0},
               {"a store, then a reload of its bytes", reload, 6, 25.0}};
  for (const auto& c : cases) {
    const DependencyGraph graph{c.edges, c.nodes, 1.0};
    EXPECT_NEAR(longest_cycle_per_pass(graph, l), c.cycles, 1e-6) << c.title;
    Latencies doubled = l;
    for (double& latency : doubled) latency *= 2;
    EXPECT_NEAR(longest_cycle_per_pass(graph, doubled), 2 * c.cycles, 1e-6) << c.title;
  }
  // Dropping any link of a single chain breaks its cycle.
  for (std::size_t dropped = 0; dropped < std::size(adds); ++dropped) {
    std::vector<E> kept(std::begin(adds), std::end(adds));
    kept.erase(kept.begin() + static_cast<std::ptrdiff_t>(dropped));
    EXPECT_NEAR(longest_cycle_per_pass({kept, 4, 1.0}, l), 0.0, 1e-6) << "add " << dropped << " dropped";
  }
  const E without_wait[] = {{0, 1, 0, Latency::none}, {3, 4, 0, Latency::division}, {0, 0, 1, Latency::single}};
  EXPECT_NEAR(longest_cycle_per_pass({without_wait, 6, 1.0}, l), 1.0, 1e-6) << "the reload's wait dropped";
  EXPECT_DOUBLE_EQ(cycles_per_element({reload, 6, 4.0}, l), longest_cycle_per_pass({reload, 6, 4.0}, l) / 4.0);
  EXPECT_EQ(cycles_per_element({}, l), 0.0);
}

TEST(Streams, AStoreStreamTakesTheBuiltPassNearestTheKernelsFromBelow) {
  using streams::write;
  const struct {
    Width width;
    int stores;
    StreamLoop pass;
  } cases[] = {
      {Width::narrow, 12, write<Width::narrow, 12>}, {Width::narrow, 24, write<Width::narrow, 12>},
      {Width::narrow, 5, write<Width::narrow, 4>},   {Width::narrow, 3, write<Width::narrow, 2>},
      {Width::narrow, 1, write<Width::narrow, 1>},   {Width::split, 4, write<Width::split, 2>},
      {Width::split, 1, write<Width::split, 2>},  // the fewest that AVX's halves come in
      {Width::wide, 1, write<Width::wide, 1>},       {Width::wide, 12, write<Width::wide, 12>},
      {Width::line, 8, write<Width::line, 6>},       {Width::line, 2, write<Width::line, 2>},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(write_stream(c.width, c.stores), c.pass) << static_cast<int>(c.width) << " " << c.stores;
  }
  EXPECT_EQ(stream_form(Width::wide).access_bytes, 32);
  EXPECT_EQ(stream_form(Width::split).access_bytes, 16);  // AVX stores 32 bytes as two halves
}

TEST(Clock, TscCyclesBecomeCoreCyclesAtTheFasterSampleOfEachChunk) {
  EXPECT_DOUBLE_EQ(core_cycles_of(800, 0.8), 1000);
  const struct {
    std::vector<Chunk> chunks;
    double core_cycles, tsc_per_core_cycle, uncertainty;
  } cases[] = {
      {{{800, 0.8, 0.8}}, 1000, 0.8, 0.0},
      {{{800, 0.8, 1.0}}, 1000, 0.8, 0.25},
      {{{800, 1.0, 0.8}}, 1000, 0.8, 0.25},
      // The clock moves: each chunk is converted with its own samples.
      {{{800, 0.8, 0.8}, {900, 0.8, 0.9}}, 2125, 1700.0 / 2125, 2125.0 / 2000 - 1.0},
      {{{400, 0.8, 1.0}, {400, 1.0, 0.8}}, 1000, 0.8, 0.25},
      {{}, 0, 0, 0},
  };
  for (const auto& c : cases) {
    const Conversion conversion = convert(c.chunks);
    EXPECT_DOUBLE_EQ(conversion.core_cycles, c.core_cycles);
    EXPECT_DOUBLE_EQ(conversion.tsc_per_core_cycle, c.tsc_per_core_cycle);
    EXPECT_NEAR(conversion.uncertainty, c.uncertainty, 1e-12);
  }
}

// The calibration's trials read the clock as the calls do: each trial at the faster of the samples
// at its two ends, the fewest core cycles of all trials kept.
TEST(Clock, ACalibrationTrialBecomesCoreCyclesAtItsFasterSample) {
  const struct {
    std::vector<double> samples;  // the clock before the first trial, then after each
    std::vector<double> trials;   // TSC cycles
    double core_cycles;
  } cases[] = {
      {{0.8, 0.8}, {800}, 1000},
      {{1.0, 0.8}, {800}, 1000},  // the closing sample is the faster
      {{0.8, 1.0}, {800}, 1000},  // the opening one
      // A sample disturbed between two trials slows neither: each has a fast sample of its own.
      {{0.8, 1.0, 0.8}, {800, 800}, 1000},
      {{1.0, 0.8, 1.0}, {800, 900}, 1000},
      {{0.8, 0.8, 0.8}, {900, 800}, 1000},  // the fewest of the trials
  };
  for (const auto& c : cases) {
    std::size_t sampled = 0, timed = 0;
    const double core = fewest_core_cycles(static_cast<int>(c.trials.size()), [&] { return c.samples.at(sampled++); },
                                           [&] { return c.trials.at(timed++); });
    EXPECT_DOUBLE_EQ(core, c.core_cycles) << c.samples.size() << " samples, first trial " << c.trials.front();
    EXPECT_EQ(sampled, c.samples.size());
  }
}

// 1,000 elements in 1,000 TSC cycles at 0.8 TSC per core cycle: 1.25 core cycles per element.
Measurement measured(double core_cycles_per_element, double uncertainty = 0.0, HostTimes host = {0.1, 0.1, 0.0}) {
  Measurement m;
  m.elements = 1000;
  m.clock = {800 * core_cycles_per_element, 1000 * core_cycles_per_element, 0.8, uncertainty};
  m.host = host;
  return m;
}

Probe probed(double bytes_per_cycle, double gather_cycles = 0.0) {
  Probe p;
  p.of(Side::bandwidth) = bytes_per_cycle;
  p.cycles[term_index(&Counts::gathers)] = gather_cycles;
  return p;
}

TEST(Judge, EfficiencyIsTheBoundOverTheMeasuredCycles) {
  const RowBound chain{true, {.chain_adds = 1.0 / 4}, 4, 1.0 / 4, 2};
  const Repetition r = judge(chain, probed(64), probed(64), measured(1.25));
  EXPECT_DOUBLE_EQ(r.bound.cycles_per_element, 0.5);
  EXPECT_DOUBLE_EQ(r.core_cycles_per_element, 1.25);
  EXPECT_DOUBLE_EQ(r.tsc_cycles_per_element, 1.0);
  EXPECT_DOUBLE_EQ(r.efficiency, 0.4);
  EXPECT_TRUE(r.stable);
  EXPECT_DOUBLE_EQ(efficiency_of(0.5, 1.25), 0.4);
}

TEST(Judge, TheBoundTakesTheFasterProbeOfEachTerm) {
  const RowBound gathers{true, {.gathers = 1.0 / 8}, 4, 0, 2};
  const RowBound stream{true, {}, 4, 0, 2};
  const struct {
    const RowBound* row;
    Probe before, after;
    double bound;
  } cases[] = {
      {&gathers, probed(64, 8), probed(64, 10), 1.0},
      {&gathers, probed(64, 10), probed(64, 8), 1.0},
      {&stream, probed(16), probed(32), 0.125},
      {&stream, probed(32), probed(16), 0.125},
  };
  for (const auto& c : cases) {
    const Repetition r = judge(*c.row, c.before, c.after, measured(2.0));
    EXPECT_DOUBLE_EQ(r.bound.cycles_per_element, c.bound);
    EXPECT_GT(r.probe_spread, kProbeTolerance);
    EXPECT_FALSE(r.stable);  // the host changed between the probes
  }
  // The light probes between the chunks count when they saw a faster host, without making the
  // repetition unsteady.
  Measurement m = measured(2.0);
  m.during = probed(64, 6);
  const Repetition faster_between = judge(gathers, probed(64, 8), probed(64, 8), m);
  EXPECT_DOUBLE_EQ(faster_between.bound.cycles_per_element, 0.75);
  EXPECT_TRUE(faster_between.stable);
  m.during = probed(64, 12);
  EXPECT_DOUBLE_EQ(judge(gathers, probed(64, 8), probed(64, 8), m).bound.cycles_per_element, 1.0);
}

TEST(Judge, TheBoundKeepsToTheFastestProbeOfEarlierRepetitions) {
  const RowBound stream{true, {}, 4, 0, 2};
  const struct {
    Probe earlier;
    double bound;
  } cases[] = {
      {probed(64), 0.0625},  // an earlier repetition saw the host faster: its state counts
      {probed(16), 0.125},   // slower: this repetition's own probes decide
      {Probe{}, 0.125},      // none yet
  };
  for (const auto& c : cases) {
    const Repetition r = judge(stream, probed(32), probed(32), measured(0.1), &c.earlier);
    EXPECT_DOUBLE_EQ(r.bound.cycles_per_element, c.bound);
    EXPECT_EQ(r.above_bound, c.bound > 0.1);  // a slow probe no longer makes the kernel look fast
  }
}

TEST(Judge, ARepetitionBeatingItsBoundBeyondTheClocksUncertaintyIsNotStable) {
  const RowBound chain{true, {.chain_adds = 1.0 / 4}, 4, 1.0 / 4, 2};
  const struct {
    double core_cycles_per_element, uncertainty;
    bool above_bound;
  } cases[] = {
      {0.5, 0.0, false},
      {0.49, 0.0, true},
      {0.49, 0.03, false},
      {0.45, 0.03, true},
  };
  for (const auto& c : cases) {
    const Repetition r = judge(chain, probed(64), probed(64), measured(c.core_cycles_per_element, c.uncertainty));
    EXPECT_EQ(r.above_bound, c.above_bound) << c.core_cycles_per_element;
    EXPECT_EQ(r.stable, !c.above_bound) << c.core_cycles_per_element;
  }
  const Repetition peer = judge({}, probed(0), probed(0), measured(0.1));
  EXPECT_EQ(peer.efficiency, 0.0);
  EXPECT_TRUE(peer.stable);
}

TEST(Judge, ATimeSharedOrStolenRepetitionIsNotStable) {
  const RowBound chain{true, {.chain_adds = 1.0 / 4}, 4, 1.0 / 4, 2};
  const struct {
    HostTimes host;
    bool shared;
  } cases[] = {
      {{0.100, 0.100, 0.0}, false},
      {{0.101, 0.100, 0.0}, false},
      {{0.200, 0.100, 0.0}, true},
      {{0.111, 0.100, 0.0}, true},
      {{0.100, 0.100, 0.01}, true},
  };
  for (const auto& c : cases) {
    const Repetition r = judge(chain, probed(64), probed(64), measured(1.0, 0.0, c.host));
    EXPECT_EQ(r.shared, c.shared) << c.host.wall_seconds << " " << c.host.steal_seconds;
    EXPECT_EQ(r.stable, !c.shared);
    EXPECT_DOUBLE_EQ(r.cpu_share, c.host.cpu_seconds / c.host.wall_seconds);
  }
}

TEST(Judge, TheAttemptKeptIsStableElseTheSteadier) {
  Repetition steady, unsteady, stable_but_spread;
  steady.stable = true;
  unsteady.probe_spread = 0.3;
  stable_but_spread.stable = true;
  stable_but_spread.chunk_spread = 0.2;
  EXPECT_TRUE(better_kept(steady, unsteady));
  EXPECT_FALSE(better_kept(unsteady, steady));
  EXPECT_TRUE(better_kept(stable_but_spread, unsteady));
  EXPECT_TRUE(better_kept(steady, stable_but_spread));
}

TEST(Machine, StealTimeIsTheEighthNumberOfTheCpusLine) {
  const std::string stat =
      "cpu  126833 0 18458 805753 464 0 270 911 0 0\n"
      "cpu1 11364 0 1617 50435 14 0 45 55 0 0\n"
      "cpu12 9254 0 626 53554 0 0 1 40 0 0\n"
      "cpu13 2203 0 552\n";
  EXPECT_EQ(steal_ticks(stat, 12), 40u);
  EXPECT_EQ(steal_ticks(stat, 1), 55u);
  EXPECT_EQ(steal_ticks(stat, 2), std::nullopt);
  EXPECT_EQ(steal_ticks(stat, 13), std::nullopt);
}

class CacheDirectory : public ::testing::Test {
 protected:
  void SetUp() override {
    // One directory per test and process: CTest runs the tests at once, and other builds may too.
    const std::string test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    dir_ = std::filesystem::path(::testing::TempDir()) / ("vorn_cache_" + test + "_" + std::to_string(getpid()));
    std::filesystem::remove_all(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  void add(int index, int level, std::string_view type, std::string_view size) {
    const auto entry = dir_ / ("index" + std::to_string(index));
    std::filesystem::create_directories(entry);
    std::ofstream(entry / "level") << level << "\n";
    std::ofstream(entry / "type") << type << "\n";
    std::ofstream(entry / "size") << size << "\n";
  }
  std::filesystem::path dir_;
};

TEST_F(CacheDirectory, DataCachesAreReadAndAMissingDirectoryIsSaidToBe) {
  add(0, 1, "Data", "48K");
  add(1, 1, "Instruction", "32K");
  add(2, 2, "Unified", "1024K");
  add(3, 3, "Unified", "32768K");
  const CacheSizes caches = cache_sizes_in(dir_.string());
  EXPECT_EQ(caches.l1d_bytes, 48 * kKiB);
  EXPECT_EQ(caches.l2_bytes, kMiB);
  EXPECT_EQ(caches.l3_bytes, 32 * kMiB);
  EXPECT_EQ(cache_text(caches), "L1d 48 KiB, L2 1 MiB, L3 32 MiB");
  const CacheSizes none = cache_sizes_in((dir_ / "missing").string());
  EXPECT_EQ(none.l2_bytes, 0u);
  EXPECT_EQ(cache_text(none), "caches unknown: " + (dir_ / "missing").string() + " describes none");
}

// A file that cannot be read leaves every cache unknown, and the text says which and why, never
// that sysfs describes none. Root reads any file, so the unreadable one is a directory.
TEST_F(CacheDirectory, AFileThatCannotBeReadIsSaidToBe) {
  add(0, 1, "Data", "48K");
  add(1, 2, "Unified", "1024K");
  const auto level = dir_ / "index1" / "level";
  std::filesystem::remove(level);
  std::filesystem::create_directory(level);
  const CacheSizes caches = cache_sizes_in(dir_.string());
  EXPECT_EQ(caches.l1d_bytes, 0u);
  EXPECT_EQ(cache_text(caches), "caches unknown: cannot read " + level.string() + ": Is a directory");
  std::filesystem::remove(level);
  { std::ofstream empty(level); }
  EXPECT_EQ(cache_text(cache_sizes_in(dir_.string())), "caches unknown: cannot read " + level.string() + ": it holds nothing");
}

// A size that sysfs would not write leaves every cache unknown, and the text quotes it.
TEST_F(CacheDirectory, ASizeThatIsNoSizeIsSaidToBe) {
  for (std::string_view size : {"garbage", "48Q", "K", "0K", "-48K", "48KK", "99999999999999999999M", "18014398509481984M"}) {
    SCOPED_TRACE(size);
    std::filesystem::remove_all(dir_);
    add(0, 1, "Data", "48K");
    add(1, 2, "Unified", size);
    const CacheSizes caches = cache_sizes_in(dir_.string());
    EXPECT_EQ(caches.l1d_bytes, 0u);
    EXPECT_EQ(cache_text(caches), "caches unknown: " + (dir_ / "index1" / "size").string() + " holds \"" +
                                      std::string(size) + "\", not a size");
  }
}

// Google Benchmark's own reading of the same files, which ends the process where it fails.
TEST_F(CacheDirectory, WhereGoogleBenchmarkWouldStopIsSaid) {
  struct Planted {
    std::string_view file;
    std::string_view text;
    std::string_view said;  // "" where Google Benchmark reads the directory whole
  };
  const Planted cases[] = {
      {"size", "48K", ""},
      {"size", "48", ""},
      {"size", "garbage", "size, which holds \"garbage\""},
      {"size", "48M", "size, which holds \"48M\""},
      {"level", "one", "level, which holds \"one\""},
      {"shared_cpu_map", "0000ff,00000000", ""},
      {"shared_cpu_map", "zz", "shared_cpu_map, which holds \"zz\""},
  };
  for (const Planted& c : cases) {
    SCOPED_TRACE(std::string(c.file) + "=" + std::string(c.text));
    std::filesystem::remove_all(dir_);
    add(0, 1, "Data", "48K");
    std::ofstream(dir_ / "index0" / "shared_cpu_map") << "00000001\n";
    std::ofstream(dir_ / "index0" / c.file) << c.text << "\n";
    const std::string fault = library_cache_fault(dir_.string());
    if (c.said.empty()) {
      EXPECT_EQ(fault, "");
    } else {
      EXPECT_EQ(fault, "Google Benchmark would stop the run at " + (dir_ / "index0").string() + "/" + std::string(c.said) +
                           ": it reads CPU 0's caches for its context");
    }
  }
}

std::vector<std::string> labels(const std::vector<WorkingSet>& sets) {
  std::vector<std::string> names;
  names.reserve(sets.size());
  for (const WorkingSet& set : sets) names.push_back(set.label);
  return names;
}

TEST(WorkingSets, FollowTheCachesAndKeep12KiBAndTheRunnersBuffer) {
  const struct {
    CacheSizes caches;
    std::vector<std::string> labels;
  } cases[] = {
      {{48 * kKiB, kMiB, 32 * kMiB, "", ""}, {"12KiB", "384KiB", "768KiB", "12MiB", "128MiB"}},
      {{32 * kKiB, 512 * kKiB, 32 * kMiB, "", ""}, {"12KiB", "192KiB", "768KiB", "12MiB", "128MiB"}},
      {{32 * kKiB, 256 * kKiB, 4 * kMiB, "", ""}, {"12KiB", "96KiB", "768KiB", "1536KiB", "16MiB"}},
      {{32 * kKiB, 2 * kMiB, 0, "", ""}, {"12KiB", "768KiB", "8MiB"}},
      {{}, {"12KiB", "768KiB", "128MiB"}},
  };
  for (const auto& c : cases) {
    const std::vector<WorkingSet> sets = working_sets(c.caches);
    EXPECT_EQ(labels(sets), c.labels) << cache_text(c.caches);
    for (const WorkingSet& set : sets) {
      EXPECT_EQ(set.bytes % kWorkingSetGranule, 0u) << set.label;
      EXPECT_EQ(set.is_runner, set.label == "768KiB");
    }
  }
  EXPECT_EQ(working_sets({}).back().why, "beyond the caches, whatever they are");
  const std::vector<WorkingSet> zen5 = working_sets({48 * kKiB, kMiB, 32 * kMiB, "", ""});
  EXPECT_FALSE(zen5[2].beyond_l2);  // 768 KiB fits this L2
  EXPECT_TRUE(zen5[3].beyond_l2);
  EXPECT_EQ(zen5[3].why, "3/8 of L3");
}

TEST(WorkingSets, ASizeListIsParsedOrRefused) {
  std::string error;
  const struct {
    std::string_view list;
    std::vector<std::size_t> sizes;  // empty: refused
  } cases[] = {
      {"12KiB,768KiB,12MiB", {12 * kKiB, 768 * kKiB, 12 * kMiB}},
      {"1GiB", {kLargestWorkingSet}},
      {"24576", {24 * kKiB}},
      {"2GiB", {}},
      {"11KiB", {}},
      {"12kib", {}},
      {"", {}},
      {"12KiB,", {}},
      {"-12KiB", {}},
      {"99999999999999999999", {}},
      {"12KiB,12800", {}},
  };
  for (const auto& c : cases) {
    const auto sizes = parse_sizes(c.list, error);
    EXPECT_EQ(sizes.value_or(std::vector<std::size_t>{}), c.sizes) << c.list;
  }
  parse_sizes("99999999999999999999", error);
  EXPECT_EQ(error, "every size is from 12KiB to 1GiB");  // a number, only too large
  const std::size_t asked[] = {16 * kMiB, 12 * kKiB, 12 * kKiB};
  EXPECT_EQ(labels(working_sets_of(asked, {})), (std::vector<std::string>{"12KiB", "16MiB"}));
}

TEST(WorkingSets, ASizeIsLabelledInItsLargestWholeUnit) {
  const struct {
    std::size_t asked;
    std::string_view label;
  } cases[] = {
      {kLargestWorkingSet, "1GiB"},  // 1 GiB, a granule short of it once made granular
      {kLargestWorkingSet - kMiB, "1023MiB"},
      {kMiB, "1MiB"},
      {1536 * kKiB, "1536KiB"},
      {12 * kKiB, "12KiB"},
      {12800, "12KiB"},  // no unit whole: the nearest KiB
  };
  for (const auto& c : cases) {
    const std::size_t size[] = {c.asked};
    EXPECT_EQ(labels(working_sets_of(size, {})), std::vector<std::string>{std::string(c.label)}) << c.asked;
  }
}

}  // namespace
}  // namespace vorn::bench

// The rows stage: the jobs made from the working sets, the calibration and the level, before any
// buffer exists.
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <deque>
#include <set>
#include <string>
#include <vector>

#include "bench/rows/rows.h"
#include "core/kernel_facts.h"
#include "harness/runner.h"

namespace vorn::bench {
namespace {

constexpr std::size_t kRunnerBytes = std::size_t{kBufferFloats} * sizeof(float);
// 128 MiB in whole granules, as the working sets are made: past 2^24 floats.
constexpr std::size_t kBeyondFloatIndices = (std::size_t{128} << 20) / kWorkingSetGranule * kWorkingSetGranule;

std::vector<WorkingSet> sets() {
  return {{kSmallestWorkingSet, "12KiB", "L1", false, false},
          {kRunnerBytes, "768KiB", "the runner's buffer", true, false},
          {kBeyondFloatIndices, "128MiB", "4 times L3", false, true}};
}

// Every latency its own, so that a row that takes the wrong one shows.
Calibration calibration() {
  Calibration c;
  c.clock = {5.0, 7};
  latency_of(c.latencies, Latency::scalar_add) = 1.0;
  latency_of(c.latencies, Latency::vector_add) = 2.0;
  latency_of(c.latencies, Latency::wide_add) = 3.0;
  latency_of(c.latencies, Latency::zmm_add) = 4.0;
  return c;
}

std::deque<Job> rows_at(TargetLevel level) { return rows_on(sets(), calibration(), level, 0); }

std::size_t set_bytes(std::string_view label) {
  for (const WorkingSet& set : sets()) {
    if (set.label == label) return set.bytes;
  }
  return 0;
}

const Job* find(const std::deque<Job>& jobs, std::string_view key) {
  for (const Job& job : jobs) {
    if (job.key == key) return &job;
  }
  return nullptr;
}

TEST(Rows, EveryTargetTheLevelRunsHasRowsAndThePeersNeedAvx2) {
  const struct {
    TargetLevel level;
    std::set<std::string> targets;
  } cases[] = {
      {target_info(Target::sse2).lowest_level, {"scalar", "sse2"}},
      {kSse4Level, {"scalar", "sse2", "sse4"}},
      {kAvxLevel, {"scalar", "sse2", "sse4", "avx"}},
      {kAvx2Level, {"scalar", "sse2", "sse4", "avx", "avx2", "loops", "stdsimd"}},
      {kAvx512Level, {"scalar", "sse2", "sse4", "avx", "avx2", "avx512", "loops", "stdsimd"}},
  };
  for (const auto& c : cases) {
    const std::deque<Job> jobs = rows_at(c.level);
    std::set<std::string> targets;
    for (const Job& job : jobs) targets.insert(job.target);
    EXPECT_EQ(targets, c.targets) << "level " << c.level;
    for (std::size_t i = 0; i < jobs.size(); ++i) {
      EXPECT_EQ(jobs[i].index, i);
      EXPECT_EQ(jobs[i].key, jobs[i].kernel + "/" + jobs[i].target + "/" + jobs[i].size);
      EXPECT_EQ(find(jobs, jobs[i].key), &jobs[i]) << jobs[i].key << " twice";
    }
  }
}

// A row's speedup is over its partner kernel's row at the same size, timed before it on the same
// target (the scalar loop on its own); a peer's ratio is over the AVX2 row of its kernel.
TEST(Rows, PartnersAndReferencesAreTheRowsTheyStandFor) {
  const std::deque<Job> jobs = rows_at(kAvx512Level);
  for (const Job& job : jobs) {
    SCOPED_TRACE(job.key);
    const bool is_kernel = job.target != "scalar";
    const std::string_view partner = is_kernel ? kernel_facts(job.kernel).partner : "";
    ASSERT_EQ(job.partner.has_value(), !partner.empty());
    if (job.partner) {
      const Job& p = jobs[*job.partner];
      EXPECT_LT(p.index, job.index);
      EXPECT_EQ(p.kernel, partner);
      EXPECT_EQ(p.size, job.size);
      EXPECT_EQ(p.target, p.kernel.starts_with("scalar_") ? "scalar" : job.target);
    }
    const bool is_peer = job.target == "loops" || job.target == "stdsimd";
    ASSERT_EQ(job.reference.has_value(), is_peer);
    if (job.reference) {
      EXPECT_EQ(jobs[*job.reference].key, job.kernel + "/avx2/" + job.size);
    }
  }
}

// Each kernel row times its variant on its target with that target's counts and the add latency
// of its lane width; the peers, whose instructions the compiler chose, have no bound.
TEST(Rows, BoundsTakeTheTargetsCountsLatencyAndTheCalibrationsClock) {
  const struct {
    Target target;
    double add_latency;
  } cases[] = {{Target::sse2, 2.0}, {Target::sse4, 2.0}, {Target::avx, 3.0}, {Target::avx2, 3.0},
               {Target::avx512, 4.0}};
  const std::deque<Job> jobs = rows_at(kAvx512Level);
  for (const auto& c : cases) {
    const std::string target = target_name(c.target);
    const Job& job = *find(jobs, "soa_sum/" + target + "/12KiB");
    EXPECT_TRUE(job.bound.has_bound);
    // The blocked sums' longest cycle is their accumulator's adds.
    EXPECT_NEAR(job.bound.dependency_links * job.bound.dependency_latency, loop_counts("soa_sum", c.target).chain_adds * c.add_latency, 1e-6) << target;
    EXPECT_EQ(job.bound.counts.chain_adds, loop_counts("soa_sum", c.target).chain_adds) << target;
    EXPECT_EQ(address_of(job.fn), address_of(EntryForm{entry_forms(c.target).soa_sum})) << target;
    EXPECT_EQ(job.entry_form, "vorn::" + target + "::soa_sum");
  }
  for (const Job& job : jobs) {
    SCOPED_TRACE(job.key);
    EXPECT_EQ(job.clock.add_latency, 5.0);
    EXPECT_EQ(job.clock.read_overhead, 7u);
    if (job.target == "scalar") {
      EXPECT_EQ(job.bound.dependency_links, job.bound.counts.chain_adds);
      EXPECT_EQ(job.bound.dependency_latency, 1.0);
    }
    if (job.target == "loops" || job.target == "stdsimd") {
      EXPECT_FALSE(job.bound.has_bound);
      EXPECT_TRUE(job.entry_form.empty());
      EXPECT_NE(address_of(job.fn), address_of(jobs[*job.reference].fn));
    }
  }
}

// The swizzle sum has one fixed count, timed at the runner's buffer only; the offset rescale
// indexes floats exactly below 2^24 only; every other kernel runs at every set.
TEST(Rows, EachKernelRunsAtTheSetsItsContractAllows) {
  const std::deque<Job> jobs = rows_at(kAvx2Level);
  for (const Job& job : jobs) {
    SCOPED_TRACE(job.key);
    if (job.kernel == "aos_sum_swizzle") {
      EXPECT_EQ(job.size, "768KiB");
      EXPECT_EQ(job.count, kElementFloats * kSwizzleElements);
    } else {
      EXPECT_EQ(static_cast<std::size_t>(job.count) * sizeof(float), set_bytes(job.size));
      EXPECT_EQ(job.working_set_bytes, set_bytes(job.size));
    }
    if (job.kernel == "aos_rescale_offset") {
      EXPECT_NE(job.size, "128MiB");
    }
  }
  EXPECT_NE(find(jobs, "aos_rescale_offset/avx2/768KiB"), nullptr);
  EXPECT_NE(find(jobs, "aos_rescale/avx2/128MiB"), nullptr);
  EXPECT_EQ(find(jobs, "aos_sum_swizzle/avx2/12KiB"), nullptr);
}

// Elements are the row's units: a float, or a Float3 of three, of which a partial one is not read.
TEST(Rows, ElementsAreTheRowsUnits) {
  const std::deque<Job> jobs = rows_at(kAvx2Level);
  for (const Job& job : jobs) {
    SCOPED_TRACE(job.key);
    const double unit_floats = job.bound.bytes_per_element / sizeof(float);
    EXPECT_EQ(job.elements, std::floor(job.count / unit_floats));
  }
  EXPECT_EQ(find(jobs, "aos_sum_offset/sse2/12KiB")->elements, kSmallestWorkingSet / kElementBytes);
}

// A read probe streams in the row's width; a write probe in the shape of the variant's pass: as
// many stores of its width as one pass makes (AVX's two 16-byte halves).
TEST(Rows, ProbesStreamInTheShapeOfTheVariantsPass) {
  const struct {
    std::string_view key;
    Access access;
    Width width;
    int stores;
  } cases[] = {
      {"write_vector/sse2/12KiB", Access::write, Width::narrow, 1},
      {"write_vector/avx/12KiB", Access::write, Width::split, 2},
      {"write_vector/avx2/12KiB", Access::write, Width::wide, 1},
      {"write_vector/avx512/12KiB", Access::write, Width::line, 1},
      {"read_vector/avx/768KiB", Access::read, Width::split, 1},
      {"read_gather/avx512/128MiB", Access::read, Width::line, 1},
  };
  if (loop_counts("write_vector", Target::avx).loop_passes == 0.0) {
    GTEST_SKIP() << "no counts in a sanitizer build, so no pass to take the shape of";
  }
  const std::deque<Job> jobs = rows_at(kAvx512Level);
  for (const auto& c : cases) {
    const Job& job = *find(jobs, c.key);
    EXPECT_EQ(job.shape.access, c.access) << c.key;
    EXPECT_EQ(job.shape.width, c.width) << c.key;
    if (c.access == Access::write) {
      EXPECT_EQ(job.shape.stores_per_pass, c.stores) << c.key;
    }
  }
}

#if VORN_HAVE_HIGHWAY
// The Highway rows are those of the targets named, each kernel's beside vorn's AVX2 variant, their
// bounds from their own loops' counts and widths; the row through Highway's dynamic dispatch is
// named for its pick and timed and bounded on that target's loop. A target not compiled has none.
TEST(Rows, HighwayRowsAreOfTheTargetsNamedWithTheirOwnLoops) {
  const HighwayTargets highway{true, "1.0.3", {"sse4", "avx2", "avx9"}, "avx2"};
  const std::deque<Job> jobs = rows_on(sets(), calibration(), kAvx2Level, 0, highway);
  std::set<std::string> targets;
  for (const Job& job : jobs) {
    if (job.target.starts_with(kHighwayTargetPrefix)) targets.insert(job.target);
  }
  EXPECT_EQ(targets, (std::set<std::string>{"hwy_sse4", "hwy_avx2", "hwy@avx2"}));
  if (loop_counts("write_vector", Target::avx).loop_passes == 0.0) {
    GTEST_SKIP() << "no counts in a sanitizer build, so no loop to bound";
  }
  const struct {
    std::string_view key, entry_form;
    double add_latency;
    Width width;
  } cases[] = {
      {"read_vector/hwy_sse4/12KiB", "vorn::peers::highway::N_SSE4::read_vector", 2.0, Width::narrow},
      {"read_gather/hwy_avx2/768KiB", "vorn::peers::highway::N_AVX2::read_gather", 3.0, Width::wide},
      {"read_gather/hwy@avx2/768KiB", "vorn::peers::highway::N_AVX2::read_gather", 3.0, Width::wide},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    const Job& job = *find(jobs, c.key);
    ASSERT_TRUE(job.bound.has_bound) << job.no_bound;
    EXPECT_EQ(job.entry_form, c.entry_form);
    // No graph describes a Highway loop: its accumulators' adds alone.
    EXPECT_EQ(job.bound.dependency_links, job.bound.counts.chain_adds);
    EXPECT_EQ(job.bound.dependency_latency, c.add_latency);
    EXPECT_EQ(job.shape.width, c.width);
    EXPECT_GT(job.bound.counts.loop_passes, 0.0);
    EXPECT_EQ(jobs[*job.reference].key, job.kernel + "/avx2/" + job.size);
  }
  const Job& per_target = *find(jobs, "read_gather/hwy_avx2/768KiB");
  const Job& dispatched = *find(jobs, "read_gather/hwy@avx2/768KiB");
  EXPECT_NE(address_of(dispatched.fn), address_of(per_target.fn));
  EXPECT_EQ(loop_code_of(dispatched), loop_code_of(per_target));
  EXPECT_EQ(dispatched.bound.counts.gathers, per_target.bound.counts.gathers);
  EXPECT_GT(per_target.bound.counts.gathers, 0.0);
  EXPECT_EQ(jobs[*per_target.partner].key, "read_vector/hwy_avx2/768KiB");
}

TEST(Rows, NoHighwayRowsWhereNoneAreNamed) {
  for (const Job& job : rows_at(kAvx512Level)) EXPECT_FALSE(job.target.starts_with(kHighwayTargetPrefix)) << job.key;
}
#endif

}  // namespace
}  // namespace vorn::bench

/*
 * Checks which findings are drawn from a run's row figures and how they are written out, as
 * wrapped lines and as pairs for the JSON context. Most tests build a small table of rows with
 * variant, peer and highway, pass it with run() to conclusions_of, and read the result directly or
 * through conclusion_lines and conclusion_context. The helpers and run() must agree on the working
 * set, because rows at another size take no part in the comparison of variants. The last test asks
 * below_bound_cause alone.
 */
#include "bench/report/conclusions.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace vorn::bench {
namespace {

constexpr std::size_t kWidth = 120;
// Both the default size of a row and the size that run() reports, so a row made without a size
// counts as one at the runner's size.
constexpr std::string_view kRunner = "768KiB";

// Two flags follow from the arguments: only avx512 is marked as called by name, and only a row at
// kRunner as one at the runner's size. The placeholder cause lets a test see that a row's cause is
// carried through.
RowFigures variant(std::string kernel, std::string target, double cycles, double efficiency = 0.9,
                   std::string size = std::string(kRunner)) {
  RowFigures row;
  row.kernel = std::move(kernel);
  row.target = std::move(target);
  row.size = std::move(size);
  row.by_name = row.target == "avx512";
  row.runner_size = row.size == kRunner;
  row.core_cycles = cycles;
  row.efficiency = efficiency;
  row.cause = "a cause";
  return row;
}

// Efficiency 0 stands for having no bound, which keeps a peer out of the rows furthest below
// theirs.
RowFigures peer(std::string kernel, std::string target, double cycles) {
  RowFigures row = variant(std::move(kernel), std::move(target), cycles, 0.0);
  row.kind = RowKind::peer;
  row.by_name = false;
  return row;
}

// The tests rely on these figures: avx2 is the dispatched target, and the closing line must name
// CPU 10 and 7 unstable repetitions of 100.
RunFigures run() { return {10, "avx2", std::string(kRunner), 100, 7, 0}; }

// The lines as one text, each line's indent a single blank: a finding reads the same however it wraps.
std::string all_lines(const std::vector<std::string>& lines) {
  // Every line must hold something other than blanks, or substr would throw. The joined text
  // starts with a blank too.
  std::string text;
  for (const std::string& line : lines) text += " " + line.substr(line.find_first_not_of(' '));
  return text;
}

TEST(Conclusions, NameEveryKernelWhoseFastestVariantBeatsTheDispatchedOneClearly) {
  // Only a kernel's fastest variant is named, so read_gather gives avx at 1.50 / 0.50 = 3.00 and
  // not sse2 at 0.52. For soa_sum 0.20 / 0.19 is about 1.05, too little to report. If the 12KiB
  // row counted, avx2 would be the fastest read_gather and the finding would vanish.
  const std::vector<RowFigures> rows = {
      variant("read_gather", "sse2", 0.52), variant("read_gather", "avx", 0.50), variant("read_gather", "avx2", 1.50),
      variant("read_gather", "avx2", 0.10, 0.9, "12KiB"),  // another size does not count
      variant("soa_sum", "avx2", 0.20), variant("soa_sum", "sse2", 0.19),  // within the margin
      variant("write_vector", "avx2", 0.26), variant("write_vector", "avx512", 0.13),
      variant("read_vector", "sse2", 0.10),  // no dispatched row to beat
  };
  const Conclusions c = conclusions_of(rows, run());
  ASSERT_EQ(c.variants.size(), 2u);
  EXPECT_EQ(c.variants[0].kernel, "read_gather");
  EXPECT_EQ(c.variants[0].target, "avx");
  EXPECT_DOUBLE_EQ(c.variants[0].ratio, 3.0);
  EXPECT_FALSE(c.variants[0].by_name);
  EXPECT_EQ(c.variants[1].kernel, "write_vector");
  EXPECT_TRUE(c.variants[1].by_name);
  const std::string text = all_lines(conclusion_lines(c, kWidth));
  EXPECT_NE(text.find("read_gather avx 3.00x"), std::string::npos) << text;
  EXPECT_NE(text.find("write_vector avx512 2.00x"), std::string::npos) << text;
  EXPECT_NE(text.find("avx512 is called by name only"), std::string::npos) << text;
  EXPECT_EQ(text.find("soa_sum sse2"), std::string::npos) << text;
}

TEST(Conclusions, PeersAreHeldAgainstVornsFastestVariant) {
  // The yardstick is vorn's fastest variant, not the dispatched one: loops gives 1.20 / 0.60 = 2.0
  // over sse2, where avx2 would have given 6.8. The stdsimd row beats avx2 but not sse2, so it is
  // no finding.
  const std::vector<RowFigures> rows = {
      variant("aos_sum_coalesced", "sse2", 1.20), variant("aos_sum_coalesced", "avx2", 4.10),
      peer("aos_sum_coalesced", "loops", 0.60), peer("aos_sum_coalesced", "stdsimd", 1.50),
      variant("read_vector", "avx2", 0.25), peer("read_vector", "loops", 0.24),  // within the margin
  };
  const Conclusions c = conclusions_of(rows, run());
  ASSERT_EQ(c.peers.size(), 1u);
  EXPECT_EQ(c.peers[0].target, "loops");
  EXPECT_EQ(c.peers[0].over, "sse2");
  EXPECT_DOUBLE_EQ(c.peers[0].ratio, 2.0);
}

// Unlike a peer, it keeps an efficiency; its own kind is what separates it from the other peers.
RowFigures highway(std::string kernel, std::string target, double cycles) {
  RowFigures row = variant(std::move(kernel), std::move(target), cycles, 0.9);
  row.kind = RowKind::highway;
  row.by_name = false;
  return row;
}

// Each kernel's fastest Highway row against vorn's fastest variant: Highway ahead, vorn ahead, or
// within the margin, with both medians in the JSON's figures.
TEST(Conclusions, HighwayIsHeldAgainstVornsFastestVariantBothWays) {
  // Worked ratios: 0.90 / 0.36 = 2.5 for Highway, 1.25 / 0.25 = 5.0 for vorn, and 0.128 / 0.125 =
  // 1.024, which is even. The slower hwy_sse4 row must not be picked, and soa_sum must land in
  // none of the three lists.
  const std::vector<RowFigures> rows = {
      variant("aos_sum_coalesced", "avx", 0.90), variant("aos_sum_coalesced", "avx2", 2.70),
      highway("aos_sum_coalesced", "hwy_sse4", 1.00), highway("aos_sum_coalesced", "hwy_avx3", 0.36),
      variant("read_gather", "avx512", 0.25), highway("read_gather", "hwy_avx3", 1.25),
      variant("read_vector", "avx512", 0.125), highway("read_vector", "hwy@avx3", 0.128),
      highway("soa_sum", "hwy_avx2", 0.1),  // no vorn row to hold it against
  };
  const Conclusions c = conclusions_of(rows, run());
  ASSERT_EQ(c.highway.highway_faster.size(), 1u);
  EXPECT_EQ(c.highway.highway_faster[0].target, "hwy_avx3");
  EXPECT_EQ(c.highway.highway_faster[0].over, "avx");
  EXPECT_DOUBLE_EQ(c.highway.highway_faster[0].ratio, 2.5);
  ASSERT_EQ(c.highway.vorn_faster.size(), 1u);
  EXPECT_EQ(c.highway.vorn_faster[0].target, "avx512");
  EXPECT_EQ(c.highway.vorn_faster[0].over, "hwy_avx3");
  EXPECT_DOUBLE_EQ(c.highway.vorn_faster[0].ratio, 5.0);
  ASSERT_EQ(c.highway.even.size(), 1u);
  EXPECT_EQ(c.highway.even[0].kernel, "read_vector");
  EXPECT_TRUE(c.peers.empty());  // Highway rows are not among the other peers
  const std::string text = all_lines(conclusion_lines(c, kWidth));
  EXPECT_NE(text.find("Highway faster than vorn's fastest variant: aos_sum_coalesced hwy_avx3 2.50x over avx"),
            std::string::npos) << text;
  EXPECT_NE(text.find("vorn faster than Highway's fastest row: read_gather avx512 5.00x over hwy_avx3"),
            std::string::npos) << text;
  std::map<std::string, std::string> context;
  // Looking up an absent key in the map adds an empty text, so a lost finding shows as a failed
  // comparison below rather than as an exception.
  for (const auto& [key, value] : conclusion_context(c)) context[std::string(context_key(key))] = value;
  EXPECT_EQ(context["conclusion_highway_faster_than_vorn_figures"],
            "aos_sum_coalesced hwy_avx3 0.3600 against avx 0.9000 core cycles per element (2.50x)");
  EXPECT_EQ(context["conclusion_vorn_faster_than_highway_figures"],
            "read_gather avx512 0.2500 against hwy_avx3 1.2500 core cycles per element (5.00x)");
}

TEST(Conclusions, TheRowsFurthestBelowTheirBoundComeLowestFirstAKernelEachWithTheirCause) {
  // Kernel b has two low rows, and its 0.2 would come second if a kernel could appear twice. The
  // peer's 0 would come first if rows without a bound were let in.
  std::vector<RowFigures> rows = {variant("a", "sse2", 1, 0.5), variant("b", "sse2", 1, 0.1), variant("c", "sse2", 1, 0.9),
                                  variant("d", "sse2", 1, 0.3), peer("e", "loops", 1), variant("b", "avx", 1, 0.2)};
  // Row 1 is b's lowest; a cause unlike the placeholder shows that the finding takes it from that
  // very row.
  rows[1].cause = "divisions";
  const Conclusions c = conclusions_of(rows, run());
  ASSERT_EQ(c.below.size(), kBelowBoundRows);
  EXPECT_EQ(c.below[0].row, "b/sse2/768KiB");
  EXPECT_EQ(c.below[0].cause, "divisions");
  EXPECT_EQ(c.below[1].row, "d/sse2/768KiB");
  EXPECT_EQ(c.below[2].row, "a/sse2/768KiB");
}

TEST(Conclusions, SayWhatIsMissingRatherThanNothing) {
  const std::vector<RowFigures> rows = {variant("read_vector", "sse2", 0.5)};
  const std::string text = all_lines(conclusion_lines(conclusions_of(rows, run()), kWidth));
  EXPECT_NE(text.find("no avx2 row ran at 768KiB"), std::string::npos) << text;
  EXPECT_NE(text.find("no peer row ran at 768KiB"), std::string::npos) << text;
  EXPECT_NE(text.find("CPU 10 was not shared; 7 of 100 repetitions were unstable"), std::string::npos) << text;
  // With steal time unknown the claim must be weaker: the line says not time-shared and adds what
  // is not known.
  RunFigures unknown_steal = run();
  unknown_steal.steal_known = false;
  const std::string half_known = all_lines(conclusion_lines(conclusions_of(rows, unknown_steal), kWidth));
  EXPECT_NE(half_known.find("CPU 10 was not time-shared (steal time unknown)"), std::string::npos) << half_known;
}

TEST(Conclusions, FitTenLinesOfTheWidthEvenWithManyFindingsAndKeepEveryKernelThatBeatsTheDispatchedOne) {
  std::vector<RowFigures> rows;
  // Each kernel yields a finding of every sort: sse4 is 3.0 times as fast as avx2, stdsimd twice
  // as fast as sse4, and all efficiencies lie between 0.05 and 0.18. That is far more than the
  // lines can hold.
  for (int k = 0; k < 14; ++k) {
    const std::string kernel = "a_long_kernel_name_" + std::to_string(k);
    rows.push_back(variant(kernel, "avx2", 3.0, 0.05 + 0.01 * k));
    rows.push_back(variant(kernel, "sse4", 1.0, 0.05 + 0.01 * k));
    rows.push_back(peer(kernel, "stdsimd", 0.5));
  }
  const Conclusions c = conclusions_of(rows, run());
  const std::vector<std::string> lines = conclusion_lines(c, kWidth);
  EXPECT_LE(lines.size(), kConclusionLines);
  for (const std::string& line : lines) EXPECT_LE(line.size(), kWidth) << line;
  const std::string text = all_lines(lines);
  for (int k = 0; k < 14; ++k) {
    // The target after the number keeps a_long_kernel_name_1 from being found inside
    // a_long_kernel_name_13.
    EXPECT_NE(text.find("a_long_kernel_name_" + std::to_string(k) + " sse4"), std::string::npos) << text;
  }
  // Since the loop above found all the faster variants, the shortening must have fallen on other
  // findings.
  EXPECT_NE(text.find("more (in the JSON context)"), std::string::npos) << text;
  // The line on the run's steadiness stays last and is not pushed out by the limit.
  EXPECT_NE(lines.back().find("unstable"), std::string::npos);
}

TEST(Conclusions, TheContextHoldsEveryFinding) {
  const std::vector<RowFigures> rows = {variant("read_gather", "avx", 0.5), variant("read_gather", "avx2", 1.5, 0.2),
                                        peer("read_gather", "loops", 0.25)};
  std::map<std::string, std::string> context;
  for (const auto& [key, text] : conclusion_context(conclusions_of(rows, run()))) context[std::string(context_key(key))] = text;
  EXPECT_EQ(context["conclusions_working_set"], "768KiB");
  EXPECT_EQ(context["conclusion_faster_than_dispatched"], "read_gather avx 3.00x");
  EXPECT_EQ(context["conclusion_peer_faster_than_vorn"], "read_gather loops 2.00x over avx");
  // rfind from position 0 tests only how the text starts, so more may follow the first row.
  EXPECT_EQ(context["conclusion_furthest_below_bound"].rfind("read_gather/avx2/768KiB at 0.20 (a cause)", 0), 0u);
  EXPECT_EQ(context["conclusion_run"], "CPU 10 was not shared; 7 of 100 repetitions were unstable");
}

TEST(Conclusions, CausesFollowWhatTheRowShows) {
  struct Case {
    CauseFacts facts;
    std::string cause_starts;
  };
  // The pairs show what each cause depends on. Gathers, zmm gathers and scatters are blamed with
  // the first flag set, while gathers without it and lane loads with it get no cause. Bandwidth
  // needs the second flag as well. Loose shuffles are blamed with the first flag set or not.
  const Case cases[] = {
      {{"aos_sum", "shuffles (loose)", true, false}, "adds wait"},
      {{"rescale", "reload chain", false, false}, "no cause"},
      {{"rescale", "shuffles (loose)", false, false}, "adds wait behind lane rearranging"},
      {{"read", "gathers", true, false}, "beyond L1 its gathers"},
      {{"read", "gathers", false, false}, "no cause"},
      {{"read", "zmm gathers", true, false}, "beyond L1 its gathers"},
      {{"write", "scatters", true, false}, "beyond L1 its gathers"},
      {{"read", "lane loads", true, false}, "no cause"},
      {{"soa_sum", "bandwidth", true, true}, "fewer loads in flight"},
      {{"soa_sum", "bandwidth", true, false}, "no cause"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(below_bound_cause(c.facts).rfind(c.cause_starts, 0), 0u) << c.facts.family << " " << c.facts.limit;
  }
}

}  // namespace
}  // namespace vorn::bench

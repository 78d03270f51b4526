// Why a row below the band falls short: the cause its measurements show.
#include <gtest/gtest.h>

#include <string>

#include "bench/results/shortfall.h"

namespace vorn::bench {
namespace {

constexpr TermValue kGathers{"gathers", 3.6, Resource::load_store};
constexpr TermValue kLaneStores{"lane stores", 1.5, Resource::load_store};
constexpr TermValue kChain{"add chain", 2.0, Resource::none};
constexpr TermValue kBandwidth{"bandwidth", 1.8, Resource::none};

ShortfallFacts steady(double efficiency, double cycles, std::vector<TermValue> terms) {
  ShortfallFacts f;
  f.efficiency = efficiency;
  f.core_cycles_per_element = cycles;
  f.terms = std::move(terms);
  f.repetitions = 5;
  return f;
}

TEST(Shortfall, OnlyARowBelowTheBandHasOne) {
  for (double efficiency : {0.0, 0.90, 0.97, 1.03, 1.2}) {
    EXPECT_FALSE(shortfall_of(steady(efficiency, 2.0, {kChain}))) << efficiency;
  }
  EXPECT_TRUE(shortfall_of(steady(0.89, 2.0, {kChain})));
}

// The printed figure lies on the same side of each counted edge as the efficiency itself.
TEST(EfficiencyText, APrintedFigureIsOnItsOwnSideOfEveryEdge) {
  const struct {
    double efficiency;
    const char* printed;
  } cases[] = {
      {0.98, "0.98"},         {0.5, "0.50"},           {1.2, "1.20"},
      {0.8957, "0.896"},      // below the band: not "0.90"
      {0.8949, "0.89"},       {0.90, "0.90"},          {0.9049, "0.90"},
      {0.89996, "0.899"},     // three decimals would round it into the band too
      {0.999, "1.00"},        {1.0, "1.00"},
      {1.004, "1.004"},       // above 1: not "1.00"
      {1.0000004, "1.001"},   {1.03, "1.03"},          {1.0349, "1.035"},
      {1.0301, "1.031"},      {1.034, "1.034"},        {1.026, "1.03"},
  };
  for (const auto& c : cases) EXPECT_EQ(efficiency_text(c.efficiency), c.printed) << c.efficiency;
}

TEST(Shortfall, EachCauseFromWhatTheRowMeasured) {
  ShortfallFacts unsteady = steady(0.6, 4.0, {kChain});
  unsteady.unstable = 3;
  ShortfallFacts shared = steady(0.6, 4.0, {kChain});
  shared.shared = 1;
  ShortfallFacts far = steady(0.7, 3.0, {kChain});
  far.beyond_l1 = true;
  far.l1_size = "12KiB";
  far.l1_core_cycles_per_element = 2.1;
  far.l1_efficiency = 0.95;
  ShortfallFacts near_enough = far;
  near_enough.l1_core_cycles_per_element = 2.9;  // the small working set is as slow: not the cause
  ShortfallFacts as_its_bound = far;
  as_its_bound.efficiency = 0.6;
  as_its_bound.l1_efficiency = 0.5;  // in L1 as short of its bound: its bound grew as much as its time
  ShortfallFacts short_in_l1 = near_enough;
  short_in_l1.l1_efficiency = 0.72;
  const struct {
    const char* title;
    ShortfallFacts facts;
    Cause cause;
    const char* says;
  } cases[] = {
      {"most repetitions unsteady", unsteady, Cause::host, "3 of 5 repetitions unsteady"},
      {"time-shared", shared, Cause::host, "1 time-shared"},
      {"two terms of one unit add up", steady(0.65, 5.5, {kGathers, kLaneStores, kChain}), Cause::terms_add_up,
       "gathers 3.6 and lane stores 1.5 take turns on the load and store units: 5.1 core cycles, 93%"},
      {"terms of no shared unit do not add", steady(0.5, 4.0, {kChain, kBandwidth}), Cause::unexplained,
       "no measured cause"},
      {"slower beyond L1 than at 12KiB", far, Cause::working_set, "2.1 at 12KiB (eff 0.95): its time grew 43%"},
      {"as slow at 12KiB", near_enough, Cause::unexplained, "at 12KiB it reads 0.95"},
      {"its bound grew with its time", as_its_bound, Cause::own_loop, "the same loop reads 0.50"},
      {"as short of its bound at 12KiB", short_in_l1, Cause::own_loop, "reads 0.72, 2.9 core cycles"},
  };
  for (const auto& c : cases) {
    const std::optional<Shortfall> found = shortfall_of(c.facts);
    ASSERT_TRUE(found) << c.title;
    EXPECT_EQ(found->cause, c.cause) << c.title << ": " << found->text;
    EXPECT_NE(found->text.find(c.says), std::string::npos) << c.title << ": " << found->text;
  }
}

}  // namespace
}  // namespace vorn::bench

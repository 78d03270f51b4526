#pragma once
// Why a row falls short of its bound: every row whose median efficiency lies below the band names
// the cause its own measurements show. A pure function of what the row measured.

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bench/model/bound_model.h"

namespace vorn::bench {

// A bound explains a row whose efficiency lies in this band; below it the row says why.
inline constexpr double kBandLow = 0.90;
inline constexpr double kBandHigh = 1.03;
// A bound that a measurement beats is a wrong bound: an efficiency above this is marked.
inline constexpr double kBeatenEfficiency = 1.0;

// The efficiency as vorn prints it: two decimals, or three where two would carry it across an edge
// the summary counts by (the band's and kBeatenEfficiency), and then rounded toward its own side,
// so that a printed 0.90 is in the band and a printed 1.00 is not above it.
std::string efficiency_text(double efficiency);

enum class Cause { host, terms_add_up, working_set, own_loop, unexplained };
// terms_add_up: terms of one Resource take turns on it rather than overlap. own_loop: the same loop
// over data in L1 falls as short of its bound, so what holds the row back is in its loop.
inline constexpr std::array kCauses = {Cause::host, Cause::terms_add_up, Cause::working_set, Cause::own_loop,
                                       Cause::unexplained};

// Beyond L1 the working set costs a row where its time grows by at least this much over the same
// loop's in L1, and by this much more than its bound grows.
inline constexpr double kWorkingSetGrowth = 0.05;

// The cause's name in the summary's counts.
std::string_view cause_name(Cause cause);

// What a row measured that a cause can be read from.
struct ShortfallFacts {
  double efficiency = 0.0;
  double core_cycles_per_element = 0.0;  // the median
  std::vector<TermValue> terms;          // of its bound, from the fastest probes its repetitions saw
  double repetitions = 0.0, unstable = 0.0, shared = 0.0;
  bool beyond_l1 = false;
  // The same variant at the smallest working set, if it ran there and this row is not it.
  std::string l1_size;
  double l1_core_cycles_per_element = 0.0;
  double l1_efficiency = 0.0;
};

struct Shortfall {
  Cause cause = Cause::unexplained;
  std::string text;
};

// The terms of one shared unit, the unit whose terms add up to most, and which unit; nothing where
// no unit has two.
std::vector<TermValue> largest_shared_unit(const std::vector<TermValue>& terms, Resource& unit);

// Nothing for a row inside the band or above it, or without a bound.
std::optional<Shortfall> shortfall_of(const ShortfallFacts& facts);

}  // namespace vorn::bench

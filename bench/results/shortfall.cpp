/*
 * Tries the causes of a low efficiency in a fixed order and returns the first that the row's
 * figures bear out: the host, terms adding up on one unit, the working set, the loop itself, and
 * last no cause. The order matters, since a later cause is named only for a row that the earlier
 * tests passed over.
 */
#include "bench/results/shortfall.h"

#include <cmath>
#include <cstdlib>
#include <tuple>

#include "bench/text.h"

namespace vorn::bench {
namespace {

// On equal sums the earlier unit wins, as a later one must add up to strictly more. Resource::none
// is absent, so terms without a unit are never taken as sharing one.
constexpr std::array kSharedUnits = {Resource::fp_pipes, Resource::load_store, Resource::front_end};

std::string_view unit_name(Resource unit) {
  switch (unit) {
    case Resource::fp_pipes: return "the floating-point pipes";
    case Resource::load_store: return "the load and store units";
    case Resource::front_end: return "the front end";
    case Resource::none: break;
  }
  return "";
}

std::string terms_text(const std::vector<TermValue>& terms) {
  std::string text;
  for (std::size_t i = 0; i < terms.size(); ++i) {
    text += (i == 0 ? "" : i + 1 == terms.size() ? " and " : ", ") + std::string(terms[i].limit) +
            formatted(" %.3g", terms[i].cycles_per_element);
  }
  return text;
}

double sum_of(const std::vector<TermValue>& terms) {
  double sum = 0.0;
  for (const TermValue& term : terms) sum += term.cycles_per_element;
  return sum;
}

constexpr int kDecimals = 2, kEdgeDecimals = 3;

// Which side of each counted edge an efficiency lies on.
std::tuple<bool, bool, bool> sides_of(double efficiency) {
  // Strict on every edge, so a value equal to one has not crossed it.
  return {efficiency < kBandLow, efficiency > kBeatenEfficiency, efficiency > kBandHigh};
}

}  // namespace

// The text is parsed back and compared, so what counts is the figure as read: 0.896 would print as
// 0.90, on the other side of kBandLow, and so keeps its third decimal.
std::string efficiency_text(double efficiency) {
  for (int decimals : {kDecimals, kEdgeDecimals}) {
    std::string text = formatted("%.*f", decimals, efficiency);
    if (sides_of(std::strtod(text.c_str(), nullptr)) == sides_of(efficiency)) return text;
  }
  // Closer to an edge than three decimals show: the last one is rounded away from the edge.
  const double scale = std::pow(10.0, kEdgeDecimals);
  const double rounded = std::strtod(formatted("%.*f", kEdgeDecimals, efficiency).c_str(), nullptr);
  // 0.8997 reads 0.900 at three decimals, which is above it, so it goes down to 0.899; 1.0002
  // reads 1.000 and goes up to 1.001.
  const double toward_side = rounded > efficiency ? std::floor(efficiency * scale) : std::ceil(efficiency * scale);
  return formatted("%.*f", kEdgeDecimals, toward_side / scale);
}

// The terms of one shared unit, the unit whose terms add up to most; nothing where no unit has two.
std::vector<TermValue> largest_shared_unit(const std::vector<TermValue>& terms, Resource& unit) {
  std::vector<TermValue> largest;
  for (Resource candidate : kSharedUnits) {
    std::vector<TermValue> on_unit;
    for (const TermValue& term : terms) {
      // A term of zero takes no turn, so it must not make a lone term look shared.
      if (term.unit == candidate && term.cycles_per_element > 0.0) on_unit.push_back(term);
    }
    if (on_unit.size() > 1 && sum_of(on_unit) > sum_of(largest)) {
      largest = on_unit;
      unit = candidate;
    }
  }
  return largest;
}

std::string_view cause_name(Cause cause) {
  switch (cause) {
    case Cause::host: return "the host";
    case Cause::terms_add_up: return "units taking turns";
    case Cause::working_set: return "the working set";
    case Cause::own_loop: return "its own loop";
    case Cause::unexplained: break;
  }
  return "no measured cause";
}

std::optional<Shortfall> shortfall_of(const ShortfallFacts& f) {
  if (f.efficiency <= 0.0 || f.efficiency >= kBandLow) return std::nullopt;
  // More than half unsteady, or any time-sharing: 3 of 5 counts, 2 of 4 does not. This comes first
  // because the later tests rest on the same timings.
  if (f.unstable * 2 > f.repetitions || f.shared > 0.0) {
    return Shortfall{Cause::host, formatted("the host: %.0f of %.0f repetitions unsteady, %.0f time-shared", f.unstable,
                                            f.repetitions, f.shared)};
  }
  Resource unit = Resource::none;
  const std::vector<TermValue> shared = largest_shared_unit(f.terms, unit);
  // Gathers of 3.0 and lane stores of 1.5 against 4.8 measured cycles give 0.94, enough to explain
  // the time.
  const double shared_share = sum_of(shared) / f.core_cycles_per_element;
  if (shared_share >= kBandLow) {
    const std::string_view name = unit_name(unit);
    return Shortfall{Cause::terms_add_up, formatted("%s take turns on %.*s: %.3g core cycles, %.0f%% of its time",
                                                    terms_text(shared).c_str(), static_cast<int>(name.size()),
                                                    name.data(), sum_of(shared), 100.0 * shared_share)};
  }
  const bool has_l1 = f.beyond_l1 && f.l1_core_cycles_per_element > 0.0 && f.l1_efficiency > 0.0;
  if (has_l1) {
    const double time_growth = f.core_cycles_per_element / f.l1_core_cycles_per_element;
    // Efficiency is bound over time, so efficiency times cycles gives the bound back. With 2.0
    // cycles at 0.60 here and 1.0 at 0.80 in L1, the bound grew 1.2 / 0.8 = 1.5 times while the
    // time doubled; 2.0 exceeds 1.5 * 1.05, so the working set is the cause.
    const double bound_growth = (f.efficiency * f.core_cycles_per_element) / (f.l1_efficiency * f.l1_core_cycles_per_element);
    if (time_growth >= 1.0 + kWorkingSetGrowth && time_growth >= bound_growth * (1.0 + kWorkingSetGrowth)) {
      return Shortfall{Cause::working_set,
                       formatted("the working set: %.3g core cycles per element here, %.3g at %s (eff %s): its time "
                                 "grew %.0f%% beyond L1, its bound %.0f%%, the levels beyond that its bound's probes do "
                                 "not see",
                                 f.core_cycles_per_element, f.l1_core_cycles_per_element, f.l1_size.c_str(),
                                 efficiency_text(f.l1_efficiency).c_str(), 100.0 * (time_growth - 1.0), 100.0 * (bound_growth - 1.0))};
    }
    // An L1 efficiency inside the band rules the loop out, and the row ends as unexplained.
    if (f.l1_efficiency < kBandLow) {
      return Shortfall{Cause::own_loop,
                       formatted("its own loop: over data in L1 (%s) the same loop reads %s, %.3g core cycles per "
                                 "element, and here its time grew no more than its bound (%.0f%% against %.0f%%)",
                                 f.l1_size.c_str(), efficiency_text(f.l1_efficiency).c_str(), f.l1_core_cycles_per_element,
                                 100.0 * (time_growth - 1.0), 100.0 * (bound_growth - 1.0))};
    }
  }
  std::string tried = "no measured cause: steady repetitions, ";
  tried += shared.empty() ? "no two of its terms on one unit"
                          : formatted("the terms of one unit add up to %.0f%% of its time", 100.0 * shared_share);
  if (!f.l1_size.empty()) tried += ", at " + f.l1_size + " it reads " + efficiency_text(f.l1_efficiency);
  return Shortfall{Cause::unexplained, tried};
}

}  // namespace vorn::bench

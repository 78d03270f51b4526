/*
 * Puts the run's comparisons into words for two readers. findings() turns the Conclusions into a
 * list of Finding in a fixed order; conclusion_lines() wraps them for the terminal and drops items
 * until they fit kConclusionLines, while conclusion_context() gives the full lists under JSON
 * keys. The latter picks findings by position, so a change of order in findings() must be made
 * there too.
 */
#include "bench/report/conclusions.h"

#include <algorithm>

#include "bench/model/bound_model.h"
#include "bench/results/shortfall.h"
#include "bench/text.h"

namespace vorn::bench {
namespace {

constexpr std::size_t kIndent = 2, kContinuation = 4;

std::string faster_text(const Faster& f) {
  return f.kernel + " " + f.target + " " + ratio_text(f.ratio) + (f.over.empty() ? "" : " over " + f.over);
}

std::string below_text(const BelowBound& b) {
  return b.row + " at " + efficiency_text(b.efficiency) + " (" + b.cause + ")";
}

template <class Item, class Text>
std::vector<std::string> texts(const std::vector<Item>& items, Text text) {
  std::vector<std::string> out;
  out.reserve(items.size());
  for (const Item& item : items) out.push_back(text(item));
  return out;
}

// The separator goes before an item only once there is text, so a and b with ", " give "a, b", and
// no items give an empty string.
std::string joined(const std::vector<std::string>& items, std::string_view separator) {
  std::string text;
  for (const std::string& item : items) text += (text.empty() ? "" : std::string(separator)) + item;
  return text;
}

// One finding: its words before the items, the items, and what it says when there are none.
struct Finding {
  std::string lead;
  std::vector<std::string> items;
  std::string separator;
  std::string none;
  std::string tail;  // after the items
};

// `shown` must not exceed the number of items, as it bounds the copy below; it is not read when
// there are none. `width` must be larger than kIndent, or the unsigned subtraction wraps round.
std::vector<std::string> finding_lines(const Finding& f, std::size_t shown, std::size_t width) {
  std::string text = f.lead;
  if (f.items.empty()) {
    text += f.none;
  } else {
    std::vector<std::string> items(f.items.begin(), f.items.begin() + static_cast<std::ptrdiff_t>(shown));
    text += joined(items, f.separator);
    // With 5 items and 2 shown, this adds "and 3 more".
    if (shown < f.items.size()) text += formatted(" and %zu more (in the JSON context)", f.items.size() - shown);
    text += f.tail;
  }
  // Wrapped narrower by kIndent, and with a smaller continuation indent, because the loop below
  // puts those two spaces back in front of every line.
  std::vector<std::string> lines = wrapped(text, width - kIndent, kContinuation - kIndent);
  for (std::string& line : lines) line.insert(0, kIndent, ' ');
  return lines;
}

std::string state_text(const RunFigures& run) {
  const std::string shared = run.shared > 0.0 ? formatted("CPU %d was shared in %.0f of %.0f repetitions", run.cpu,
                                                          run.shared, run.repetitions)
                                              : formatted(run.steal_known ? "CPU %d was not shared"
                                                                          : "CPU %d was not time-shared (steal time unknown)",
                                                          run.cpu);
  return shared + formatted("; %.0f of %.0f repetitions were unstable", run.unstable, run.repetitions);
}

// Tells "nothing was faster" from "nothing was there to compare", which an empty list alone would
// not.
std::string faster_none(const Conclusions& c) {
  return c.dispatched_ran ? "none" : "no " + c.run.dispatched + " row ran at " + c.run.runner_size;
}

std::string highway_none(const Conclusions& c) {
  return c.highway_ran ? "none" : "no Highway row ran at " + c.run.runner_size;
}

// Both medians of a comparison, for the JSON: "read_vector hwy_avx3 0.0630 against avx512 0.0625 ...".
std::string figures_text(const Faster& f) {
  return f.kernel + " " + f.target + " " + formatted("%.4f", f.cycles) + " against " + f.over + " " +
         formatted("%.4f", f.over_cycles) + " core cycles per element (" + ratio_text(f.ratio) + ")";
}

// The order is relied on: the variants are at 0, the peers at 1, Highway's two at 2 and 3 only if
// it was built, and the bounds always last.
std::vector<Finding> findings(const Conclusions& c) {
  std::string by_name_note;
  for (const Faster& f : c.variants) {
    // Only the first variant called by name gets the note. It becomes the tail, which
    // finding_lines prints only after items.
    if (f.by_name && by_name_note.empty()) by_name_note = "; " + f.target + " is called by name only";
  }
  std::vector<Finding> found = {
      {"a variant faster than " + c.run.dispatched + ", the one the dispatchers call: ",
       texts(c.variants, faster_text), ", ", faster_none(c), by_name_note},
      {"a peer faster than vorn's fastest variant: ", texts(c.peers, faster_text), ", ",
       c.peers_ran ? "none" : "no peer row ran at " + c.run.runner_size, ""},
  };
  // A matrix built without Highway says so in its header, once.
  if (c.run.highway_built) {
    found.push_back({"Highway faster than vorn's fastest variant: ", texts(c.highway.highway_faster, faster_text),
                     ", ", highway_none(c), ""});
    found.push_back(
        {"vorn faster than Highway's fastest row: ", texts(c.highway.vorn_faster, faster_text), ", ", highway_none(c), ""});
  }
  found.push_back({"furthest below their bound: ", texts(c.below, below_text), "; ", "no row has a bound", ""});
  return found;
}

}  // namespace

std::vector<std::string> conclusion_lines(const Conclusions& c, std::size_t width) {
  // The margin is a ratio, so 1.02 would print as 2%.
  const std::string heading = "Conclusions, from this run's medians at " + c.run.runner_size +
                              ", the runner's working set (faster: by more than " +
                              formatted("%.0f%%", 100.0 * (kClearMargin - 1.0)) + " in core cycles):";
  const std::vector<Finding> parts = findings(c);
  // Every item of every finding while they fit; past that the later findings show fewer.
  std::vector<std::size_t> shown;
  shown.reserve(parts.size());
  for (const Finding& f : parts) shown.push_back(f.items.size());
  const std::vector<std::string> heading_lines = wrapped(heading, width, kContinuation);
  // Lays out every finding again with the current `shown`, since dropping one item may or may not
  // save a wrapped line.
  auto count_lines = [&] {
    std::size_t lines = heading_lines.size() + 1;  // and the run's state
    for (std::size_t i = 0; i < parts.size(); ++i) lines += finding_lines(parts[i], shown[i], width).size();
    return lines;
  };
  // Runs from the last finding back to the first, and i-- > 0 ends the unsigned count without
  // passing below zero. Each finding is cut to one item before an earlier one loses any; with
  // counts 4, 3, 3 the first cuts give 4, 3, 2 and 4, 3, 1. An empty finding stays as it is.
  for (std::size_t i = parts.size(); i-- > 0;) {
    while (count_lines() > kConclusionLines && shown[i] > 1) --shown[i];
  }
  std::vector<std::string> lines = heading_lines;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    for (std::string& line : finding_lines(parts[i], shown[i], width)) lines.push_back(std::move(line));
  }
  // Not wrapped, so it is the single line that count_lines adds for it.
  lines.push_back(std::string(kIndent, ' ') + state_text(c.run));
  // The last resort when one item each is still too much: lines go from the end, the run's state
  // first.
  if (lines.size() > kConclusionLines) lines.resize(kConclusionLines);
  return lines;
}

std::vector<std::pair<ContextKey, std::string>> conclusion_context(const Conclusions& c) {
  const std::vector<Finding> parts = findings(c);
  // Only the items or the `none` text; the lead and tail belong to the terminal lines.
  auto all = [](const Finding& f) { return f.items.empty() ? f.none : joined(f.items, f.separator); };
  std::vector<std::pair<ContextKey, std::string>> context = {
      {ContextKey::conclusions_working_set, c.run.runner_size},
      {ContextKey::conclusion_faster_than_dispatched, all(parts[0])},
      {ContextKey::conclusion_peer_faster_than_vorn, all(parts[1])},
  };
  // Must be the same condition as in findings(): without Highway, parts[2] is the finding about
  // bounds and parts[3] does not exist. The rows that came out even appear only here, and an empty
  // list of figures gives an empty string, not "none".
  if (c.run.highway_built) {
    context.insert(context.end(), {
        {ContextKey::conclusion_highway_faster_than_vorn, all(parts[2])},
        {ContextKey::conclusion_vorn_faster_than_highway, all(parts[3])},
        {ContextKey::conclusion_highway_faster_than_vorn_figures, joined(texts(c.highway.highway_faster, figures_text), "; ")},
        {ContextKey::conclusion_vorn_faster_than_highway_figures, joined(texts(c.highway.vorn_faster, figures_text), "; ")},
        {ContextKey::conclusion_highway_even_with_vorn_figures, joined(texts(c.highway.even, figures_text), "; ")},
    });
  }
  // back() finds the bounds whether or not Highway's findings stand before them.
  context.insert(context.end(), {
      {ContextKey::conclusion_furthest_below_bound, all(parts.back())},
      {ContextKey::conclusion_run, state_text(c.run)},
  });
  return context;
}

}  // namespace vorn::bench

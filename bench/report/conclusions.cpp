#include "bench/report/conclusions.h"

#include <algorithm>

#include "bench/model/bound_model.h"
#include "bench/text.h"

namespace vorn::bench {
namespace {

constexpr std::size_t kIndent = 2, kContinuation = 4;

// The fastest row of `kind` at the runner's size for each kernel, in the order kernels first appear.
std::vector<const RowFigures*> fastest_per_kernel(const std::vector<RowFigures>& rows, RowKind kind) {
  std::vector<const RowFigures*> fastest;
  for (const RowFigures& row : rows) {
    if (row.kind != kind || !row.runner_size || row.core_cycles <= 0.0) continue;
    const auto same = std::find_if(fastest.begin(), fastest.end(),
                                   [&](const RowFigures* f) { return f->kernel == row.kernel; });
    if (same == fastest.end()) {
      fastest.push_back(&row);
    } else if (row.core_cycles < (*same)->core_cycles) {
      *same = &row;
    }
  }
  return fastest;
}

const RowFigures* dispatched_row(const std::vector<RowFigures>& rows, const RunFigures& run, std::string_view kernel) {
  for (const RowFigures& row : rows) {
    if (row.kernel == kernel && row.target == run.dispatched && row.runner_size && row.core_cycles > 0.0) return &row;
  }
  return nullptr;
}

std::string faster_text(const Faster& f) {
  return f.kernel + " " + f.target + " " + ratio_text(f.ratio) + (f.over.empty() ? "" : " over " + f.over);
}

std::string below_text(const BelowBound& b) {
  return b.row + " at " + formatted("%.2f", b.efficiency) + " (" + b.cause + ")";
}

template <class Item, class Text>
std::vector<std::string> texts(const std::vector<Item>& items, Text text) {
  std::vector<std::string> out;
  out.reserve(items.size());
  for (const Item& item : items) out.push_back(text(item));
  return out;
}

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

std::vector<std::string> finding_lines(const Finding& f, std::size_t shown, std::size_t width) {
  std::string text = f.lead;
  if (f.items.empty()) {
    text += f.none;
  } else {
    std::vector<std::string> items(f.items.begin(), f.items.begin() + static_cast<std::ptrdiff_t>(shown));
    text += joined(items, f.separator);
    if (shown < f.items.size()) text += formatted(" and %zu more (in the JSON context)", f.items.size() - shown);
    text += f.tail;
  }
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

std::string faster_none(const Conclusions& c) {
  return c.dispatched_ran ? "none" : "no " + c.run.dispatched + " row ran at " + c.run.runner_size;
}

std::string highway_none(const Conclusions& c) {
  return c.highway_ran ? "none" : "no Highway row ran at " + c.run.runner_size;
}

// Both medians of a comparison, for the JSON: "read_vector hwy_avx3 0.0630 against avx512 0.0625".
std::string figures_text(const Faster& f) {
  return f.kernel + " " + f.target + " " + formatted("%.4f", f.cycles) + " against " + f.over + " " +
         formatted("%.4f", f.over_cycles) + " core cycles per element (" + ratio_text(f.ratio) + ")";
}

std::vector<Finding> findings(const Conclusions& c) {
  std::string by_name_note;
  for (const Faster& f : c.variants) {
    if (f.by_name && by_name_note.empty()) by_name_note = "; " + f.target + " is called by name only";
  }
  return {
      {"a variant faster than " + c.run.dispatched + ", the one the dispatchers call: ",
       texts(c.variants, faster_text), ", ", faster_none(c), by_name_note},
      {"a peer faster than vorn's fastest variant: ", texts(c.peers, faster_text), ", ",
       c.peers_ran ? "none" : "no peer row ran at " + c.run.runner_size, ""},
      {"Highway faster than vorn's fastest variant: ", texts(c.highway.highway_faster, faster_text), ", ",
       highway_none(c), ""},
      {"vorn faster than Highway's fastest row: ", texts(c.highway.vorn_faster, faster_text), ", ", highway_none(c), ""},
      {"furthest below their bound: ", texts(c.below, below_text), "; ", "no row has a bound", ""},
  };
}

// Each kernel's fastest Highway row against vorn's fastest variant, both medians kept.
void compare_highway(Conclusions& c, const std::vector<RowFigures>& rows,
                     const std::vector<const RowFigures*>& variants) {
  for (const RowFigures* hwy : fastest_per_kernel(rows, RowKind::highway)) {
    const auto vorn = std::find_if(variants.begin(), variants.end(),
                                   [&](const RowFigures* v) { return v->kernel == hwy->kernel; });
    if (vorn == variants.end()) continue;
    c.highway_ran = true;
    const double vorn_over_highway = (*vorn)->core_cycles / hwy->core_cycles;
    if (vorn_over_highway > kClearMargin) {
      c.highway.highway_faster.push_back(
          {hwy->kernel, hwy->target, vorn_over_highway, (*vorn)->target, false, hwy->core_cycles, (*vorn)->core_cycles});
    } else if (1.0 / vorn_over_highway > kClearMargin) {
      c.highway.vorn_faster.push_back({hwy->kernel, (*vorn)->target, 1.0 / vorn_over_highway, hwy->target,
                                       (*vorn)->by_name, (*vorn)->core_cycles, hwy->core_cycles});
    } else {
      c.highway.even.push_back(
          {hwy->kernel, hwy->target, vorn_over_highway, (*vorn)->target, false, hwy->core_cycles, (*vorn)->core_cycles});
    }
  }
}

}  // namespace

std::string below_bound_cause(const CauseFacts& facts) {
  if (facts.limit.ends_with(kLooseMark)) return "adds wait behind lane rearranging on the same pipes: a loose bound";
  const bool gathers = facts.limit.find("gathers") != std::string_view::npos || facts.limit == "scatters";
  if (gathers && facts.beyond_l1) return "beyond L1 its gathers cost more than the probe's in L1";
  if (facts.limit == kBandwidthLimit && facts.beyond_l2) return "fewer loads in flight than the probe's stream";
  return "no cause that the run shows";
}

Conclusions conclude(const std::vector<RowFigures>& rows, const RunFigures& run) {
  Conclusions c;
  c.run = run;
  const std::vector<const RowFigures*> variants = fastest_per_kernel(rows, RowKind::variant);
  for (const RowFigures* fastest : variants) {
    const RowFigures* dispatched = dispatched_row(rows, run, fastest->kernel);
    if (!dispatched) continue;
    c.dispatched_ran = true;
    const double ratio = dispatched->core_cycles / fastest->core_cycles;
    if (ratio > kClearMargin) c.variants.push_back({fastest->kernel, fastest->target, ratio, "", fastest->by_name});
  }
  for (const RowFigures* peer : fastest_per_kernel(rows, RowKind::peer)) {
    const auto vorn = std::find_if(variants.begin(), variants.end(),
                                   [&](const RowFigures* v) { return v->kernel == peer->kernel; });
    if (vorn == variants.end()) continue;
    c.peers_ran = true;
    const double ratio = (*vorn)->core_cycles / peer->core_cycles;
    if (ratio > kClearMargin) c.peers.push_back({peer->kernel, peer->target, ratio, (*vorn)->target});
  }
  compare_highway(c, rows, variants);
  std::vector<const RowFigures*> bounded;
  for (const RowFigures& row : rows) {
    if (row.efficiency > 0.0) bounded.push_back(&row);
  }
  std::stable_sort(bounded.begin(), bounded.end(),
                   [](const RowFigures* a, const RowFigures* b) { return a->efficiency < b->efficiency; });
  // A kernel's lowest row only, so that one kernel's sizes do not crowd the others out.
  std::vector<std::string_view> kernels;
  for (const RowFigures* row : bounded) {
    if (c.below.size() == kBelowBoundRows) break;
    if (std::find(kernels.begin(), kernels.end(), row->kernel) != kernels.end()) continue;
    kernels.push_back(row->kernel);
    c.below.push_back({row->kernel + "/" + row->target + "/" + row->size, row->efficiency, row->cause});
  }
  return c;
}

std::vector<std::string> conclusion_lines(const Conclusions& c, std::size_t width) {
  const std::string heading = "Conclusions, from this run's medians at " + c.run.runner_size +
                              ", the runner's working set (faster: by more than " +
                              formatted("%.0f%%", 100.0 * (kClearMargin - 1.0)) + " in core cycles):";
  const std::vector<Finding> parts = findings(c);
  // Every item of every finding while they fit; past that the later findings show fewer.
  std::vector<std::size_t> shown;
  shown.reserve(parts.size());
  for (const Finding& f : parts) shown.push_back(f.items.size());
  const std::vector<std::string> heading_lines = wrapped(heading, width, kContinuation);
  auto count_lines = [&] {
    std::size_t lines = heading_lines.size() + 1;  // and the run's state
    for (std::size_t i = 0; i < parts.size(); ++i) lines += finding_lines(parts[i], shown[i], width).size();
    return lines;
  };
  for (std::size_t i = parts.size(); i-- > 0;) {
    while (count_lines() > kConclusionLines && shown[i] > 1) --shown[i];
  }
  std::vector<std::string> lines = heading_lines;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    for (std::string& line : finding_lines(parts[i], shown[i], width)) lines.push_back(std::move(line));
  }
  lines.push_back(std::string(kIndent, ' ') + state_text(c.run));
  if (lines.size() > kConclusionLines) lines.resize(kConclusionLines);
  return lines;
}

std::vector<std::pair<std::string, std::string>> conclusion_context(const Conclusions& c) {
  const std::vector<Finding> parts = findings(c);
  auto all = [](const Finding& f) { return f.items.empty() ? f.none : joined(f.items, f.separator); };
  return {
      {"conclusions_working_set", c.run.runner_size},
      {"conclusion_faster_than_dispatched", all(parts[0])},
      {"conclusion_peer_faster_than_vorn", all(parts[1])},
      {"conclusion_highway_faster_than_vorn", all(parts[2])},
      {"conclusion_vorn_faster_than_highway", all(parts[3])},
      {"conclusion_highway_faster_than_vorn_figures", joined(texts(c.highway.highway_faster, figures_text), "; ")},
      {"conclusion_vorn_faster_than_highway_figures", joined(texts(c.highway.vorn_faster, figures_text), "; ")},
      {"conclusion_highway_even_with_vorn_figures", joined(texts(c.highway.even, figures_text), "; ")},
      {"conclusion_furthest_below_bound", all(parts[4])},
      {"conclusion_run", state_text(c.run)},
  };
}

}  // namespace vorn::bench

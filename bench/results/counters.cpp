#include "bench/results/counters.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <string>

namespace vorn::bench {
namespace {

// How a repetition takes a figure over its threads.
enum class Threads { median, slowest, added, most };
// How a row takes it over its repetitions.
enum class Repetitions { median, total };
// Which rows' runs carry it.
enum class Rows { every, single, threaded };
// When a row carries it: always, only with a bound, or only where it is above 0.
enum class When { always, bounded, positive };

// One thread's value of a figure: its repetition, and the row's bytes per element.
using ThreadValue = double (*)(const Repetition& r, double bytes_per_element);

template <auto member>
double of(const Repetition& r, double) {
  return static_cast<double>(r.*member);
}

struct FigureCounter {
  std::string_view name;
  double Figures::*figure;
  ThreadValue value;
  Threads threads;
  Repetitions repetitions;
  Rows rows;
  When when;
};

constexpr FigureCounter kFigures[] = {
    {"cycles_per_element", &Figures::cycles_per_element, of<&Repetition::tsc_cycles_per_element>, Threads::median,
     Repetitions::median, Rows::every, When::always},
    {"core_cycles_per_element", &Figures::core_cycles_per_element, of<&Repetition::core_cycles_per_element>,
     Threads::median, Repetitions::median, Rows::every, When::always},
    {"worst_cycles_per_element", &Figures::worst_cycles_per_element, of<&Repetition::tsc_cycles_per_element>,
     Threads::slowest, Repetitions::median, Rows::threaded, When::always},
    {"worst_core_cycles_per_element", &Figures::worst_core_cycles_per_element,
     of<&Repetition::core_cycles_per_element>, Threads::slowest, Repetitions::median, Rows::threaded, When::always},
    // Each thread's rate over its own time: they started together, and each one's time ran while
    // the others ran. One thread slowed by another tenant shows in the worst figures, not in this.
    {"bytes_per_cycle", &Figures::bytes_per_cycle,
     [](const Repetition& r, double bytes_per_element) { return ratio(bytes_per_element, r.tsc_cycles_per_element); },
     Threads::added, Repetitions::median, Rows::every, When::always},
    {"bound", &Figures::bound,
     [](const Repetition& r, double) { return r.bound.cycles_per_element * r.tsc_per_core_cycle; }, Threads::median,
     Repetitions::median, Rows::every, When::bounded},
    {"core_bound", &Figures::core_bound, [](const Repetition& r, double) { return r.bound.cycles_per_element; },
     Threads::median, Repetitions::median, Rows::every, When::bounded},
    {"efficiency", &Figures::efficiency, of<&Repetition::efficiency>, Threads::median, Repetitions::median,
     Rows::every, When::bounded},
    {"tsc_per_core_cycle", &Figures::tsc_per_core_cycle, of<&Repetition::tsc_per_core_cycle>, Threads::median,
     Repetitions::median, Rows::single, When::always},
    {"clock_uncertainty", &Figures::clock_uncertainty, of<&Repetition::clock_uncertainty>, Threads::median,
     Repetitions::median, Rows::single, When::always},
    {"probe_spread", &Figures::probe_spread, of<&Repetition::probe_spread>, Threads::median, Repetitions::median,
     Rows::single, When::always},
    {"chunk_spread", &Figures::chunk_spread, of<&Repetition::chunk_spread>, Threads::median, Repetitions::median,
     Rows::single, When::always},
    {"cpu_share", &Figures::cpu_share, of<&Repetition::cpu_share>, Threads::median, Repetitions::median, Rows::single,
     When::always},
    {"steal_share", &Figures::steal_share, of<&Repetition::steal_share>, Threads::median, Repetitions::median,
     Rows::single, When::always},
    {"thread_count", &Figures::thread_count, [](const Repetition&, double) { return 1.0; }, Threads::added,
     Repetitions::median, Rows::threaded, When::always},
    {"unstable", &Figures::unstable, [](const Repetition& r, double) { return r.stable ? 0.0 : 1.0; },
     Threads::added, Repetitions::total, Rows::every, When::always},
    {"shared", &Figures::shared, of<&Repetition::shared>, Threads::added, Repetitions::total, Rows::single,
     When::always},
    {"above_bound", &Figures::above_bound, of<&Repetition::above_bound>, Threads::added, Repetitions::total,
     Rows::single, When::bounded},
    {"attempts", &Figures::attempts, of<&Repetition::attempts>, Threads::most, Repetitions::total, Rows::every,
     When::always},
};

// The throughput terms a bound took, each under its calibrated quantity's name: single-thread rows,
// where the bound used the term. The probe's other quantities, each under its name in
// kSideQuantities: every row, where the bound took one; the median over threads and repetitions.
constexpr std::string_view kProbedPrefix = "probed_";

// A figure of what the run concludes, put on a row's repetitions and median after the run.
template <class Of>
struct ConclusionCounter {
  std::string_view name;
  double Of::*figure;
  Rows rows;
};

// The ratios between rows, from the medians; each where it is above 0.
constexpr ConclusionCounter<RowResult> kRatios[] = {
    {"speedup", &RowResult::speedup, Rows::single},
    {"vorn_speedup", &RowResult::vorn_speedup, Rows::single},
    {"thread_speedup", &RowResult::thread_speedup, Rows::threaded},
    {"machine_bound", &RowResult::machine_bound, Rows::single},
    {"machine_efficiency", &RowResult::machine_efficiency, Rows::single},
};

// The steps of a bounded row's account (bench/results/account.h), the machine bound its first: on
// every such row, 0 or not.
struct AccountCounter {
  std::string_view name;
  double RowResult::*figure;
  Rows rows;
  When when;
};

constexpr AccountCounter kAccountSteps[] = {
    {"account_shape", &RowResult::account_shape, Rows::single, When::bounded},
    {"account_dependencies", &RowResult::account_dependencies, Rows::single, When::bounded},
    {"account_contention", &RowResult::account_contention, Rows::single, When::bounded},
    {"account_residual", &RowResult::account_residual, Rows::single, When::bounded},
};

// The model's figures, where the row's model is current.
constexpr ConclusionCounter<ModelCell> kModelFigures[] = {
    {"model", &ModelCell::cycles_per_element, Rows::single},
    {"measured_over_model", &ModelCell::measured_over_model, Rows::single},
};

// A fact of the row's job, on every run of the row where the job has it.
struct JobCounter {
  std::string_view name;
  std::optional<std::size_t> Job::*fact;
  Rows rows;
};

constexpr JobCounter kJobFacts[] = {
    {"loop_past_line", &Job::loop_past_line, Rows::every},
};

// A text of what the run concludes, beside the ratios: on a row's repetitions and median, where
// the row has one.
struct TextCounter {
  std::string_view name;
  std::optional<Shortfall> RowResult::*text;
  Rows rows;
};

constexpr TextCounter kTexts[] = {
    {"shortfall", &RowResult::shortfall, Rows::single},
};

// A name of what the run concludes: what a bounded row's account leaves as its residual.
struct NameCounter {
  std::string_view name;
  std::string_view RowResult::*text;
  Rows rows;
};

constexpr NameCounter kNames[] = {
    {"account_residual_cause", &RowResult::residual_cause, Rows::single},
};

bool carries(Rows rows, const Row& row) { return rows == Rows::every || (rows == Rows::threaded) == row.threaded; }

template <class Table, class Member>
std::string_view name_in(const Table& table, Member figure) {
  for (const auto& counter : table) {
    if (counter.figure == figure) return counter.name;
  }
  std::abort();  // every figure, ratio and model figure has its counter
}

double total(const std::vector<double>& values) {
  double sum = 0.0;
  for (double value : values) sum += value;
  return sum;
}

double over_threads(Threads how, std::vector<double> values) {
  switch (how) {
    case Threads::median: return median(std::move(values));
    case Threads::slowest:
    case Threads::most: return values.empty() ? 0.0 : *std::max_element(values.begin(), values.end());
    case Threads::added: break;
  }
  return total(values);
}

void put(benchmark::UserCounters& counters, std::string_view name, double value) {
  counters[std::string(name)] = value;
}

}  // namespace

RowRepetition repetition_of(std::span<const Repetition> threads, const RowBound& bound) {
  RowRepetition repetition;
  Figures& f = repetition.figures;
  for (const FigureCounter& counter : kFigures) {
    std::vector<double> values;
    for (const Repetition& r : threads) values.push_back(counter.value(r, bound.bytes_per_element));
    f.*counter.figure = over_threads(counter.threads, std::move(values));
  }
  for (std::size_t t = 0; t < kTermCount; ++t) {
    std::vector<double> values;
    for (const Repetition& r : threads) values.push_back(r.fastest.cycles[t]);
    f.probed[t] = median(std::move(values));
  }
  for (std::size_t s = 0; s < kSideCount; ++s) {
    std::vector<double> values;
    for (const Repetition& r : threads) values.push_back(r.fastest.side[s]);
    f.probed_side[s] = median(std::move(values));
  }
  repetition.limit = !bound.has_bound ? std::string(kNoBound) : threads.empty() ? "" : threads.front().bound.label();
  return repetition;
}

void carry(const RowRepetition& repetition, const Row& row, benchmark::UserCounters& counters) {
  const Figures& f = repetition.figures;
  const bool bounded = row.job->bound.has_bound;
  for (const FigureCounter& counter : kFigures) {
    const double value = f.*counter.figure;
    if (!carries(counter.rows, row)) continue;
    if ((counter.when == When::bounded && !bounded) || (counter.when == When::positive && value <= 0.0)) continue;
    put(counters, counter.name, value);
  }
  for (std::size_t t = 0; t < kTermCount && !row.threaded; ++t) {
    if (f.probed[t] > 0.0) put(counters, probed_counter_name(t), f.probed[t]);
  }
  for (std::size_t s = 0; s < kSideCount; ++s) {
    if (f.probed_side[s] > 0.0) put(counters, probed_counter_name(kSideQuantities[s].side), f.probed_side[s]);
  }
  for (const JobCounter& counter : kJobFacts) {
    const std::optional<std::size_t>& fact = row.job->*counter.fact;
    if (carries(counter.rows, row) && fact) put(counters, counter.name, static_cast<double>(*fact));
  }
  put(counters, kRowCounter, static_cast<double>(row.index));
}

std::optional<std::size_t> take_row(benchmark::BenchmarkReporter::Run& run) {
  using Run = benchmark::BenchmarkReporter::Run;
  const auto it = run.counters.find(std::string(kRowCounter));
  if (it == run.counters.end()) return std::nullopt;
  const double value = it->second.value;
  run.counters.erase(it);
  const bool kept = run.run_type == Run::RT_Iteration || run.aggregate_name == "mean" || run.aggregate_name == "median";
  if (!kept || !(value >= 0.0) || value != std::floor(value)) return std::nullopt;
  return static_cast<std::size_t>(value);
}

void carry_pass(std::size_t pass, benchmark::UserCounters& counters) {
  put(counters, kPassCounter, static_cast<double>(pass));
}

std::optional<std::size_t> take_pass(benchmark::BenchmarkReporter::Run& run) {
  const auto it = run.counters.find(std::string(kPassCounter));
  if (it == run.counters.end()) return std::nullopt;
  const double value = it->second.value;
  run.counters.erase(it);
  if (run.run_type != benchmark::BenchmarkReporter::Run::RT_Iteration || !(value >= 0.0) || value != std::floor(value)) {
    return std::nullopt;
  }
  return static_cast<std::size_t>(value);
}

Figures figures_over(std::span<const RowRepetition> repetitions) {
  Figures over;
  for (const FigureCounter& counter : kFigures) {
    std::vector<double> values;
    for (const RowRepetition& r : repetitions) values.push_back(r.figures.*counter.figure);
    over.*counter.figure = counter.repetitions == Repetitions::median ? median(values) : total(values);
  }
  for (std::size_t s = 0; s < kSideCount; ++s) {
    std::vector<double> values;
    for (const RowRepetition& r : repetitions) values.push_back(r.figures.probed_side[s]);
    over.probed_side[s] = median(std::move(values));
  }
  return over;
}

// The costs that a run's counters carry, those its bound took: a repetition's own, or their
// medians on the median aggregate.
Probe probed_in(const benchmark::UserCounters& counters) {
  auto value = [&counters](std::string_view name) {
    const auto it = counters.find(std::string(name));
    return it == counters.end() ? 0.0 : it->second.value;
  };
  Probe probe;
  for (std::size_t t = 0; t < kTermCount; ++t) probe.cycles[t] = value(probed_counter_name(t));
  for (const SideQuantity& side : kSideQuantities) probe.of(side.side) = value(probed_counter_name(side.side));
  return probe;
}

RunTerms run_terms(const RowBound& row, const benchmark::UserCounters& counters) {
  const BoundInputs in = bound_inputs(row, probed_in(counters));
  return {term_parts(row.counts, row.bytes_per_element, in), bound_of(row.counts, row.bytes_per_element, in).limit};
}

void annotate(std::vector<RowRun>& runs, const Results& results) {
  using Run = benchmark::BenchmarkReporter::Run;
  for (RowRun& reported : runs) {
    Run& run = reported.run;
    if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "median") continue;
    const RowResult* result = results.of(reported.row);
    if (!result) continue;
    for (const TextCounter& counter : kTexts) {
      const std::optional<Shortfall>& text = result->*counter.text;
      if (carries(counter.rows, *result->row) && text) reported.texts.push_back({counter.name, text->text});
    }
    // The probed costs are a single thread's: a threaded row's bound is its median thread's.
    if (result->job->bound.has_bound && !result->row->threaded) reported.terms = run_terms(result->job->bound, run.counters);
    for (const auto& counter : kRatios) {
      if (carries(counter.rows, *result->row) && result->*counter.figure > 0.0) put(run.counters, counter.name, result->*counter.figure);
    }
    const bool accounted = !result->residual_cause.empty();
    for (const NameCounter& counter : kNames) {
      if (carries(counter.rows, *result->row) && accounted) reported.texts.push_back({counter.name, std::string(result->*counter.text)});
    }
    for (const AccountCounter& counter : kAccountSteps) {
      if (carries(counter.rows, *result->row) && accounted) put(run.counters, counter.name, result->*counter.figure);
    }
    if (result->model.status != ModelStatus::current) continue;
    for (const auto& counter : kModelFigures) {
      if (carries(counter.rows, *result->row)) put(run.counters, counter.name, result->model.*counter.figure);
    }
  }
}

std::string_view counter_name(double Figures::*figure) { return name_in(kFigures, figure); }
std::string_view counter_name(double RowResult::*ratio) { return name_in(kRatios, ratio); }
std::string_view counter_name(double ModelCell::*figure) { return name_in(kModelFigures, figure); }

std::string probed_counter_name(std::size_t term) {
  return std::string(kProbedPrefix) + std::string(kBoundTerms[term].quantity);
}

std::string probed_counter_name(Side side) {
  return std::string(kProbedPrefix) + std::string(kSideQuantities[index_of(side)].name);
}

}  // namespace vorn::bench

#pragma once
// What a run's own medians conclude: where a variant beats the one the dispatchers call, where a
// peer beats vorn, which rows sit furthest below their bound and why, and whether the run was
// disturbed. Pure functions of the results; report/conclusions.h says them.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vorn::bench {

enum class RowKind { variant, scalar, peer, highway };

// What the conclusions read of one row.
struct RowFigures {
  std::string kernel, target, size;  // the row's name, kernel/target/size
  RowKind kind = RowKind::variant;
  bool by_name = false;      // a variant of vorn that no dispatcher calls
  bool runner_size = false;  // at the runner's working set
  double core_cycles = 0.0;  // median core cycles per element
  double efficiency = 0.0;   // 0 without a bound
  std::string cause;         // why the row sits below its bound, as the run shows it
};

struct RunFigures {
  int cpu = 0;
  std::string dispatched;   // the target the dispatchers call, "avx2"
  std::string runner_size;  // "768KiB"
  double repetitions = 0.0, unstable = 0.0, shared = 0.0;
  bool steal_known = true;  // false: /proc/stat gave no steal time, so "not shared" is only half known
  bool highway_built = true;  // false: the matrix was built without Highway, which its header says
};

// A kernel whose fastest variant, or peer, beats another by more than kClearMargin.
struct Faster {
  std::string kernel, target;
  double ratio;          // the slower one's core cycles over the faster one's
  std::string over;      // a peer's: the vorn variant it beats; Highway against vorn: the slower one
  bool by_name = false;  // the faster one is called by name only
  double cycles = 0.0, over_cycles = 0.0;  // Highway against vorn: the two medians, core cycles per element
};

// Each kernel's fastest Highway row against vorn's fastest variant of it.
struct HighwayAgainstVorn {
  std::vector<Faster> highway_faster;  // target: Highway's, over: vorn's
  std::vector<Faster> vorn_faster;     // target: vorn's, over: Highway's
  std::vector<Faster> even;            // within kClearMargin, as highway_faster
};

struct BelowBound {
  std::string row;
  double efficiency;
  std::string cause;
};

struct Conclusions {
  RunFigures run;
  bool dispatched_ran = false;        // any row of the dispatched target at the runner's size
  bool peers_ran = false;             // any peer row beside a vorn variant at the runner's size
  std::vector<Faster> variants;       // over the dispatched variant, in the summary's order
  std::vector<Faster> peers;          // over vorn's fastest variant
  bool highway_ran = false;           // any Highway row beside a vorn variant at the runner's size
  HighwayAgainstVorn highway;
  std::vector<BelowBound> below;      // the lowest efficiency of each kernel, lowest first
};

// A figure beats another when it is faster by more than this: within it, repetitions of one row
// differ from run to run.
inline constexpr double kClearMargin = 1.10;
inline constexpr std::size_t kBelowBoundRows = 3;

// `rows` in the summary's order.
Conclusions conclusions_of(const std::vector<RowFigures>& rows, const RunFigures& run);

struct Results;
// What the rows of `results` conclude, each row's cause below its bound its shortfall where it has one.
Conclusions conclusions_of(const Results& results);

// What the run shows of why a row sits below its bound.
struct CauseFacts {
  std::string_view family;  // the kernel list's family, "" for a scalar loop or a peer
  std::string_view limit;   // the row's label
  bool beyond_l1 = false, beyond_l2 = false;
};
std::string below_bound_cause(const CauseFacts& facts);

}  // namespace vorn::bench

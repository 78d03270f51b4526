#pragma once
// How well each of two predictions of a row's time, vorn's bound and llvm-mca's model, foretells
// what the row measured: over the rows that both cover, how many lie within kScoreTolerance of the
// measured time, and the median |log(measured / predicted)|. A pure function of the figures.

#include <span>

namespace vorn::bench {

inline constexpr double kScoreTolerance = 0.10;

// One row's measured core cycles per element and the two predictions of them; 0: none.
struct Prediction {
  double measured = 0.0;
  double bound = 0.0;
  double model = 0.0;
};

struct PredictionScore {
  int rows = 0;  // that both predictions cover
  int bound_within = 0, model_within = 0;
  double bound_log_error = 0.0, model_log_error = 0.0;  // the medians
};

PredictionScore score_of(std::span<const Prediction> rows);

}  // namespace vorn::bench

/*
 * One filter feeds both counts and both error lists, so the bound and the model are judged over
 * the same rows.
 */
#include "bench/results/score.h"

#include <cmath>
#include <vector>

#include "bench/results/results.h"

namespace vorn::bench {
namespace {

// Relative to the measured time: 9.5 against 10 is off by 0.05 and counts.
bool within(double predicted, double measured) { return std::abs(predicted / measured - 1.0) <= kScoreTolerance; }

double log_error(double predicted, double measured) { return std::abs(std::log(measured / predicted)); }

}  // namespace

PredictionScore score_of(std::span<const Prediction> rows) {
  PredictionScore score;
  std::vector<double> bound_errors, model_errors;
  for (const Prediction& p : rows) {
    // Besides meaning no figure, a 0 would break the division and the logarithms.
    if (p.measured <= 0.0 || p.bound <= 0.0 || p.model <= 0.0) continue;
    ++score.rows;
    score.bound_within += within(p.bound, p.measured);
    score.model_within += within(p.model, p.measured);
    bound_errors.push_back(log_error(p.bound, p.measured));
    model_errors.push_back(log_error(p.model, p.measured));
  }
  score.bound_log_error = median(bound_errors);
  score.model_log_error = median(model_errors);
  return score;
}

}  // namespace vorn::bench

/*
 * Takes medians and ratios that give 0 for an empty set or a non-positive operand, where indexing
 * or dividing would fail.
 */
#include "bench/results/results.h"

#include <algorithm>

namespace vorn::bench {

double median(std::vector<double> v) {
  if (v.empty()) return 0.0;
  std::sort(v.begin(), v.end());
  const std::size_t mid = v.size() / 2;
  return v.size() % 2 ? v[mid] : 0.5 * (v[mid - 1] + v[mid]);
}

double ratio(double numerator, double denominator) {
  return numerator > 0.0 && denominator > 0.0 ? numerator / denominator : 0.0;
}

}  // namespace vorn::bench

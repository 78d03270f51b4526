#include "bench/model/dependencies.h"

#include <vector>

namespace vorn::bench {
namespace {

constexpr int kBisections = 60;
constexpr double kSlack = 1e-9;

// Whether some cycle weighs more than `ratio` per pass: heights then keep growing for as many
// sweeps as there are nodes. A sweep in node order settles every edge within a pass at once.
bool has_heavier_cycle(const DependencyGraph& graph, const Latencies& latencies, double ratio) {
  std::vector<double> height(static_cast<std::size_t>(graph.nodes), 0.0);
  for (int sweep = 0; sweep <= graph.nodes; ++sweep) {
    bool changed = false;
    for (const DependencyEdge& e : graph.edges) {
      const double value = height[e.from] + latency_of(latencies, e.latency) - ratio * e.distance;
      if (value > height[e.to] + kSlack) {
        height[e.to] = value;
        changed = true;
      }
    }
    if (!changed) return false;
  }
  return true;
}

}  // namespace

double longest_cycle_per_pass(const DependencyGraph& graph, const Latencies& latencies) {
  double low = 0.0;
  double high = 1.0;
  for (const DependencyEdge& e : graph.edges) high += latency_of(latencies, e.latency);
  for (int step = 0; step < kBisections; ++step) {
    const double middle = (low + high) / 2;
    (has_heavier_cycle(graph, latencies, middle) ? low : high) = middle;
  }
  return low;
}

double cycles_per_element(const DependencyGraph& graph, const Latencies& latencies) {
  if (graph.edges.empty() || graph.elements_per_pass <= 0.0) return 0.0;
  return longest_cycle_per_pass(graph, latencies) / graph.elements_per_pass;
}

Latencies latencies_with_single(Latencies measured) {
  latency_of(measured, Latency::none) = 0.0;
  latency_of(measured, Latency::single) = 1.0;
  return measured;
}

}  // namespace vorn::bench

#pragma once
// Two ceilings of a row and the steps between them and what it measured: the machine bound (the
// same task at this processor's peak: the least any variant of the task allows at the row's working
// set, counting what the task must do, not how its access shape does it), then what the row's own
// shape adds, then its dependencies, then its units taking turns, and the residual. Pure functions
// of the rows' figures.

#include <string_view>
#include <vector>

#include "bench/model/bound_model.h"

namespace vorn::bench {

// The terms a task needs whatever its variant's access shape: its bytes, its dependency chain and
// its divisions. The least of these over a task's variants is its machine bound.
bool is_task_term(std::string_view limit);

// The largest of a row's task terms, in core cycles per element.
double task_cycles(const std::vector<TermValue>& terms);

struct AccountFacts {
  double measured = 0.0;  // median core cycles per element
  double bound = 0.0;     // the row's own (shape) bound
  double machine = 0.0;   // the machine bound
  std::vector<TermValue> terms;  // of the row's bound
};

// measured = machine + shape + dependencies + contention + residual, each in core cycles per element:
// shape, what the row's throughput terms (its access shape) add to the machine bound; dependencies,
// what its dependency chain adds beyond them, up to its bound; contention, what its terms of one
// shared unit taken one after another add beyond the bound, up to the measured time; the residual,
// what is left.
struct Account {
  double machine = 0.0, shape = 0.0, dependencies = 0.0, contention = 0.0, residual = 0.0;
};

Account account_of(const AccountFacts& facts);

}  // namespace vorn::bench

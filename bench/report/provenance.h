#pragma once
// What made a run: vorn's version and commit, the compiler and its flags, the bound model and the
// model column's llvm-mca. Every run carries it in its JSON context and one line of its header, so
// that two result files can say whether their figures may be compared.

#include <string>
#include <utility>
#include <vector>

#include "bench/model/model_table.h"
#include "bench/results/context_keys.h"

namespace vorn::bench {

// What stands for a fact that the build could not learn: outside a git tree, or without llvm-mca.
inline constexpr char kUnknownFact[] = "unknown";

struct Provenance {
  std::string version;
  std::string commit;  // `git describe --always --dirty` of the sources built, or kUnknownFact
  std::string compiler;
  std::string build_type;
  std::string build_flags;
  std::string bound_model;         // a short name for people
  std::string bound_model_digest;  // of the terms, the calibration loops' code and the counts
  std::string mca_version;         // kUnknownFact without a model table
  std::string mca_cpu;
};

// This build's, with the model table that the run uses.
Provenance provenance_of(const Models& models);

// The JSON context's keys and values, in the order above.
std::vector<std::pair<ContextKey, std::string>> provenance_context(const Provenance& p);

// The header's line: "Built: vorn 0.1.0 at 3b72044-dirty by GNU 12.2.0, Release, flags ...; bound
// model ...; llvm-mca 19.1.7 for znver5." Outside a git tree it says that no commit is known.
std::string provenance_line(const Provenance& p);

}  // namespace vorn::bench

/*
 * Gathers the facts fixed when the program was built with those of the loaded model table, and
 * renders them both as context entries and as one sentence of the header.
 */
#include "bench/report/provenance.h"

#include "bench/model/bound_model.h"
#include "bound_model_digest.h"
#include "build_facts.h"
#include "source_commit.h"

namespace vorn::bench {
namespace {

// Gives an empty fact the one spelling that provenance_line later compares with.
std::string or_unknown(const std::string& fact) { return fact.empty() ? kUnknownFact : fact; }

}  // namespace

Provenance provenance_of(const Models& models) {
  // Null without a model table; both llvm-mca facts then pass through or_unknown as empty strings.
  const ModelTable* table = models.table ? &*models.table : nullptr;
  return Provenance{
      .version = kBuildVersion,
      .commit = or_unknown(kSourceCommit),
      .compiler = kBuildCompiler,
      .build_type = or_unknown(kBuildType),
      .build_flags = kBuildFlags,
      .bound_model = std::string(kBoundModelName),
      .bound_model_digest = kBoundModelDigest,
      .mca_version = or_unknown(table ? table->about("llvm-mca") : ""),
      .mca_cpu = or_unknown(table ? table->about("cpu") : ""),
  };
}

// Facts that are not known are written too, as kUnknownFact, so every run carries the same nine
// keys.
std::vector<std::pair<ContextKey, std::string>> provenance_context(const Provenance& p) {
  return {{ContextKey::vorn_version, p.version},
          {ContextKey::vorn_commit, p.commit},
          {ContextKey::compiler, p.compiler},
          {ContextKey::build_type, p.build_type},
          {ContextKey::build_flags, p.build_flags},
          {ContextKey::bound_model, p.bound_model},
          {ContextKey::bound_model_digest, p.bound_model_digest},
          {ContextKey::mca_version, p.mca_version},
          {ContextKey::mca_cpu, p.mca_cpu}};
}

std::string provenance_line(const Provenance& p) {
  const std::string commit =
      p.commit == kUnknownFact ? "an unknown commit (not built in a git tree)" : "commit " + p.commit;
  // Only the version decides whether a model is named; the processor's name is then printed as it
  // stands, even if it is kUnknownFact.
  const std::string mca = p.mca_version == kUnknownFact ? "no llvm-mca model"
                                                        : "llvm-mca " + p.mca_version + " for " + p.mca_cpu;
  return "Built: vorn " + p.version + " at " + commit + " by " + p.compiler + ", " + p.build_type + ", flags " +
         p.build_flags + "; bound model \"" + p.bound_model + "\" (" + p.bound_model_digest + "); " + mca + ".";
}

}  // namespace vorn::bench

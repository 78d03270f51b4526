/*
 * Passes context entries to Google Benchmark, copying each key into a std::string first.
 */
#include "bench/results/context_keys.h"

#include <benchmark/benchmark.h>

namespace vorn::bench {

void add_context_entry(std::string_view key, const std::string& value) {
  benchmark::AddCustomContext(std::string(key), value);
}

}  // namespace vorn::bench

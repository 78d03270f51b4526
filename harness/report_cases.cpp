/*
 * Pairs each baseline with the implementation that run_cases times after it; the printed speedup
 * is first over second, above 1 when the second is faster.
 */
#include "dispatch/dispatch.h"
#include "harness/runner.h"
#include "harness/scalar.h"

namespace vorn {
namespace {

// Rows that share a scalar baseline each time it afresh, so its figure can differ between them.
constexpr BenchmarkCase benchmark_cases[] = {
    {scalar_aos_sum, "serial", aos_sum_coalesced, "vorn", "AOS vector element sum (with coalescing)"},
    {scalar_aos_sum, "serial", aos_sum_swizzle, "vorn", "AOS vector element sum (stdlib swizzle)"},
    {scalar_aos_sum, "serial", aos_sum_offset, "vorn", "AOS vector element sum (no coalescing)"},
    {scalar_soa_sum, "serial", soa_sum, "vorn", "SOA vector element sum"},
    {scalar_soa_sum, "serial", varying_sum, "vorn", "Varying vector element sum"},
    {read_gather, "gather", read_vector, "vector load", "Memory reads"},
    {write_scatter, "scatter", write_vector, "vector store", "Memory writes"},
};

}  // namespace

std::span<const BenchmarkCase> report_cases() { return benchmark_cases; }

}  // namespace vorn

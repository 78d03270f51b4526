#pragma once
// The matrix's tasks written with Highway, the portable SIMD library a user would pick instead of
// hand-written intrinsics: each kernel once, compiled by Highway for every x86 target it builds
// (foreach_target.h), the lanes as many as the target's widest vector holds. Whole vectors go
// through LoadU and StoreU, lanes through GatherIndex and ScatterIndex, the interleaved sum through
// LoadInterleaved3, and each sum ends in SumOfLanes (Highway 1.0.3's ReduceSum). A tail shorter
// than a vector is done one lane at a time after the loop, so no access leaves the buffer.
//
// Built only where Highway is installed (VORN_HAVE_HIGHWAY); call a target's functions only where
// supported() says the processor runs it.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "dispatch/dispatch.h"
#include "kernels/kernels.h"

namespace vorn::peers::highway {

// One target's peers, in the order of kKernels.
struct Kernels {
  KernelFn read_vector, read_gather, write_vector, write_scatter, aos_sum_coalesced, soa_sum;
};

// The kernels that have a Highway peer, each with its member of Kernels.
struct PeerKernel {
  KernelFn EntryForms::*kernel;
  KernelFn Kernels::*peer;
};
inline constexpr PeerKernel kKernels[] = {
    {&EntryForms::read_vector, &Kernels::read_vector},
    {&EntryForms::read_gather, &Kernels::read_gather},
    {&EntryForms::write_vector, &Kernels::write_vector},
    {&EntryForms::write_scatter, &Kernels::write_scatter},
    {&EntryForms::aos_sum_coalesced, &Kernels::aos_sum_coalesced},
    {&EntryForms::soa_sum, &Kernels::soa_sum},
};

struct CompiledTarget {
  std::int64_t bit;       // Highway's HWY_<TARGET>
  std::string_view name;  // "ssse3", "sse4", "avx2", "avx3", "avx3_dl": the rows' hwy_<name>
  const Kernels* kernels;
};

// Every x86 target this build compiled the peers for, lowest first.
std::span<const CompiledTarget> compiled_targets();

// Whether Highway's own detection says this processor runs the target.
bool supported(const CompiledTarget& target);

// Highway's version, "1.0.3".
std::string version();

// The peers through Highway's dynamic dispatch (HWY_DYNAMIC_DISPATCH), and the name of the target
// it picks here, lowercase as in compiled_targets(): "scalar" where it picks no x86 target.
const Kernels& dispatched();
std::string_view dispatched_target();

}  // namespace vorn::peers::highway

#pragma once

#include <cstdint>

#include "core/types.h"

// The entry forms of the four target variants of every kernel. Each namespace is compiled
// from the same kernel sources with its own instruction-set flags; only the dispatchers call them.
namespace vorn::sse2 {
#include "kernels/entry_forms-inl.h"
}
namespace vorn::sse4 {
#include "kernels/entry_forms-inl.h"
}
namespace vorn::avx {
#include "kernels/entry_forms-inl.h"
}
namespace vorn::avx2 {
#include "kernels/entry_forms-inl.h"
}

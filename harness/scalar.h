#pragma once

#include <cstdint>

#include "dispatch/dispatch.h"

namespace vorn {

// The "serial" baselines: plain scalar loops, three float accumulators, additions in index order.
void scalar_aos_sum(float* values, std::int32_t count, const float* lane_offsets, Float3* result);
void scalar_soa_sum(float* values, std::int32_t count, const float* lane_offsets, Float3* result);

}  // namespace vorn

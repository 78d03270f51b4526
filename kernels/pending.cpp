// Placeholders for kernels under construction; each family removes its entries when it lands.
#include <cstdlib>

#include "gang/gang.h"
#include "kernels/kernels.h"

namespace vorn::VORN_TARGET {

void aos_sum_coalesced(float*, std::int32_t, const float*, Float3*) { std::abort(); }
void aos_sum_swizzle(float*, std::int32_t, const float*, Float3*) { std::abort(); }
void aos_sum_offset(float*, std::int32_t, const float*, Float3*) { std::abort(); }
void soa_sum(float*, std::int32_t, const float*, Float3*) { std::abort(); }
void varying_sum(float*, std::int32_t, const float*, Float3*) { std::abort(); }

}  // namespace vorn::VORN_TARGET

// Placeholders for kernels under construction; each family removes its entries when it lands.
#include <cstdlib>

#include "gang/gang.h"
#include "kernels/kernels.h"

namespace vorn::VORN_TARGET {

void aos_rescale_offset(float*, std::int32_t, const float*) { std::abort(); }
void aos_rescale(float*, std::int32_t, const void*) { std::abort(); }

}  // namespace vorn::VORN_TARGET

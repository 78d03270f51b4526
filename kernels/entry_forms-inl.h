// Included inside each target namespace by kernels/kernels.h; no include guard on purpose.

void read_gather(float* values, std::int32_t count, const float* lane_offsets, Float3* result);
void read_vector(float* values, std::int32_t count, const float* lane_offsets, Float3* result);
void write_scatter(float* values, std::int32_t count, const float* lane_offsets, Float3* result);
void write_vector(float* values, std::int32_t count, const float* lane_offsets, Float3* result);
void aos_sum_coalesced(float* values, std::int32_t count, const float* lane_offsets, Float3* result);
void aos_sum_swizzle(float* values, std::int32_t count, const float* lane_offsets, Float3* result);
void aos_sum_offset(float* values, std::int32_t count, const float* lane_offsets, Float3* result);
void soa_sum(float* values, std::int32_t count, const float* lane_offsets, Float3* result);
void varying_sum(float* values, std::int32_t count, const float* lane_offsets, Float3* result);
void aos_rescale_offset(float* values, std::int32_t count, const float* lane_offsets);
void aos_rescale(float* values, std::int32_t count, const void* unused);

// Every kernel of vorn, one line each: VORN_KERNEL(name, entry-form type from core/types.h), under
// what the dispatcher of that name does. No include guard: an includer defines VORN_KERNEL as what
// it needs of each kernel (a declaration, a table member, a forwarder), includes this list and
// undefines VORN_KERNEL again. A new kernel is a line here, its source, its model and its tests.

// Sums values[i + o_(i mod W)] for i < count into result->x.
VORN_KERNEL(read_gather, KernelFn)
// Sums values[0, count) into result->x; lane_offsets is not read.
VORN_KERNEL(read_vector, KernelFn)
// Stores float(o_(i mod W)) at values[i + o_(i mod W)] for i < count; result is not touched.
VORN_KERNEL(write_scatter, KernelFn)
// Stores float(o_(i mod W)) at values[i] for i < count; result is not touched.
VORN_KERNEL(write_vector, KernelFn)
// Sums the n elements in values[0, 3n) into result's x, y and z; lane_offsets is not read.
VORN_KERNEL(aos_sum_coalesced, KernelFn)
// Sums the first 65,536 elements, values[0, 196608), whatever count is, into x, y and z;
// lane_offsets is not read.
VORN_KERNEL(aos_sum_swizzle, KernelFn)
// Sums element e < n from values[3e + o_(e mod W) + 0, 1, 2] into x, y and z.
VORN_KERNEL(aos_sum_offset, KernelFn)
// Blocked layout: blocks of 24 floats, the x, y and z of eight vectors as three groups of eight.
// Sums whole blocks only: the ceil((count / 3) / 8) blocks that hold the count / 3 vectors, 24 floats
// each, so the buffer must hold the whole block of the last vector. lane_offsets is not read.
VORN_KERNEL(soa_sum, KernelFn)
// Reads exactly what soa_sum reads and writes the same sums.
VORN_KERNEL(varying_sum, KernelFn)
// Divides, in place, each component of the n elements in values[0, 3n) by a sum of three squares
// read at values[trunc(float(3e + k) + lane_offsets[e mod W])], k = 0, 1, 2: offsets stay floats.
VORN_KERNEL(aos_rescale_offset, RescaleOffsetFn)
// Divides, in place, each component of the n elements in values[0, 3n) by the element's squared
// length; the third argument is never read.
VORN_KERNEL(aos_rescale, RescaleFn)

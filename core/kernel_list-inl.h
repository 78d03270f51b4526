// Every kernel of vorn, one line each, under what the dispatcher of that name does:
//   VORN_KERNEL(name, entry-form type from core/types.h, family, unit, loads, stores, extent, partner,
//               "what the matrix says it does")
// No include guard: an includer defines VORN_KERNEL as what it needs of each kernel (a declaration,
// a table member, a forwarder, a row), includes this list and undefines VORN_KERNEL again;
// tools/common/sources.py reads the same columns. A new kernel is a line here, its source, its model
// (model_<name> in tests/models/) and its test rows.
//
// The columns after the type are facts that the tests, the matrix and the tools take from here:
// - family: the kernels drawn in one row of panels, and listed together.
// - unit: what "per element" counts: one_float (4 bytes) or vector3 (an interleaved x, y, z).
// - loads and stores: the accesses of the hot loop, as tools/audit_access.py checks them:
//   none; contiguous (whole vectors); per_lane (a hardware gather or scatter where the target has
//   one, a lane at a time elsewhere); coalesced (a hardware gather where the target has one, whole
//   vectors elsewhere); mixed (not checked).
// - the description: what `vorn-matrix --kernels` says; where it names an access ("whole-vector
//   loads", "a load per lane", "hardware gathers", ...), with the targets in parentheses where
//   not all of them, tests/matrix_tools/check_kernel_accesses.py holds it to each target's hot loop.
// - extent: counted (it reads what count says) or fixed (a fixed run, whatever count is).
// - partner: the row the matrix times it against, a kernel or a scalar loop; none for none.

// Sums values[i + o_(i mod W)] for i < count into result->x.
VORN_KERNEL(read_gather, KernelFn, read, one_float, per_lane, none, counted, read_vector,
            "sums a float array by a load per lane (sse2 to avx) or hardware gathers (avx2, avx512), zero offsets")
// Sums values[0, count) into result->x; lane_offsets is not read.
VORN_KERNEL(read_vector, KernelFn, read, one_float, contiguous, none, counted, none,
            "sums a float array with whole-vector loads")
// Stores float(o_(i mod W)) at values[i + o_(i mod W)] for i < count; result is not touched.
VORN_KERNEL(write_scatter, KernelFn, write, one_float, none, per_lane, counted, write_vector,
            "stores over a float array, a store per lane (sse2 to avx2) or hardware scatters (avx512), zero offsets")
// Stores float(o_(i mod W)) at values[i] for i < count; result is not touched.
VORN_KERNEL(write_vector, KernelFn, write, one_float, none, contiguous, counted, none,
            "stores over a float array with whole-vector stores")
// Sums the n elements in values[0, 3n) into result's x, y and z; lane_offsets is not read.
VORN_KERNEL(aos_sum_coalesced, KernelFn, aos_sum, vector3, coalesced, none, counted, scalar_aos_sum,
            "sums interleaved Float3s: whole-vector loads and shuffles (sse2 to avx), hardware gathers (avx2, avx512)")
// Sums the first 65,536 elements, values[0, 196608), whatever count is, into x, y and z;
// lane_offsets is not read.
VORN_KERNEL(aos_sum_swizzle, KernelFn, aos_sum, vector3, contiguous, none, fixed, scalar_aos_sum,
            "sums x, y and z of the first 65,536 interleaved Float3s through deinterleave3, whatever the size")
// Sums element e < n from values[3e + o_(e mod W) + 0, 1, 2] into x, y and z.
VORN_KERNEL(aos_sum_offset, KernelFn, aos_sum, vector3, per_lane, none, counted, scalar_aos_sum,
            "sums interleaved Float3s at lane offsets: a load per lane (sse2 to avx), hardware gathers (avx2, avx512)")
// Blocked layout: blocks of 24 floats, the x, y and z of eight vectors as three groups of eight.
// Sums whole blocks only: the ceil((count / 3) / 8) blocks that hold the count / 3 vectors, 24 floats
// each, so the buffer must hold the whole block of the last vector. lane_offsets is not read.
VORN_KERNEL(soa_sum, KernelFn, soa_sum, one_float, contiguous, none, counted, scalar_soa_sum,
            "sums x, y and z of blocked Float3s: 24-float blocks of eight x, eight y and eight z")
// Reads exactly what soa_sum reads and writes the same sums.
VORN_KERNEL(varying_sum, KernelFn, soa_sum, one_float, contiguous, none, counted, scalar_soa_sum,
            "reads what soa_sum reads and writes the same sums, every lane active")
// Divides, in place, each component of the n elements in values[0, 3n) by a sum of three squares
// read at values[trunc(float(3e + k) + lane_offsets[e mod W])], k = 0, 1, 2: offsets stay floats.
VORN_KERNEL(aos_rescale_offset, RescaleOffsetFn, rescale, vector3, mixed, per_lane, counted, none,
            "divides interleaved Float3s in place by the squared length of shifted reads")
// Divides, in place, each component of the n elements in values[0, 3n) by the element's squared
// length; the third argument is never read.
VORN_KERNEL(aos_rescale, RescaleFn, rescale, vector3, mixed, per_lane, counted, none,
            "divides interleaved Float3s in place by their squared lengths")

// The squared length of the two targets that fuse, AVX2 and AVX-512: fma(z, z, fma(x, x, y*y)),
// over the target's own mul and mul_add. No include guard: each of the two target headers
// includes it inside its own namespace, after those.

inline Floats squared_length(Floats x, Floats y, Floats z) { return mul_add(z, z, mul_add(x, x, mul(y, y))); }

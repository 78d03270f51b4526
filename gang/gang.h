#pragma once
// The lane primitives and interleaved-element loaders of the target that this translation unit
// is compiled for. CMake compiles every kernel source once per target, defining VORN_TARGET (the
// namespace) and VORN_TARGET_<NAME>.

#if defined(VORN_TARGET_SSE2)
#include "gang/sse2.h"
#include "gang/sse2_xyz.h"
#elif defined(VORN_TARGET_SSE4)
#include "gang/sse4.h"
#include "gang/sse4_xyz.h"
#elif defined(VORN_TARGET_AVX)
#include "gang/avx.h"
#include "gang/avx_xyz.h"
#elif defined(VORN_TARGET_AVX2)
#include "gang/avx2.h"
#include "gang/avx2_xyz.h"
#elif defined(VORN_TARGET_AVX512)
#include "gang/avx512.h"
#include "gang/avx512_xyz.h"
#else
#error "kernel sources are compiled once per target: define VORN_TARGET_SSE2, _SSE4, _AVX, _AVX2 or _AVX512"
#endif

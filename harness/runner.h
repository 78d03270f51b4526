#pragma once

#include <cstdint>
#include <cstdio>
#include <span>

#include "core/layout.h"
#include "dispatch/dispatch.h"

namespace vorn {

struct BenchmarkCase {
  KernelFn first_impl;
  const char* first_label;
  KernelFn second_impl;
  const char* second_label;
  const char* title;
};

// 196,608 floats: whole interleaved elements and whole 24-float blocks.
inline constexpr std::int32_t kBufferFloats = kElementFloats * kSwizzleElements;
static_assert(kBufferFloats % kBlockFloats == 0);
inline constexpr std::int32_t kLaneOffsetFloats = 32;
inline constexpr int kCallsPerRun = 100;

// The runner's buffer of kBufferFloats floats, on a 64-byte line so that no vector store is split
// across two; never released (the process's exit returns it). nullptr where memory is short: no
// exception, which the runtime may have no memory left to throw.
float* allocate_values();

// values[i] = i * 2^-20, exact for every index of the buffer.
void fill_values(float* values, std::int32_t count);

// Times both implementations of every case over kCallsPerRun calls and prints one line per case.
void run_cases(std::span<const BenchmarkCase> cases, float* values, const float* lane_offsets);

// The seven rows of vorn-bench's report, in the order it prints them.
std::span<const BenchmarkCase> report_cases();

// Flushes the report and checks it for a write error; on one, says why in a line on stderr that
// starts with the program's name and ends in `note` (what was done all the same), if any.
bool report_written(std::FILE* report, const char* program, const char* note = "");

}  // namespace vorn

#pragma once
// What the unit tests and the dispatcher check share: the inputs they build, the record that a
// kernel has not written yet, and comparisons bit for bit. Plain scalar code, independent of the
// kernels.

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "core/types.h"
#include "harness/runner.h"

namespace vorn::testing {

// The runner's buffer: 196,608 floats.
inline constexpr std::int32_t kRunnerCount = kBufferFloats;
// The runner's lane-offset block; a kernel reads only its first W floats.
inline constexpr std::int32_t kOffsetBlockFloats = kLaneOffsetFloats;

// What a result record holds before a call: a NaN and two values that no sum of the tests'
// inputs gives, so that a member a kernel should write and does not shows.
inline constexpr Float3 kUnwritten = {std::numeric_limits<float>::quiet_NaN(), -1234.5f, 6789.25f};

struct Exponents {
  int low = -12;
  int high = 12;
};

// Finite floats of mixed sign and of magnitudes from 2^low to 2^high, so that the order of
// additions shows in the bits of a sum; the same state gives the same floats.
inline std::vector<float> random_floats(std::size_t n, std::uint32_t generator_state, Exponents exponents = {}) {
  std::mt19937 generator(generator_state);
  std::uniform_real_distribution<float> mantissa(-1.0f, 1.0f);
  std::uniform_int_distribution<int> exponent(exponents.low, exponents.high);
  std::vector<float> v(n);
  for (float& f : v) f = std::ldexp(mantissa(generator), exponent(generator));
  return v;
}

// Floats drawn evenly from [low, high).
inline std::vector<float> uniform_floats(std::size_t n, float low, float high, std::uint32_t generator_state) {
  std::mt19937 generator(generator_state);
  std::uniform_real_distribution<float> value(low, high);
  std::vector<float> v(n);
  for (float& f : v) f = value(generator);
  return v;
}

// The runner's fill, values[i] = i * 2^-20, for the indices first, first + 1, ...: a negative
// first puts floats before the kernel's base.
inline std::vector<float> runner_fill(std::size_t n, std::int64_t first = 0) {
  std::vector<float> v(n);
  for (std::size_t k = 0; k < n; ++k) v[k] = static_cast<float>(first + static_cast<std::int64_t>(k)) * 0x1p-20f;
  return v;
}

inline std::uint32_t bits_of(float v) { return std::bit_cast<std::uint32_t>(v); }

inline bool same_bits(const Float3& a, const Float3& b) {
  return bits_of(a.x) == bits_of(b.x) && bits_of(a.y) == bits_of(b.y) && bits_of(a.z) == bits_of(b.z);
}

// Index of the first float whose bits differ, or -1 where the spans match bit for bit.
inline std::ptrdiff_t first_mismatch(std::span<const float> got, std::span<const float> want) {
  if (got.size() != want.size()) return static_cast<std::ptrdiff_t>(std::min(got.size(), want.size()));
  for (std::size_t k = 0; k < want.size(); ++k) {
    if (bits_of(got[k]) != bits_of(want[k])) return static_cast<std::ptrdiff_t>(k);
  }
  return -1;
}

// Exact, as hexadecimal floats: "(0x1p+0, -0x1.8p+1, nan)".
inline std::string describe(const Float3& v) {
  char text[128];
  // NOLINTNEXTLINE(cert-err33-c): 128 bytes hold any three floats
  std::snprintf(text, sizeof text, "(%a, %a, %a)", v.x, v.y, v.z);
  return text;
}

// "got (...), want (...)" where the records differ, empty where they match bit for bit.
inline std::string record_mismatch(const Float3& got, const Float3& want) {
  if (same_bits(got, want)) return {};
  return "got " + describe(got) + ", want " + describe(want);
}

// "float k is ..., want ..." for the first float that differs, k counted from index origin.
inline std::string span_mismatch(std::span<const float> got, std::span<const float> want, std::ptrdiff_t origin = 0) {
  const std::ptrdiff_t k = first_mismatch(got, want);
  if (k < 0) return {};
  if (got.size() != want.size()) return "sizes differ";
  char text[160];
  // NOLINTNEXTLINE(cert-err33-c): 160 bytes hold any index and two floats
  std::snprintf(text, sizeof text, "float %td is %a (0x%08x), want %a (0x%08x)", k - origin, got[k], bits_of(got[k]),
                want[k], bits_of(want[k]));
  return text;
}

// Everything a kernel call can change: the floats around its base pointer and the result record.
struct KernelOutcome {
  std::vector<float> floats;
  Float3 result;
};

}  // namespace vorn::testing

#include "bench/report/strict_json.h"


namespace vorn::bench {
namespace {

constexpr std::string_view kNull = "null";
// What Google Benchmark writes for a double that is not finite, the signed forms first.
constexpr std::string_view kNotFinite[] = {"-NaN", "NaN", "-Infinity", "Infinity"};
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD
constexpr unsigned char kFirstPrintable = 0x20;
// What may follow a backslash in a JSON string, \u aside, which Google Benchmark never writes.
constexpr std::string_view kEscaped = "\"\\/bfnrt";
constexpr unsigned char kContinuationLow = 0x80;
constexpr unsigned char kContinuationHigh = 0xBF;

// The bytes that may follow `lead` in a UTF-8 sequence, and how many follow it; none for a byte
// that starts no sequence. The ranges leave out overlong forms, surrogates and code points past U+10FFFF.
struct Lead {
  std::size_t continuations = 0;
  unsigned char second_low = kContinuationLow;
  unsigned char second_high = kContinuationHigh;
};

Lead lead_of(unsigned char lead) {
  if (lead >= 0xC2 && lead <= 0xDF) return {1};
  if (lead == 0xE0) return {2, 0xA0, kContinuationHigh};
  if (lead == 0xED) return {2, kContinuationLow, 0x9F};
  if (lead >= 0xE1 && lead <= 0xEF) return {2};
  if (lead == 0xF0) return {3, 0x90, kContinuationHigh};
  if (lead >= 0xF1 && lead <= 0xF3) return {3};
  if (lead == 0xF4) return {3, kContinuationLow, 0x8F};
  return {};
}

// The length of the UTF-8 sequence that starts `text`, or with `valid` false the length of its
// maximal part that could start one (at least 1), which one U+FFFD replaces.
std::size_t sequence_at(std::string_view text, bool& valid) {
  const Lead lead = lead_of(static_cast<unsigned char>(text[0]));
  std::size_t length = 1;
  for (; length <= lead.continuations && length < text.size(); ++length) {
    const auto byte = static_cast<unsigned char>(text[length]);
    const unsigned char low = length == 1 ? lead.second_low : kContinuationLow;
    const unsigned char high = length == 1 ? lead.second_high : kContinuationHigh;
    if (byte < low || byte > high) break;
  }
  valid = lead.continuations > 0 && length == lead.continuations + 1;
  return length;
}

void append_escaped_control(std::string& out, unsigned char byte) {
  constexpr std::string_view kHex = "0123456789abcdef";
  constexpr unsigned kNibble = 4;
  constexpr unsigned kNibbleMask = 0xF;
  out += "\\u00";
  out += kHex[byte >> kNibble];
  out += kHex[byte & kNibbleMask];
}

// Copies the string that starts at json[at] (its opening quote) and returns the index past its
// closing quote, or the end of `json` for a string left open.
std::size_t copy_string(std::string_view json, std::size_t at, std::string& out) {
  out += '"';
  for (++at; at < json.size();) {
    const auto byte = static_cast<unsigned char>(json[at]);
    if (byte == '"') {
      out += '"';
      return at + 1;
    }
    if (byte == '\\') {
      // Google Benchmark escapes a few characters; a backslash before anything else stands for itself.
      const bool escape = at + 1 < json.size() && kEscaped.find(json[at + 1]) != std::string_view::npos;
      out += escape ? json.substr(at, 2) : "\\\\";
      at += escape ? 2 : 1;
    } else if (byte < kFirstPrintable) {
      append_escaped_control(out, byte);
      ++at;
    } else if (byte < kContinuationLow) {
      out += json[at++];
    } else {
      bool valid = false;
      const std::size_t length = sequence_at(json.substr(at), valid);
      out += valid ? json.substr(at, length) : kReplacement;
      at += length;
    }
  }
  return at;
}

// The length of the not-finite figure that starts json[at], or 0.
std::size_t not_finite_at(std::string_view json, std::size_t at) {
  for (std::string_view word : kNotFinite) {
    if (json.substr(at).starts_with(word)) return word.size();
  }
  return 0;
}

}  // namespace

std::string strict_json(std::string_view json) {
  std::string out;
  out.reserve(json.size());
  for (std::size_t at = 0; at < json.size();) {
    if (json[at] == '"') {
      at = copy_string(json, at, out);
    } else if (const std::size_t length = not_finite_at(json, at); length > 0) {
      out += kNull;
      at += length;
    } else {
      out += json[at++];
    }
  }
  return out;
}

}  // namespace vorn::bench

/*
 * Chooses the buffer sizes to time from the machine's caches, checks sizes that a user typed, and
 * puts sizes and caches into words. What working_sets() picks goes through working_sets_of(),
 * which rounds, sorts, labels and explains it; parse_sizes() returns a list that the same function
 * can take. The label from size_label() decides identity: two sizes with one label are one working
 * set, both when sets are built and when a typed list is checked. No state is kept between calls.
 */
#include "bench/host/working_sets.h"

#include <algorithm>
#include <charconv>
#include <iterator>

namespace vorn::bench {
namespace {

// Comfortably inside a cache, beside the stack, the code and the probes.
constexpr std::size_t kInsideNumerator = 3;
constexpr std::size_t kInsideDenominator = 8;
constexpr std::size_t kBeyondMultiple = 4;
constexpr std::size_t kUnknownLargest = 128 * kMiB;

struct Unit {
  std::string_view suffix;
  std::size_t bytes;
};
// Largest first: size_label() takes the first unit that fits and falls back on the last entry.
constexpr Unit kUnits[] = {{"GiB", kGiB}, {"MiB", kMiB}, {"KiB", kKiB}};

std::size_t granular(std::size_t bytes) { return bytes / kWorkingSetGranule * kWorkingSetGranule; }

// "48 KiB", "1 MiB": a working set's label with a space before its unit.
std::string cache_size_text(std::size_t bytes) {
  // Holds for every suffix in kUnits; one of another length would put the space in the wrong
  // place.
  constexpr std::size_t kUnitLetters = 3;
  std::string text = size_label(bytes);
  return text.insert(text.size() - kUnitLetters, " ");
}

// Computes each candidate size again and compares, so the formulas here must match those in
// working_sets(), rounded by granular(). The first match wins: 3/8 of a 2 MiB L2 is 768 KiB, which
// is reported as the runner's buffer.
std::string why_of(std::size_t bytes, const CacheSizes& caches) {
  if (bytes == kSmallestWorkingSet) return "L1";
  if (bytes == kRunnerWorkingSet) return "the runner's buffer";
  if (caches.l2_bytes && bytes == granular(caches.l2_bytes * kInsideNumerator / kInsideDenominator)) return "3/8 of L2";
  if (caches.l3_bytes && bytes == granular(caches.l3_bytes * kInsideNumerator / kInsideDenominator)) return "3/8 of L3";
  const std::size_t largest = std::max(caches.l2_bytes, caches.l3_bytes);
  if (largest && bytes == granular(std::min(kBeyondMultiple * largest, kLargestWorkingSet))) {
    return "4 times " + std::string(caches.l3_bytes ? "L3" : "L2");
  }
  if (!largest && bytes == granular(kUnknownLargest)) return "beyond the caches, whatever they are";
  return "asked for";
}

}  // namespace

std::string size_label(std::size_t bytes) {
  // Whole 384-byte steps fall a little short of a power of two: within one step, it is named.
  for (const Unit& unit : kUnits) {
    // The nearest whole number of units. 1 MiB rounded down to the granule is 1,048,320 bytes: 0
    // GiB, then 1 MiB with 256 bytes off, hence "1MiB".
    const std::size_t whole = (bytes + unit.bytes / 2) / unit.bytes;
    // The sizes are unsigned, so the smaller is taken from the larger lest the difference wrap.
    const std::size_t off = bytes > whole * unit.bytes ? bytes - whole * unit.bytes : whole * unit.bytes - bytes;
    if (whole > 0 && off < kWorkingSetGranule) return std::to_string(whole) + std::string(unit.suffix);
  }
  const Unit& smallest = kUnits[std::size(kUnits) - 1];
  // Reached when even whole KiB are a granule or more away: 1,047,936 bytes is 1023 KiB and 384
  // bytes, hence "1023KiB".
  return std::to_string((bytes + smallest.bytes / 2) / smallest.bytes) + std::string(smallest.suffix);
}

std::vector<WorkingSet> working_sets_of(std::span<const std::size_t> sizes, const CacheSizes& caches) {
  std::vector<std::size_t> bytes;
  for (std::size_t size : sizes) bytes.push_back(granular(size));
  std::sort(bytes.begin(), bytes.end());
  std::vector<WorkingSet> sets;
  // With L2 unknown, the runner's size is the boundary, so that set itself does not count as
  // beyond L2.
  const std::size_t own = caches.l2_bytes ? caches.l2_bytes : kRunnerWorkingSet;
  for (std::size_t b : bytes) {
    const std::string label = size_label(b);
    // Sorting has put equal labels side by side, so a look at the last set is enough; the smaller
    // size stays.
    if (!sets.empty() && sets.back().label == label) continue;
    sets.push_back({b, label, why_of(b, caches), b == kRunnerWorkingSet, b > own});
  }
  return sets;
}

std::vector<WorkingSet> working_sets(const CacheSizes& caches) {
  std::vector<std::size_t> sizes{kSmallestWorkingSet, kRunnerWorkingSet};
  auto inside = [](std::size_t cache) { return cache * kInsideNumerator / kInsideDenominator; };
  if (caches.l2_bytes && inside(caches.l2_bytes) > kSmallestWorkingSet) sizes.push_back(inside(caches.l2_bytes));
  // Skipped when 3/8 of L3 would still fit in L2: with 2 MiB and 4 MiB, 1.5 MiB would not time L3.
  if (caches.l3_bytes && inside(caches.l3_bytes) > std::max(caches.l2_bytes, kRunnerWorkingSet)) {
    sizes.push_back(inside(caches.l3_bytes));
  }
  const std::size_t largest = std::max(caches.l2_bytes, caches.l3_bytes);
  // An L2 of 1 MiB and an L3 of 32 MiB give 12 KiB, 768 KiB, 384 KiB, 12 MiB and 128 MiB here;
  // working_sets_of() sorts them.
  sizes.push_back(largest ? std::min(kBeyondMultiple * largest, kLargestWorkingSet) : kUnknownLargest);
  return working_sets_of(sizes, caches);
}

namespace {

// Why two or more of `items` (as the user wrote them, sizes in `bytes`) are one working set; "" if none are.
std::string repeated_label(const std::vector<std::string_view>& items, const std::vector<std::size_t>& bytes) {
  // Rounds and labels as working_sets_of() does, which would otherwise drop the repeat silently.
  // "1MiB,1024KiB" is refused, naming both items; only the first such group is reported.
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const std::string label = size_label(granular(bytes[i]));
    std::vector<std::string_view> same;
    for (std::size_t j = 0; j < bytes.size(); ++j) {
      if (size_label(granular(bytes[j])) == label) same.push_back(items[j]);
    }
    if (same.size() < 2) continue;
    std::string names;
    for (std::size_t k = 0; k < same.size(); ++k) {
      names += k == 0 ? "" : k + 1 == same.size() ? " and " : ", ";
      names += same[k];
    }
    names += same.size() == 2 ? " are both the working set " : " are all the working set ";
    names += label;
    return names + ": give each size once";
  }
  return "";
}

}  // namespace

std::optional<std::vector<std::size_t>> parse_sizes(std::string_view list, std::string& error) {
  std::vector<std::size_t> sizes;
  std::vector<std::string_view> items;
  for (bool more = true; more;) {
    const std::size_t comma = list.find(',');
    more = comma != std::string_view::npos;
    std::string_view item = list.substr(0, comma);
    list = more ? list.substr(comma + 1) : std::string_view{};
    // Kept before the unit is cut off, so that an error can quote the user's spelling; an empty
    // item, as after a trailing comma, fails below.
    items.push_back(item);
    std::size_t unit = 1;
    for (const Unit& u : kUnits) {
      if (item.ends_with(u.suffix)) {
        unit = u.bytes;
        item.remove_suffix(u.suffix.size());
        break;
      }
    }
    std::size_t value = 0;
    const auto [end, failure] = std::from_chars(item.data(), item.data() + item.size(), value);
    const bool whole = !item.empty() && end == item.data() + item.size();
    if (!whole || (failure != std::errc() && failure != std::errc::result_out_of_range)) {
      error = "takes sizes separated by commas, e.g. 12KiB,768KiB,12MiB: a size is a number with KiB, MiB or GiB, "
              "or bytes without a unit";
      return std::nullopt;
    }
    // A number too long for 64 bits is a size, only far too large.
    if (failure == std::errc::result_out_of_range || value > kLargestWorkingSet / unit || value * unit < kSmallestWorkingSet) {
      error = "every size is from 12KiB to 1GiB";
      return std::nullopt;
    }
    sizes.push_back(value * unit);
  }
  error = repeated_label(items, sizes);
  if (!error.empty()) return std::nullopt;
  return sizes;
}

std::string cache_text(const CacheSizes& caches) {
  // Comes first, so a directory read only in part reports the failure and not the sizes that were
  // found.
  if (!caches.unreadable.empty()) return "caches unknown: " + caches.unreadable;
  if (!caches.l1d_bytes && !caches.l2_bytes && !caches.l3_bytes) return "caches unknown: " + caches.source + " describes none";
  std::string text;
  auto add = [&text](std::string_view name, std::size_t bytes) {
    text += (text.empty() ? "" : ", ") + std::string(name) + " " + (bytes ? cache_size_text(bytes) : "unknown");
  };
  add("L1d", caches.l1d_bytes);
  add("L2", caches.l2_bytes);
  add("L3", caches.l3_bytes);
  return text;
}

}  // namespace vorn::bench

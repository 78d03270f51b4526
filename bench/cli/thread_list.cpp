/*
 * Turns the text of a thread list into ascending, distinct counts, none above the CPUs available.
 * The text is cut at its commas and each item is parsed by itself; one bad item rejects the whole
 * list. Counts above the limit are lowered to it, not refused, and the note names them as they
 * were asked for.
 */
#include "bench/cli/thread_list.h"

#include <algorithm>
#include <charconv>

namespace vorn::bench {
namespace {

constexpr std::string_view kDefaultList = "1,2,4,8,max";
constexpr std::string_view kDefaultWord = "default";
constexpr std::string_view kEveryCpu = "max";

std::optional<int> parse_count(std::string_view item, int cpus) {
  if (item == kEveryCpu) return cpus;
  int count = 0;
  const auto [end, error] = std::from_chars(item.data(), item.data() + item.size(), count);
  // A number must fill the whole item: "1.5" parses as 1 but stops at the point, so it is refused.
  // Values too large for an int come back as an error, and 0 and negatives fail the last test.
  if (error != std::errc() || end != item.data() + item.size() || count < 1) return std::nullopt;
  return count;
}

}  // namespace

std::optional<ThreadList> parse_thread_list(std::string_view text, int cpus) {
  if (text == kDefaultWord) text = kDefaultList;
  ThreadList list;
  std::vector<int> capped;
  // The bound is inclusive so that a trailing comma still yields an empty last item, which
  // parse_count refuses. For "2," the second pass starts at 2, the size of the text.
  for (std::size_t begin = 0; begin <= text.size();) {
    const std::size_t comma = std::min(text.find(',', begin), text.size());
    const std::optional<int> count = parse_count(text.substr(begin, comma - begin), cpus);
    if (!count) return std::nullopt;
    // Kept before the sort, so the note lists the counts in the order given, repeats included.
    if (*count > cpus) capped.push_back(*count);
    list.counts.push_back(std::min(*count, cpus));
    begin = comma + 1;
  }
  // std::unique drops only equal neighbours, hence the sort first.
  std::sort(list.counts.begin(), list.counts.end());
  list.counts.erase(std::unique(list.counts.begin(), list.counts.end()), list.counts.end());
  if (!capped.empty()) {
    std::string counts;
    for (int count : capped) counts += (counts.empty() ? "" : ", ") + std::to_string(count);
    list.note = "threads " + counts + " capped at the " + std::to_string(cpus) + " CPUs available";
  }
  return list;
}

}  // namespace vorn::bench

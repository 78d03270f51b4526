// Which thread counts --threads runs, and on which CPUs its threads go.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bench/host/machine.h"
#include "bench/cli/thread_list.h"

namespace vorn::bench {
namespace {

// Both views point at string literals, so they outlive the table. The capped text is matched as a
// substring because the real note goes on after it.
struct ListCase {
  std::string_view text;
  int cpus;
  std::vector<int> counts;
  std::string_view capped;  // a part of the note, empty when nothing is capped
};

TEST(ThreadList, CountsAreSortedOnceEachAndCappedWithANote) {
  // On 2 CPUs the default list reads as 1, 2, 4, 8 and 2, is capped to 1, 2, 2, 2, 2 and ends as
  // 1, 2. Only 4 and 8 are named in the note, since max is never above the CPU count.
  const ListCase cases[] = {
      {"default", 15, {1, 2, 4, 8, 15}, ""},
      {"default", 2, {1, 2}, "threads 4, 8 capped at the 2 CPUs"},
      {"1,2,4,8", 15, {1, 2, 4, 8}, ""},
      {"max,1,2", 6, {1, 2, 6}, ""},
      {"4,1,4,2", 8, {1, 2, 4}, ""},
      {"1,2,32", 15, {1, 2, 15}, "threads 32 capped at the 15 CPUs"},
      {"max", 1, {1}, ""},
  };
  for (const ListCase& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " on " + std::to_string(c.cpus) + " CPUs");
    const std::optional<ThreadList> list = parse_thread_list(c.text, c.cpus);
    // Ends the test on a rejected list, before the lines below dereference an empty optional.
    ASSERT_TRUE(list);
    EXPECT_EQ(list->counts, c.counts);
    if (c.capped.empty()) {
      EXPECT_EQ(list->note, "");
    } else {
      EXPECT_NE(list->note.find(c.capped), std::string::npos) << list->note;
    }
  }
}

TEST(ThreadList, RejectsWhatIsNotAListOfCounts) {
  // "1,,2", "2," and ",2" each hold an empty item, "1.5" leaves text after its number, and
  // "maximum" is neither max nor a number.
  for (std::string_view text : {"", "0", "-1", "two", "1,,2", "2,", ",2", "1.5", "maximum"}) {
    EXPECT_FALSE(parse_thread_list(text, 8)) << text;
  }
}

struct SpreadCase {
  std::string_view name;
  std::vector<CpuPlace> places;
  int first;
  std::vector<int> order;
};

TEST(SpreadOverCores, EveryCoreGetsAThreadBeforeAnyCoreGetsTwo) {
  // Each place is CPU, package, core. With CPU 4 first, core 1 holds 4 and 1, core 0 holds 0 and
  // 3, and core 2 holds 2 and 5, so the rounds are 4, 0, 2 and then 1, 3, 5.
  const SpreadCase cases[] = {
      {"siblings numbered next to each other", {{0, 0, 0}, {1, 0, 0}, {2, 0, 1}, {3, 0, 1}}, 0, {0, 2, 1, 3}},
      {"siblings numbered a core count apart", {{0, 0, 0}, {1, 0, 1}, {2, 0, 0}, {3, 0, 1}}, 3, {3, 0, 1, 2}},
      {"first on a middle core", {{0, 0, 0}, {1, 0, 1}, {2, 0, 2}, {3, 0, 0}, {4, 0, 1}, {5, 0, 2}}, 4,
       {4, 0, 2, 1, 3, 5}},
      {"the same core number in two packages", {{0, 0, 0}, {1, 1, 0}, {2, 0, 0}, {3, 1, 0}}, 0, {0, 1, 2, 3}},
      {"one CPU per core", {{0, 0, 0}, {1, 0, 1}, {2, 0, 2}}, 1, {1, 0, 2}},
      {"a first CPU outside the places", {{0, 0, 0}, {1, 0, 1}}, 7, {7, 0, 1}},
  };
  for (const SpreadCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(spread_over_cores(c.places, c.first), c.order);
  }
}

TEST(SpreadOverCores, PlacesEveryAllowedCpuOfThisMachineOnce) {
  const std::vector<int> allowed = allowed_cpus();
  ASSERT_FALSE(allowed.empty());
  std::vector<int> order = spread_over_cores(cpu_places(allowed), allowed.back());
  EXPECT_EQ(order.front(), allowed.back());
  std::sort(order.begin(), order.end());
  // allowed_cpus lists CPUs in ascending order, so equality after sorting shows that none is lost
  // or doubled.
  EXPECT_EQ(order, allowed);
}

}  // namespace
}  // namespace vorn::bench

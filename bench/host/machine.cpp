/*
 * Reads what the system tells of the machine from /proc, sysfs and system calls: processor name,
 * cache sizes, steal time, CPU topology, memory and free descriptors. Much of it reports failure
 * in its result, as an empty optional, a fallback value or a text with the reason. For thread
 * placement, allowed_cpus gives the CPUs, cpu_places finds their cores, spread_over_cores orders
 * them, and pin_to_cpu binds the calling thread to one.
 */
#include "bench/host/machine.h"

#include "bench/text.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cerrno>
#include <ctime>
#include <fstream>
#include <iterator>
#include <limits>
#include <map>
#include <sstream>
#include <system_error>
#include <utility>

namespace vorn::bench {
namespace {

constexpr std::string_view kL1Level = "1";
constexpr std::string_view kL2Level = "2";
constexpr std::string_view kL3Level = "3";
// Counted from 1, after the CPU's name on its /proc/stat line.
constexpr int kStealColumn = 8;

// Reads errno as it stands, so call it before anything else can change it.
std::string cause() { return std::error_code(errno, std::generic_category()).message(); }

// The first word of a small file, or the errno of the failure and a line that says it.
struct FileWord {
  std::optional<std::string> word;
  // Stays 0 when the file opened but was empty, so a missing word does not imply an error number.
  int error = 0;
  std::string error_text;
};

FileWord first_word(const std::string& path) {
  // A successful open need not clear errno, and an older value would be taken for this file's
  // failure.
  errno = 0;
  std::ifstream file(path);
  std::string word;
  if (file >> word) return {word, 0, ""};
  const int error = errno;
  return {std::nullopt, error, "cannot read " + path + ": " + (error != 0 ? cause() : "it holds nothing")};
}

// A cache's size as sysfs writes it ("48K", "1024K", "32M"), or nullopt for anything else.
std::optional<std::size_t> parse_cache_size(std::string_view text) {
  std::size_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  const std::string_view unit(end, static_cast<std::size_t>(text.data() + text.size() - end));
  if (error != std::errc() || value == 0) return std::nullopt;
  // A scale of 0 marks an unknown unit. "48K" gives 48 times kKiB, and a bare number counts bytes.
  const std::size_t scale = unit.empty() ? 1 : unit == "K" ? kKiB : unit == "M" ? kMiB : 0;
  // Dividing the limit checks for overflow without causing it.
  if (scale == 0 || value > std::numeric_limits<std::size_t>::max() / scale) return std::nullopt;
  return value * scale;
}

// One number from a CPU's topology directory, or `fallback` where sysfs has none.
int topology_value(int cpu, const std::string& name, int fallback) {
  std::ifstream file("/sys/devices/system/cpu/cpu" + std::to_string(cpu) + "/topology/" + name);
  int value = 0;
  return file >> value ? value : fallback;
}

}  // namespace

std::string processor_name() {
  std::ifstream cpuinfo("/proc/cpuinfo");
  std::map<std::string, std::string> fields;
  // Stops at the first blank line, so only the first processor's block is read.
  for (std::string line; std::getline(cpuinfo, line) && !line.empty();) {
    const std::size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string key = line.substr(0, colon);
    // Keys are padded with tabs before the colon; without the trim "model name" would not be
    // found.
    key.erase(key.find_last_not_of(" \t") + 1);
    fields[key] = colon + 2 <= line.size() ? line.substr(colon + 2) : "";
  }
  if (fields["model name"].empty()) return "an unnamed processor";
  return fields["model name"] + " (family " + fields["cpu family"] + ", model " + fields["model"] + ")";
}

// Walks index0, index1 and so on. Any failure but the end of the list returns all sizes as 0 with
// the reason, so a caller never gets a partly filled result from a failed read.
CacheSizes cache_sizes_in(const std::string& directory) {
  CacheSizes sizes;
  sizes.source = directory;
  for (int index = 0;; ++index) {
    const std::string dir = directory + "/index" + std::to_string(index) + "/";
    // A missing index ends the list; any other failure leaves the caches unknown, and says why.
    const FileWord level = first_word(dir + "level");
    if (!level.word && level.error == ENOENT) break;
    // Each read is skipped once an earlier one has failed and the failure is handed on, so type
    // ends up holding the first error.
    const FileWord size = level.word ? first_word(dir + "size") : level;
    const FileWord type = size.word ? first_word(dir + "type") : size;
    if (!type.word) return {0, 0, 0, directory, type.error_text};
    // Leaves data and unified caches, so the level 1 size is never the instruction cache's.
    if (*type.word == "Instruction") continue;
    const std::optional<std::size_t> parsed = parse_cache_size(*size.word);
    if (!parsed) return {0, 0, 0, directory, dir + "size holds \"" + *size.word + "\", not a size"};
    const std::size_t bytes = *parsed;
    if (*level.word == kL1Level) sizes.l1d_bytes = bytes;
    if (*level.word == kL2Level) sizes.l2_bytes = bytes;
    if (*level.word == kL3Level) sizes.l3_bytes = bytes;
  }
  return sizes;
}

// Whether Google Benchmark reads a cache's size as sysfs writes it: a number, then nothing or "K".
bool library_reads_size(std::ifstream& file) {
  int size = 0;
  if (!(file >> size)) return false;
  std::string suffix;
  // "48K" and "48" pass, "32M" does not.
  return !(file >> suffix) || suffix == "K";
}

// Whether it reads a CPU map: hexadecimal words between commas.
bool library_reads_map(std::ifstream& file) {
  std::string map;
  if (!(file >> map)) return false;
  std::istringstream parts(map);
  for (std::string part; std::getline(parts, part, ',');) {
    // The lambda takes an unsigned char because isxdigit is undefined for negative values. An
    // empty word, as in "f,,f", fails too.
    if (part.empty() || !std::all_of(part.begin(), part.end(), [](unsigned char c) { return std::isxdigit(c) != 0; })) {
      return false;
    }
  }
  return true;
}

// Returns an empty text when every index directory reads well, or else names the first file that
// does not.
std::string library_cache_fault(const std::string& directory) {
  for (int index = 0;; ++index) {
    const std::string dir = directory + "/index" + std::to_string(index) + "/";
    std::ifstream size_file(dir + "size");
    if (!size_file.is_open()) return "";  // where Google Benchmark's list ends
    std::ifstream type_file(dir + "type");
    std::ifstream level_file(dir + "level");
    std::ifstream map_file(dir + "shared_cpu_map");
    std::string type;
    int level = 0;
    // The order decides which file is named when several are unreadable.
    const char* unread = !library_reads_size(size_file) ? "size"
                         : !(type_file >> type)         ? "type"
                         : !(level_file >> level)       ? "level"
                         : !library_reads_map(map_file) ? "shared_cpu_map"
                                                        : nullptr;
    if (unread == nullptr) continue;
    // Opened afresh, since the stream above has already consumed part of the file.
    const FileWord held = first_word(dir + unread);
    return "Google Benchmark would stop the run at " + dir + unread + ", which " +
           (held.word ? "holds \"" + *held.word + "\"" : "cannot be read") + ": it reads CPU 0's caches for its context";
  }
}

CacheSizes cache_sizes(int cpu) { return cache_sizes_in("/sys/devices/system/cpu/cpu" + std::to_string(cpu) + "/cache"); }

std::optional<std::uint64_t> steal_ticks(std::string_view proc_stat, int cpu) {
  // The trailing space keeps cpu1 from matching the line of cpu10.
  const std::string name = "cpu" + std::to_string(cpu) + " ";
  std::istringstream in{std::string(proc_stat)};
  for (std::string line; std::getline(in, line);) {
    if (!line.starts_with(name)) continue;
    std::istringstream fields(line.substr(name.size()));
    std::uint64_t value = 0;
    // Each column overwrites the last, so value ends as the eighth: "cpu1 10 0 5 900 2 0 1 7"
    // gives 7. A line with fewer columns gives nullopt.
    for (int column = 1; column <= kStealColumn; ++column) {
      if (!(fields >> value)) return std::nullopt;
    }
    return value;
  }
  return std::nullopt;
}

StealTime steal_time(int cpu) {
  constexpr const char* kProcStat = "/proc/stat";
  std::ifstream file(kProcStat);
  if (!file) return {std::nullopt, std::string(kProcStat) + " could not be read: " + cause()};
  const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  const std::optional<std::uint64_t> ticks = steal_ticks(text, cpu);
  if (!ticks) return {std::nullopt, std::string(kProcStat) + " has no steal time for cpu" + std::to_string(cpu)};
  // Ticks become seconds: 250 ticks at 100 a second are 2.5.
  return {static_cast<double>(*ticks) / static_cast<double>(sysconf(_SC_CLK_TCK)), ""};
}

// Counts only the time the calling thread itself ran, not the time it waited.
double thread_cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

// Unless the thread is pinned, it may have moved by the time the caller uses the answer.
int current_cpu() { return sched_getcpu(); }

// Ascending. The mask is the calling thread's, so after pin_to_cpu the same thread sees only its
// one CPU; ask before pinning.
std::vector<int> allowed_cpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  std::vector<int> cpus;
  if (sched_getaffinity(0, sizeof set, &set) != 0) return {current_cpu()};
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &set)) cpus.push_back(cpu);
  }
  return cpus;
}

std::vector<CpuPlace> cpu_places(const std::vector<int>& cpus) {
  std::vector<CpuPlace> places;
  places.reserve(cpus.size());
  for (int cpu : cpus) {
    // Without a core_id, a CPU gets a core number no real core has: its own, negated.
    places.push_back({cpu, topology_value(cpu, "physical_package_id", 0), topology_value(cpu, "core_id", -1 - cpu)});
  }
  return places;
}

// Groups the CPUs by package and core, then deals them out in rounds, so second siblings come only
// after every core has had one. The result starts with first, even if places does not hold it.
std::vector<int> spread_over_cores(const std::vector<CpuPlace>& places, int first) {
  using CoreKey = std::pair<int, int>;
  std::map<CoreKey, std::vector<int>> cores;
  CoreKey first_core{0, -1 - first};  // a core of its own, if sysfs does not place it
  for (const CpuPlace& place : places) {
    if (place.cpu == first) first_core = {place.package, place.core};
  }
  // Goes in before its siblings, so it heads its core's list and the sort below can step over it.
  cores[first_core].push_back(first);
  for (const CpuPlace& place : places) {
    if (place.cpu != first) cores[{place.package, place.core}].push_back(place.cpu);
  }
  // Round r takes the r-th CPU of every core, the first CPU's core first, the others in package
  // and core order.
  std::vector<const std::vector<int>*> order{&cores[first_core]};
  for (auto& [key, cpus] : cores) {
    const bool holds_first = key == first_core;
    std::sort(cpus.begin() + (holds_first ? 1 : 0), cpus.end());
    if (!holds_first) order.push_back(&cpus);
  }
  std::vector<int> spread;
  // The extra one makes room for a first CPU that is not among the places. When it is among them
  // this bound is never reached, and the empty round below ends the loop.
  for (std::size_t round = 0; spread.size() < places.size() + 1; ++round) {
    const std::size_t before = spread.size();
    for (const std::vector<int>* cpus : order) {
      if (round < cpus->size()) spread.push_back((*cpus)[round]);
    }
    if (spread.size() == before) break;
  }
  return spread;
}

// Binds the calling thread alone; threads it starts afterwards inherit the mask.
bool pin_to_cpu(int cpu) {
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(cpu, &set);
  return sched_setaffinity(0, sizeof set, &set) == 0;
}

// Returns an empty text when enough descriptors are free, and also when the limit is unlimited or
// cannot be read.
std::string descriptor_shortage(int needed) {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return "";
  const auto descriptors = static_cast<int>(std::min<rlim_t>(limit.rlim_cur, std::numeric_limits<int>::max()));
  int free = 0;
  // fcntl fails on a descriptor that is not open, which marks it free. The scan stops once enough
  // are found, so when it falls short it has covered the whole range and the count in the message
  // is exact.
  for (int fd = 0; fd < descriptors && free < needed; ++fd) free += fcntl(fd, F_GETFD) == -1 ? 1 : 0;
  if (free >= needed) return "";
  return formatted("only %d file descriptor%s free under the limit of %d (ulimit -n): vorn-matrix needs %d to read "
                   "the machine's files and write its results",
                   free, free == 1 ? " is" : "s are", descriptors, needed);
}

// All the memory installed for the system's use, not what is free. Multiplying as doubles avoids
// integer overflow.
double physical_memory() {
  return static_cast<double>(sysconf(_SC_PHYS_PAGES)) * static_cast<double>(sysconf(_SC_PAGESIZE));
}

}  // namespace vorn::bench

// vorn-matrix's command line and its progress line, as the pure functions they are built from.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "bench/cli/options.h"
#include "bench/cli/progress.h"

namespace vorn::bench {
namespace {

// `variables`: the environment's BENCHMARK_* entries.
ParsedCommandLine parse(const std::vector<std::string>& flags, const std::vector<const char*>& variables = {}) {
  // The program's name takes the first place, as in main's arguments, so that the parser sees the
  // flags from the second on.
  std::vector<std::string> texts{"vorn-matrix"};
  texts.insert(texts.end(), flags.begin(), flags.end());
  std::vector<char*> args;
  args.reserve(texts.size());
  // The pointers are taken only once texts is complete, since a growing vector would move its
  // strings and leave them dangling. They last until this function returns, while the tests read
  // the parsed line afterwards, so that line must not point into these arguments.
  for (std::string& text : texts) args.push_back(text.data());
  return parse_command_line(args, variables);
}

std::string joined(const std::vector<std::string>& flags) {
  std::string text;
  // The separator goes before each flag but the first, so a single flag is shown exactly as it was
  // given.
  for (const std::string& flag : flags) text += (text.empty() ? "" : " ") + flag;
  return text;
}

// What Google Benchmark is handed: the last of each flag wins there.
std::string last_benchmark_value(const CommandLine& line, std::string_view flag) {
  // Each match overwrites the one before, which leaves the last. Callers pass the flag with its
  // equals sign, so that "--benchmark_out=" does not also match "--benchmark_out_format=". A flag
  // that is absent and one with an empty value both give "".
  std::string value;
  for (const char* arg : line.benchmark_args) {
    if (std::string_view(arg).starts_with(flag)) value = std::string(std::string_view(arg).substr(flag.size()));
  }
  return value;
}

// One command line that must parse, with a predicate over the result. A predicate lets each row
// check just the fields its flags concern, and `what` tells in the trace which row failed.
struct AcceptedCase {
  std::vector<std::string> flags;
  std::function<bool(const CommandLine&)> holds;
  std::string_view what;
};

TEST(CommandLine, AcceptedFlagsSetWhatTheySay) {
  // The struct itself starts with 0 repetitions, so the 5 expected of an empty command line has to
  // be filled in by the parser. The rows on passed_on.size() also show that vorn's own defaults
  // stay out of that list: one user flag gives one entry.
  const AcceptedCase cases[] = {
      {{}, [](const CommandLine& l) { return !l.cpu && l.offset_bytes == 0 && l.repetitions == 5; }, "the defaults"},
      {{"--cpu=0"}, [](const CommandLine& l) { return l.cpu == 0; }, "CPU 0 is a CPU"},
      {{"--cpu=14"}, [](const CommandLine& l) { return l.cpu == 14; }, "the CPU"},
      {{"--offset=0"}, [](const CommandLine& l) { return l.offset_bytes == 0; }, "no offset"},
      {{"--offset=4"}, [](const CommandLine& l) { return l.offset_bytes == 4; }, "one float"},
      {{"--offset=4092"}, [](const CommandLine& l) { return l.offset_bytes == 4092; }, "the largest offset"},
      {{"--short"}, [](const CommandLine& l) { return l.repetitions == 1 && l.min_time == 0.01; }, "one short repetition"},
      {{"--short", "--benchmark_repetitions=3"}, [](const CommandLine& l) { return l.repetitions == 3; }, "the user's count wins"},
      {{"--benchmark_repetitions=1"}, [](const CommandLine& l) { return l.repetitions == 1; }, "one repetition"},
      {{"--benchmark_min_time=0.5"}, [](const CommandLine& l) { return l.min_time == 0.5; }, "the minimum time"},
      {{"-h"}, [](const CommandLine& l) { return l.show_help; }, "-h is --help"},
      {{"--help"}, [](const CommandLine& l) { return l.show_help; }, "help"},
      {{"--kernels"}, [](const CommandLine& l) { return l.list_kernels; }, "the kernel list"},
      {{"--benchmark_list_tests"}, [](const CommandLine& l) { return l.list_tests; }, "a bare boolean flag is true"},
      {{"--benchmark_list_tests=false"}, [](const CommandLine& l) { return !l.list_tests; }, "false"},
      {{"--benchmark_list_tests=N"}, [](const CommandLine& l) { return !l.list_tests; }, "N is false"},
      {{"--benchmark_list_tests=Yes"}, [](const CommandLine& l) { return l.list_tests; }, "Yes is true"},
      {{"--benchmark_color=false"}, [](const CommandLine& l) { return l.colour == false; }, "no colour"},
      {{"--benchmark_color=auto"}, [](const CommandLine& l) { return !l.colour; }, "a terminal decides"},
      {{"--benchmark_filter=-sse2"}, [](const CommandLine& l) { return l.filter_shown == "--benchmark_filter=-sse2"; }, "a negated filter"},
      {{"--benchmark_filter=all"}, [](const CommandLine& l) { return l.passed_on.size() == 1; }, "every row"},
      {{"--benchmark_context=a=1,b=2"}, [](const CommandLine& l) { return l.passed_on.size() == 1; }, "context pairs"},
      {{"--benchmark_min_warmup_time=0"}, [](const CommandLine& l) { return l.passed_on.size() == 1; }, "no warm-up"},
      {{"--benchmark_format=json"}, [](const CommandLine& l) { return l.format == "json"; }, "the stdout format"},
      {{"--benchmark_out_format=csv"}, [](const CommandLine& l) { return l.out_format == "csv"; }, "the file's format"},
      {{"--benchmark_time_unit=ms"}, [](const CommandLine& l) { return last_benchmark_value(l, "--benchmark_time_unit=") == "ms"; }, "the user's unit wins"},
      {{}, [](const CommandLine& l) { return last_benchmark_value(l, "--benchmark_time_unit=") == "ns"; }, "nanoseconds by default"},
      {{"--benchmark_out=x.json"},
       [](const CommandLine& l) { return l.out_path == "x.json" && last_benchmark_value(l, "--benchmark_out=").empty(); },
       "vorn writes the file, Google Benchmark is not told of it"},
      {{}, [](const CommandLine& l) { return l.out_path.empty() && last_benchmark_value(l, "--benchmark_out=").empty(); }, "no file"},
      {{"--benchmark_filter=sse2"}, [](const CommandLine& l) { return l.passed_on == std::vector<std::string>{"--benchmark_filter=sse2"}; }, "passed on"},
      {{"--threads=1,2,max"}, [](const CommandLine& l) { return l.threads == "1,2,max"; }, "a thread list"},
      {{"--explain=read_vector/avx2/12KiB"},
       [](const CommandLine& l) {
         // The two near misses add one character at the end and one at the start, so a filter that
         // matched only a part of the name would fail here. The next row does the same for the
         // dot, which as a pattern would match the x in "axb".
         return l.explain == "read_vector/avx2/12KiB" && l.filter.selects("read_vector/avx2/12KiB") &&
                !l.filter.selects("read_vector/avx2/12KiBx") && !l.filter.selects("xread_vector/avx2/12KiB") &&
                l.filter_shown == "--explain=read_vector/avx2/12KiB";
       },
       "exactly the one row, named by the flag"},
      {{"--explain=a.b"}, [](const CommandLine& l) { return !l.filter.selects("axb"); }, "a name, not a pattern"},
  };
  for (const AcceptedCase& c : cases) {
    SCOPED_TRACE(joined(c.flags) + ": " + std::string(c.what));
    const ParsedCommandLine parsed = parse(c.flags);
    // An assertion rather than an expectation, because the predicate below dereferences the
    // optional. A refused line therefore ends the whole test, and the rows after it do not run.
    ASSERT_TRUE(parsed.line) << parsed.error;
    EXPECT_EQ(parsed.error, "");
    EXPECT_TRUE(c.holds(*parsed.line));
  }
}

// The flag is given whole, with its value, because the message has to quote it as the user typed
// it.
struct RefusedCase {
  std::string flag;
  std::string_view reason;  // a part of the message, which starts with the flag
};

TEST(CommandLine, RefusedFlagsAreNamedWithTheReason) {
  // The large offsets are multiples of 4 that careless arithmetic could bring back into range or
  // below it: 17179869184 is 2^34 and becomes 0 in 32 bits, 18446744073709551616 is 2^64 and wraps
  // to 0 in 64 bits, and 18446744073709551552 is 64 less, which reads as -64 when signed. Likewise
  // 2147483648 is one more than the largest 32-bit int. Of the sizes, 12800 bytes are 12.5 KiB and
  // 13000 about 12.7 KiB, so both count as the 12KiB already listed.
  const RefusedCase cases[] = {
      {"--cpu=-1", "a CPU's number"},
      {"--cpu=first", "a CPU's number"},
      {"--offset=2", "a multiple of 4 below 4096"},
      {"--offset=3", "a multiple of 4 below 4096"},
      {"--offset=4096", "a multiple of 4 below 4096"},
      {"--offset=17179869184", "a multiple of 4 below 4096"},
      {"--offset=18446744073709551552", "a multiple of 4 below 4096"},
      {"--offset=18446744073709551616", "a multiple of 4 below 4096"},
      {"--offset=", "a multiple of 4 below 4096"},
      {"--threads=0", "thread counts of 1 or more"},
      {"--threads=1,,2", "thread counts of 1 or more"},
      {"--benchmark_repetitions=0", "from 1"},
      {"--benchmark_repetitions=-3", "from 1"},
      {"--benchmark_repetitions=", "from 1"},
      {"--benchmark_repetitions=2147483648", "from 1 to 2147483647"},
      {"--benchmark_repetitions", "takes a value"},
      {"--benchmark_min_time=", "in seconds above 0"},
      {"--benchmark_min_time=-1", "in seconds above 0"},
      {"--benchmark_min_time=0", "in seconds above 0"},
      {"--benchmark_min_time=inf", "in seconds above 0"},
      {"--benchmark_min_warmup_time=-0.5", "0 or more"},
      {"--benchmark_filter=", "takes a regular expression"},
      {"--benchmark_filter=([", "is no regular expression"},
      {"--benchmark_filter=\\d", "is no regular expression"},
      {"--benchmark_out=", "a file's path"},
      {"--benchmark_format=xml", "console, json or csv"},
      {"--benchmark_format=", "console, json or csv"},
      {"--benchmark_out_format=tsv", "console, json or csv"},
      {"--benchmark_time_unit=min", "ns, us, ms or s"},
      {"--benchmark_color=", "auto, true or false"},
      {"--benchmark_color=never", "auto, true or false"},
      {"--benchmark_list_tests=", "true or false"},
      {"--benchmark_list_tests=maybe", "true or false"},
      {"--benchmark_context=", "key=value pairs"},
      {"--benchmark_context=a", "key=value pairs"},
      {"--benchmark_context=a=1,", "key=value pairs"},
      {"--benchmark_context=cpu=99,processor=fake", "names the key cpu, which vorn-matrix's context has already"},
      {"--benchmark_context=x=1,date=never", "names the key date, which"},
      {"--benchmark_context=calibration_new=1", "names the key calibration_new, which"},
      {"--benchmark_context=run=1,run=2", "names the key run twice"},
      {"--benchmark_perf_counters=CYCLES", "not supported"},
      {"--v=", "a count from 0"},
      {"--no_such_flag", "no such flag"},
      {"--benchmark_no_such_flag=1", "no such flag"},
      {"results.json", "no such flag"},
      {"--cpu", "takes a value: --cpu=N"},
      {"--short=yes", "takes no value"},
      {"--explain=", "takes a row's name"},
      {"--explain", "takes a value: --explain=ROW"},
      {"--sizes=99999999999999999999", "from 12KiB to 1GiB"},
      {"--sizes=12KiB,12800,13000", "12KiB, 12800 and 13000 are all the working set 12KiB"},
      {"--sizes=768KiB,768KiB", "are both the working set 768KiB"},
  };
  for (const RefusedCase& c : cases) {
    SCOPED_TRACE(c.flag);
    // A valid flag stands in front, so the message must name the flag at fault and not merely the
    // first one. It also shows that one bad flag refuses the whole line, whatever was accepted
    // before it.
    const ParsedCommandLine parsed = parse({"--short", c.flag});
    EXPECT_FALSE(parsed.line);
    EXPECT_TRUE(parsed.error.starts_with(c.flag + ": ")) << parsed.error;
    EXPECT_NE(parsed.error.find(c.reason), std::string::npos) << parsed.error;
  }
}

TEST(CommandLine, GoogleBenchmarksVariablesAreReadAsTheirFlagsBeforeTheCommandLine) {
  // The command line is empty here, so both values can only have come from the variables.
  // out_shown keeps the variable's spelling, which lets a later message name what the user really
  // set.
  const ParsedCommandLine out = parse({}, {"BENCHMARK_OUT=r.json", "BENCHMARK_REPETITIONS=9"});
  ASSERT_TRUE(out.line) << out.error;
  EXPECT_EQ(out.line->out_path, "r.json");
  EXPECT_EQ(out.line->out_shown, "BENCHMARK_OUT=r.json");
  EXPECT_EQ(out.line->repetitions, 9);
  EXPECT_EQ(last_benchmark_value(*out.line, "--benchmark_out="), "");  // Google Benchmark never sees the file
  // The same setting comes from both sides with different values. The 2 must win in the parsed
  // field and also be the last value in the arguments for Google Benchmark; otherwise the two
  // would disagree on how many repetitions a row has.
  const ParsedCommandLine flag_wins = parse({"--benchmark_repetitions=2"}, {"BENCHMARK_REPETITIONS=9"});
  ASSERT_TRUE(flag_wins.line) << flag_wins.error;
  EXPECT_EQ(flag_wins.line->repetitions, 2);
  EXPECT_EQ(last_benchmark_value(*flag_wins.line, "--benchmark_repetitions="), "2");
  const struct {
    const char* variable;
    std::string_view error;
  } refusals[] = {
      {"BENCHMARK_FORMAT=xml", "BENCHMARK_FORMAT=xml: takes console, json or csv"},
      {"BENCHMARK_REPETITIONS=", "BENCHMARK_REPETITIONS=: takes a count from 1"},
      {"BENCHMARK_OUT=", "BENCHMARK_OUT=: takes a file's path"},
      {"BENCHMARK_LIST_TESTS=maybe", "BENCHMARK_LIST_TESTS=maybe: takes true or false"},
      {"BENCHMARK_NO_SUCH=1", "BENCHMARK_NO_SUCH=1: Google Benchmark reads no such variable"},
  };
  // Each message has to begin with the variable as it was set, not with the flag it stands for,
  // since the user never typed that flag.
  for (const auto& r : refusals) {
    const ParsedCommandLine parsed = parse({}, {r.variable});
    EXPECT_FALSE(parsed.line) << r.variable;
    EXPECT_TRUE(parsed.error.starts_with(r.error)) << parsed.error;
  }
}

// Both orders must give the same message, so the conflict cannot depend on which flag is read
// first. In each case the filter is the one named, as the flag to leave out.
TEST(CommandLine, ExplainRefusesAFilterBesideIt) {
  for (const std::vector<std::string>& flags : {std::vector<std::string>{"--explain=soa_sum/avx2/12KiB", "--benchmark_filter=avx"},
                                                std::vector<std::string>{"--benchmark_filter=avx", "--explain=soa_sum/avx2/12KiB"}}) {
    const ParsedCommandLine parsed = parse(flags);
    EXPECT_FALSE(parsed.line) << joined(flags);
    EXPECT_EQ(parsed.error, "--benchmark_filter=avx: --explain runs exactly its row; leave the filter out");
  }
  // A filter from the environment conflicts too, although the variables are read before the
  // command line, and the message then names the variable.
  const ParsedCommandLine variable = parse({"--explain=soa_sum/avx2/12KiB"}, {"BENCHMARK_FILTER=avx"});
  EXPECT_TRUE(variable.error.starts_with("BENCHMARK_FILTER=avx: --explain")) << variable.error;
}

// The first call is an ordinary run, 215 rows of 9 repetitions or 1935 results in 2 GiB, and must
// pass. The second asks for the largest int of repetitions, which leaves about 12 bytes of the 24
// GiB for each result.
TEST(CommandLine, RepetitionsAreRefusedWhereTheirResultsWouldNotFitInMemory) {
  constexpr double kGiBytes = 1024.0 * 1024 * 1024;
  EXPECT_EQ(repetitions_refusal(215, 9, 2 * kGiBytes), "");
  // A single row also checks the singular in the message, "1 row" and not "1 rows".
  const std::string refusal = repetitions_refusal(1, 2147483647, 24 * kGiBytes);
  EXPECT_NE(refusal.find("1 row of 2147483647 repetitions"), std::string::npos) << refusal;
  EXPECT_NE(refusal.find("24 GiB"), std::string::npos) << refusal;
}

// The first and the last allowed CPU are accepted, so both ends of the list count as part of it.
// The refusal must name the CPU asked for and list the allowed ones, from which the user can
// choose another.
TEST(CommandLine, ACpuOutsideTheAffinityMaskIsRefused) {
  const std::vector<int> allowed{0, 1, 2};
  EXPECT_EQ(cpu_refusal(0, allowed), "");
  EXPECT_EQ(cpu_refusal(2, allowed), "");
  const std::string refusal = cpu_refusal(7, allowed);
  EXPECT_NE(refusal.find("CPU 7"), std::string::npos) << refusal;
  EXPECT_NE(refusal.find("(0,1,2)"), std::string::npos) << refusal;
}

// With this minimum a pass counts as a row's first repetition from 0.1 seconds of CPU time or from
// 0.5 seconds of wall time, the limits that the tally cases below sit on.
constexpr double kMinTime = 0.1;

// A pass that never waited: both times are equal, so the CPU limit is reached long before the wall
// limit and alone decides.
PassTime cpu(double seconds) { return {seconds, seconds}; }

struct TallyCase {
  std::string_view what;
  std::vector<PassTime> passes;  // of one row, in order
  int done;
};

TEST(Progress, RepetitionsAreThePassesGoogleBenchmarkKeeps) {
  // Every case runs with 3 repetitions. In the third, 0.01 is still the search and 0.12 ends it,
  // after which 0.09 and 0.02 count although both are below the minimum. The two waiting passes
  // lie on either side of the wall limit: 0.5 reaches it, 0.49 does not. The last case has five
  // passes long enough to count, and the cap keeps the result at 3.
  const TallyCase cases[] = {
      {"the search's short passes are no repetition", {cpu(0.001), cpu(0.01), cpu(0.05)}, 0},
      {"the first pass that reaches min_time is the first repetition", {cpu(0.001), cpu(0.01), cpu(0.1)}, 1},
      {"later repetitions count however short they run", {cpu(0.01), cpu(0.12), cpu(0.09), cpu(0.02)}, 3},
      {"a pass that waited five times min_time counts", {{0.01, 0.5}}, 1},
      {"a pass that waited less does not", {{0.01, 0.49}}, 0},
      {"a row has no more than its repetitions", {cpu(0.2), cpu(0.2), cpu(0.2), cpu(0.2), cpu(0.2)}, 3},
  };
  for (const TallyCase& c : cases) {
    SCOPED_TRACE(c.what);
    // A new tally for each case, since they all use the same row name and a count already found
    // would carry over.
    RepetitionTally tally(3, kMinTime);
    for (const PassTime& pass : c.passes) tally.pass("row", pass);
    EXPECT_EQ(tally.done(), c.done);
  }
}

TEST(Progress, EveryReportedRowCountsInFullSoTheTotalIsReached) {
  constexpr int kRows = 3, kRepetitions = 4;
  RepetitionTally tally(kRepetitions, kMinTime);
  const std::string rows[kRows] = {"a", "b", "c"};
  tally.pass("a", cpu(0.2));
  tally.pass("b", cpu(0.01));
  // Shorter than the minimum, yet it counts, because row a's first pass has already ended its
  // search. Row b's pass of 0.01 does not, so the two repetitions done are both a's.
  tally.pass("a", cpu(0.05));
  EXPECT_EQ(tally.done(), 2);
  tally.reported("a");
  EXPECT_EQ(tally.done(), kRepetitions);
  // Row a is reported a second time in this loop and adds nothing, while b and c add 4 each, which
  // makes 4 + 4 + 4 = 12. Rows b and c get there without one counted pass, so the total is reached
  // even if the tally missed some.
  for (const std::string& row : rows) tally.reported(row);
  EXPECT_EQ(tally.done(), progress_total(kRows, kRepetitions));
  tally.reported("a");
  EXPECT_EQ(tally.done(), progress_total(kRows, kRepetitions));
}

TEST(Progress, TotalAndTimeLeft) {
  EXPECT_EQ(progress_total(4, 5), 20);
  EXPECT_EQ(progress_total(940, 1), 940);
  struct LeftCase {
    double elapsed;
    int done, total;
    double left;
  };
  // Two repetitions in 10 seconds take 5 each, so the 8 left need 40. With none done there is no
  // rate to go by, and the result is 0 instead of a division by zero.
  const LeftCase cases[] = {{10.0, 2, 10, 40.0}, {30.0, 3, 4, 10.0}, {10.0, 10, 10, 0.0}, {5.0, 0, 10, 0.0}};
  for (const LeftCase& c : cases) {
    EXPECT_DOUBLE_EQ(seconds_left(c.elapsed, c.done, c.total), c.left) << c.done << " of " << c.total;
  }
  // 61 seconds for 3 repetitions leave 61 / 3 * 9 = 183 seconds, shown as 3:03. The next line
  // checks that 59.6 seconds round up into a full minute.
  EXPECT_EQ(progress_text(3, 12, 61.0), "vorn-matrix: 3/12 repetitions, 1:01 elapsed, about 3:03 left");
  EXPECT_EQ(progress_text(12, 12, 59.6), "vorn-matrix: 12/12 repetitions, 1:00 elapsed, about 0:00 left");
  EXPECT_EQ(progress_text(0, 12, 31.0), "vorn-matrix: 0/12 repetitions, 0:31 elapsed");
}

// A clock that a test moves on.
struct TestClock {
  // Starts at the clock's epoch, which is as good as any other time, since Progress uses only
  // differences between readings.
  std::chrono::steady_clock::time_point now{};
  void advance(double seconds) {
    // The cast is needed because a duration in fractional seconds does not convert implicitly to
    // the steady clock's whole ticks.
    now += std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(seconds));
  }
};

// What a Progress wrote where rows of one repetition each are reported `seconds` apart, the first
// after a search for its iteration count (a pass, no repetition) of `first_search` seconds.
std::string progress_of(ProgressStyle style, int rows, double seconds, double first_search = 0.0) {
  char* text = nullptr;
  std::size_t size = 0;
  // The stream writes to memory it allocates itself. text and size are dependable only after a
  // flush or a close, and the buffer is the caller's to free.
  std::FILE* out = open_memstream(&text, &size);
  TestClock clock;
  {
    // The lambda holds a reference to the local clock, so the clock must outlive progress, and
    // each advance below is seen at the next update.
    Progress progress(rows, RepetitionTally(1, kMinTime), style, out, [&clock] { return clock.now; });
    for (int row = 0; row < rows; ++row) {
      const std::string name = "row" + std::to_string(row);
      if (row == 0) clock.advance(first_search);
      // A tenth of the minimum, so it never counts as a repetition. It still triggers an update,
      // which is how a log can get a line with 0 done after a long first search.
      progress.pass(name, cpu(kMinTime / 10));
      clock.advance(seconds);
      progress.reported(name);
    }
    progress.finish();
  }
  // Closed only after the block above has ended, so nothing can write to the stream any more, and
  // before text and size are read.
  EXPECT_EQ(std::fclose(out), 0);
  std::string written(text, size);
  std::free(text);
  return written;
}

// The repetitions done that each line of a log names.
std::vector<int> logged_counts(const std::string& log) {
  std::vector<int> counts;
  constexpr std::string_view kLead = "vorn-matrix: ";
  // Searches for the lead text rather than splitting at newlines, so it also works on a terminal's
  // output, which has none.
  for (std::size_t at = log.find(kLead); at != std::string::npos; at = log.find(kLead, at + 1)) {
    // std::stoi stops at the slash, so "3/12 repetitions" gives 3.
    counts.push_back(std::stoi(log.substr(at + kLead.size())));
  }
  return counts;
}

TEST(Progress, ALogHasALineAtEveryTenthOrAfterThirtySecondsWithoutOne) {
  // Of 40 rows every fourth reaches a new tenth. Of 3, each one does: 10/3, 20/3 and 30/3 give 3,
  // 6 and 10. At 20 seconds a row, 30 seconds have passed only at every second report, 40 seconds
  // after the last line, and the tenths fall on those same even counts. A search of 31 seconds
  // exceeds the wait before anything is done, hence the leading 0.
  const struct {
    std::string_view what;
    int rows;
    double seconds, first_search;
    std::vector<int> counts;
  } cases[] = {
      {"a quick run: a line at each tenth", 40, 0.1, 0.0, {4, 8, 12, 16, 20, 24, 28, 32, 36, 40}},
      {"fewer repetitions than tenths: a line each", 3, 0.1, 0.0, {1, 2, 3}},
      {"slower than the tenths: a line each 30 seconds", 100, 20.0, 0.0,
       {2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30, 32, 34, 36, 38, 40, 42, 44, 46, 48, 50,
        52, 54, 56, 58, 60, 62, 64, 66, 68, 70, 72, 74, 76, 78, 80, 82, 84, 86, 88, 90, 92, 94, 96, 98, 100}},
      {"a first repetition that takes long to find", 10, 0.1, 31.0, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string log = progress_of(ProgressStyle::lines, c.rows, c.seconds, c.first_search);
    EXPECT_EQ(logged_counts(log), c.counts) << log;
    // As many newlines as counts means that each line names one count and nothing else was
    // written, finish included.
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), static_cast<long>(c.counts.size())) << log;
    EXPECT_EQ(log.find('\r'), std::string::npos) << log;
  }
}

TEST(Progress, ATerminalHasOneLineRewrittenAndClearedAtTheEnd) {
  // A row takes 0.1 seconds and the line is redrawn after 0.25 at the earliest, so only about
  // every third count appears. The test therefore checks just the last one, which must be the full
  // 40.
  const std::string shown = progress_of(ProgressStyle::terminal, 40, 0.1);
  EXPECT_EQ(shown.find('\n'), std::string::npos) << shown;
  EXPECT_EQ(logged_counts(shown).back(), 40) << shown;
  EXPECT_TRUE(shown.ends_with("\r")) << shown;  // cleared for what follows
}

}  // namespace
}  // namespace vorn::bench

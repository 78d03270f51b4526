"""How vorn-matrix, vorn-bench and vorn-target fail: one table of cases, each an argument, a
variable, a limit or an event, with the exit status it must end in, the one line on stderr it must
say (or none; the rows' progress lines aside) and what becomes of an earlier result file of the
same name: kept byte for byte, or replaced whole by vorn's own writer. No case leaves a temporary file beside it. A few cases that
succeed show that the table tells the two apart. Cases marked with a fault need the preloaded
fault library (fault_shim.cpp), which a sanitizer build has none of.

usage: check_failures.py VORN_MATRIX VORN_TARGET VORN_BENCH SANITIZED FAULT_SHIM
SANITIZED is 1 in a sanitizer build: its reservations leave no room for the memory case, its
runtime needs descriptors of its own, and it reports a fault itself after vorn's line; FAULT_SHIM
is the library's path, or "" where there is none."""

import json
import os
import re
import resource
import signal
import subprocess
import sys
import tempfile
import time
from dataclasses import dataclass, field

from terminal import run_on_terminal

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools"))
from common.sources import context_names, counter_names  # noqa: E402

COUNTERS = counter_names()
CONTEXT = context_names()

USAGE = 2
FAILED = 1
# One row that every x86-64 processor runs, in one short repetition: the cases are about failing.
ROW = "--benchmark_filter=^read_vector/sse2/12KiB$"
ONE_ROW = ("--short", ROW)
# Two rows, one the other's partner: only vorn's writer puts the ratio between them in the file.
PARTNERS = ("--short", "--benchmark_filter=^read_(vector|gather)/sse2/12KiB$")
# A run of the same row that lasts seconds, to be interrupted.
LONG_RUN = (ROW, "--benchmark_repetitions=2000", "--benchmark_min_time=0.01")
OUT = "--benchmark_out={out}"
EARLIER = '{"an earlier result": "that must survive"}\n'
ADDRESS_SPACE_KIB = 100_000  # far below the largest working set's buffer, above what start-up takes
# Room for the calibration and a thread or two, not for four threads' stacks.
THREAD_STACK_KIB, THREADS_SPACE_KIB = 200_000, 400_000
THREADED_ROW = "--benchmark_filter=^read_vector/sse2/12KiB(/threads:[0-9]+)?$"
SMALL_STACK_BYTES = 64 * 1024  # ulimit -s 64
# vorn-bench's address-space limits, in steps of two pages: from where the loader cannot map the
# libraries, past where the buffer fits. The loader exits 127 when it fails, before any code of vorn-bench runs.
BENCH_SPACE_FROM_KIB, BENCH_SPACE_TO_KIB, BENCH_SPACE_STEP_KIB = 4_096, 16_384, 8
LOADER_FAILED = 127
FILE_SIZE_BYTES = 1024       # below any result file
ALLOCATION_LIMIT = 512 * 1024  # below vorn-bench's 768 KiB buffer, above anything else it allocates
LONGEST_NAME = 255
SIGNAL_WAIT_SECONDS = 60
IGNORED_SECONDS = 0.3  # how long a run must outlive a signal that it ignores
RUN_SECONDS = 30  # of one row: a flag that is not refused must not start the whole matrix
KEPT, REPLACED = "kept", "replaced"
PROGRESS_LINE = re.compile(r"vorn-matrix: \d+/\d+ repetitions, \d+:\d\d elapsed(, about \d+:\d\d left)?")
# A run of a second or two, for what happens to its directory while it runs.
MEDIUM_RUN = (ROW, "--benchmark_repetitions=150", "--benchmark_min_time=0.01")
# Users without an account: the one that runs vorn-matrix where the test is root, and another.
RUNNER_UID, OTHER_UID = 12345, 12346
STALE = ".result.json.AbC123"


class Skip(Exception):
    """What the host cannot provide for a case."""


def runner_uid():
    return RUNNER_UID if os.getuid() == 0 else os.getuid()


@dataclass
class Case:
    what: str
    args: tuple
    status: int   # the exit status; below 0, the signal that ended the process
    message: str  # a regular expression that stderr's one line must match; "" for an empty stderr
    earlier: str = ""  # KEPT or REPLACED: an earlier file at {out} must be so afterwards; "" for none
    program: str = "matrix"
    stdout: str = "pipe"  # or "full", "closed", "broken" (a pipe whose reader quit)
    env: dict = field(default_factory=dict)  # variables added; "{out}" stands for the result file
    fault: dict = field(default_factory=dict)  # the fault library's variables; "{dir}" is the case's directory
    limits: dict = field(default_factory=dict)  # resource -> soft and hard limit
    signals: tuple = ()  # sent in turn once the rows run
    shown: str = ""  # a regular expression that stdout must match
    setup: object = None  # called with the result file's path before the run; returns another path, or None
    after: object = None  # called with the path after the run: what is wrong, or ""
    only_cpu: bool = False  # run on one CPU of those this test may use
    fails_early: bool = False  # nothing measured: no calibration printed
    lines: int = 1  # of stderr, where the run fails, the message last; 0 for any number
    unsanitized: bool = False  # the case needs a build without a sanitizer
    sanitizer_reports: bool = False  # under a sanitizer, vorn's line comes first, then the sanitizer's (exit 1)
    cpus_needed: int = 1  # of those this test may use
    user: str = ""  # "runner": run as a user without root's privileges (RUNNER_UID where the test is root)
    needs_root: bool = False  # the setup gives files to other users
    bind_mount: bool = False  # run in a mount namespace with a file bind-mounted onto {out} (setup returns it)
    during: object = None  # called with the result file's path once the rows run, before any signal


def cpus():
    allowed = sorted(os.sched_getaffinity(0))
    return allowed[0], max(allowed) + 1  # one the test may use, one outside


def whole_json(path):
    """The result file's report, or None where it is no whole JSON."""
    try:
        with open(path) as f:
            report = json.load(f)
    except (OSError, ValueError):
        return None
    return report if report.get("benchmarks") else None


def holds_the_partners_ratio(path):
    report = whole_json(path) or {"benchmarks": []}
    return "" if any(COUNTERS.speedup in row for row in report["benchmarks"]) else "the file lacks vorn's speedup"


def link_to_nothing(path):
    os.remove(path)
    os.symlink("linked.json", path)


def link_kept_and_target_written(path):
    if not os.path.islink(path):
        return f"{path} is no longer a link"
    return "" if whole_json(os.path.join(os.path.dirname(path), "linked.json")) else "the link's target holds no result"


def second_link(path):
    os.link(path, path + ".link")


def second_link_keeps_earlier(path):
    with open(path + ".link") as f:
        return "" if f.read() == EARLIER else "the other hard link was changed"


def named(length):
    """The result file under a name of `length` characters, the earlier file renamed to it where the
    name is one a file can have."""
    def rename(path):
        longer = os.path.join(os.path.dirname(path), "r" * length)
        if length <= LONGEST_NAME:
            os.rename(path, longer)
        return longer
    return rename


def other_owner(path):
    os.chown(path, 12345, 12345)


def owned_by_runner(path):
    owner = os.stat(path).st_uid
    return "" if owner == os.getuid() else f"owned by {owner}, not by the user who ran it"


def private_mode(path):
    os.chmod(path, 0o640)


def keeps_private_mode(path):
    mode = os.stat(path).st_mode & 0o777
    return "" if mode == 0o640 else f"mode {oct(mode)}, expected the earlier file's 0o640"


def fsync_before_rename(path):
    """The log of the fault library: the temporary file flushed to disk, then renamed into place."""
    try:
        with open(os.path.join(os.path.dirname(path), "calls.log")) as f:
            calls = [line.split() for line in f]
    except FileNotFoundError:
        return "no fsync and no rename at all"
    renames = [i for i, call in enumerate(calls) if call[0] == "rename" and call[2] == path]
    if not renames:
        return f"no rename onto {path}: {calls}"
    temporary = calls[renames[-1]][1]
    if ["fsync", temporary] not in calls[:renames[-1]]:
        return f"{temporary} was renamed without an fsync before: {calls}"
    return ""


def planted_cache_size(path):
    with open(os.path.join(os.path.dirname(path), "garbage"), "w") as f:
        f.write("garbage\n")


# Every byte value but NUL, which no argument can hold: the ones that a POSIX regular expression
# reads as they are go into the filter, all but the separators into a context value, and all but
# '/' into the program's name.
EVERY_BYTE = bytes(range(1, 256))
ERE_SPECIAL = b"^.[$()|*+?{}\\]"
STRICT_FILTER = b"^read_vector/sse2/12KiB$|" + bytes(b for b in EVERY_BYTE if b not in ERE_SPECIAL)
STRICT_CONTEXT = b"every_byte=" + bytes(b for b in EVERY_BYTE if b not in b",=")
ODD_NAME = bytes(b for b in EVERY_BYTE if b != ord("/"))


def strict(path, text=None):
    """The report at `path` (or `text`) parsed as strict JSON: valid UTF-8, no NaN or Infinity."""
    def refuse(constant):
        raise ValueError(f"{constant} is no JSON")
    raw = text if text is not None else open(path, "rb").read()
    return json.loads(raw.decode("utf-8"), parse_constant=refuse)


def strict_json_of_every_byte(path):
    try:
        context = strict(path)["context"]
    except (ValueError, UnicodeDecodeError) as error:
        return f"no strict JSON: {error}"
    expected = {CONTEXT.benchmark_filter: STRICT_FILTER, "every_byte": STRICT_CONTEXT.split(b"=", 1)[1]}
    for key, value in expected.items():
        if context.get(key) != value.decode("utf-8", "replace"):
            return f"the context's {key} is {context.get(key)!r}"
    if not context.get(CONTEXT.executable, "").endswith(ODD_NAME.decode("utf-8", "replace")):
        return f"the context's executable is {context.get(CONTEXT.executable)!r}"
    return ""


def under_dev_shm(path, spelling="/dev/shm"):
    """The earlier file in a directory of its own under /dev/shm, named as `spelling` names /dev/shm."""
    if not os.path.isdir("/dev/shm") or not os.access("/dev/shm", os.W_OK):
        raise Skip("no /dev/shm to write in")
    directory = tempfile.mkdtemp(dir="/dev/shm", prefix="vorn-failures-")
    with open(os.path.join(directory, "result.json"), "w") as f:
        f.write(EARLIER)
    return os.path.join(spelling + directory[len("/dev/shm"):], "result.json")


def under_dev_shm_spelled_twice(path):
    return under_dev_shm(path, "//dev/shm")


def nothing_left_under_dev_shm(path):
    directory = os.path.dirname(os.path.realpath(path))
    leftovers = [name for name in os.listdir(directory) if name != "result.json"]
    for name in os.listdir(directory):
        os.remove(os.path.join(directory, name))
    os.rmdir(directory)
    return f"left beside it: {leftovers}" if leftovers else ""


def appended_to_earlier(path):
    """The earlier file, then what vorn-matrix printed, its JSON among it, as `>>` would leave it."""
    with open(path) as f:
        text = f.read()
    if not text.startswith(EARLIER):
        return "the earlier file's text is gone"
    start = text.find('\n{\n  "context"')
    try:
        report, _ = json.JSONDecoder().raw_decode(text, start + 1)
    except ValueError as error:
        return f"no whole JSON after the earlier text: {error}"
    return "" if report.get("benchmarks") else "the JSON holds no rows"


MOUNT_SOURCES = {}  # the result file's path -> the file bind-mounted onto it, and that file's inode


def bind_source(path):
    source = os.path.join(os.path.dirname(path), "mounted.json")
    with open(source, "w") as f:
        f.write(EARLIER)
    MOUNT_SOURCES[path] = (source, os.stat(source).st_ino)
    return None


def written_over(path, inode, owner=None):
    if not whole_json(path):
        return f"{path} holds no whole result"
    if os.stat(path).st_ino != inode:
        return f"{path} was replaced, not written over"
    if owner is not None and os.stat(path).st_uid != owner:
        return f"{path} is owned by {os.stat(path).st_uid}, not by {owner}"
    return ""


def mount_source_written_over(path):
    return written_over(*MOUNT_SOURCES[path])


def others_file_in_sticky_dir(path):
    directory = os.path.dirname(path)
    os.chmod(directory, 0o1777)
    os.chown(path, OTHER_UID, OTHER_UID)
    os.chmod(path, 0o666)
    MOUNT_SOURCES[path] = (path, os.stat(path).st_ino)


def written_over_for_its_owner(path):
    return written_over(*MOUNT_SOURCES[path], owner=OTHER_UID)


def owned_by_the_runner(path):
    for owned in (os.path.dirname(path), path):
        os.chown(owned, runner_uid(), runner_uid())


def read_only_for_the_runner(path):
    owned_by_the_runner(path)
    os.chmod(path, 0o444)


def plant_stale(path):
    with open(os.path.join(os.path.dirname(path), STALE), "w") as f:
        f.write("part of a result")


def stale_left_alone(path):
    stale = os.path.join(os.path.dirname(path), STALE)
    with open(stale) as f:
        kept = f.read() == "part of a result"
    os.remove(stale)
    return "" if kept else f"{stale} was changed"


def read_only_directory(path):
    os.chmod(os.path.dirname(path), 0o555)


def kept_in_temporary_directory(path):
    kept = os.path.join(os.path.dirname(path), "kept")
    names = os.listdir(kept)
    os.chmod(os.path.dirname(path), 0o755)
    if len(names) != 1 or not names[0].startswith("result.json."):
        return f"the temporary directory holds {names}, not one result"
    whole = whole_json(os.path.join(kept, names[0]))
    os.remove(os.path.join(kept, names[0]))
    return "" if whole else "the result kept holds no whole JSON"


def directory_in_its_place(path):
    os.remove(path)
    os.mkdir(path)


def kept_beside(path):
    directory = os.path.dirname(path)
    names = [name for name in os.listdir(directory) if name.startswith(".result.json.")]
    if len(names) != 1:
        return f"{names} beside it, not the one result kept"
    whole = whole_json(os.path.join(directory, names[0]))
    os.remove(os.path.join(directory, names[0]))
    return "" if whole else "the result kept holds no whole JSON"


def table(missing_dir, every_row):
    inside, outside = cpus()
    # The summary wraps its lines at 128 columns: a break may fall between any two words.
    steal = r"steal time unknown: /proc/stat\s+could\s+not\s+be\s+read:\s+Permission\s+denied"
    caches = (rf"caches unknown: cannot read /sys/devices/system/cpu/cpu{inside}/cache/index0/level: Permission denied"
              r"\.\s+Working sets: .*128MiB \(beyond the caches, whatever they are\)")
    # CPU 0's caches are Google Benchmark's as well; another CPU's are vorn's alone.
    spare = max(os.sched_getaffinity(0))
    cache_size = f"/sys/devices/system/cpu/cpu{spare}/cache/index0/size"
    garbage = rf"caches unknown: {cache_size}\s+holds\s+\"garbage\",\s+not\s+a\s+size"
    library_size = "/sys/devices/system/cpu/cpu0/cache/index0/size"
    vorns_keys = "--benchmark_context=cpu=99,processor=fake,benchmark_filter=all,date=never"
    return [
        # Usage errors: refused before calibration, in vorn's own words, the earlier file untouched.
        Case("an invalid filter", (*ONE_ROW, OUT, "--benchmark_filter=(["), USAGE,
             r"^vorn-matrix: --benchmark_filter=\(\[: is no regular expression \(POSIX extended\): .*; see --help$",
             KEPT, fails_early=True),
        Case("a filter matching no row", (*ONE_ROW, OUT, "--benchmark_filter=^no_such_row$"), USAGE,
             r"^vorn-matrix: --benchmark_filter=\^no_such_row\$: selects no row; see --help$", KEPT, fails_early=True),
        Case("an empty filter", (*ONE_ROW, OUT, "--benchmark_filter="), USAGE,
             r"--benchmark_filter=: takes a regular expression", KEPT, fails_early=True),
        Case("--threads with a filter that keeps no threaded row", (*ONE_ROW, OUT, "--threads=1,2"), USAGE,
             r"keeps no threaded row", KEPT, fails_early=True),
        Case("no repetition", (*ONE_ROW, OUT, "--benchmark_repetitions=0"), USAGE,
             r"--benchmark_repetitions=0: takes a count from 1", KEPT, fails_early=True),
        Case("a negative repetition count", (*ONE_ROW, OUT, "--benchmark_repetitions=-3"), USAGE,
             r"--benchmark_repetitions=-3: takes a count from 1", KEPT, fails_early=True),
        Case("an empty repetition count", (*ONE_ROW, OUT, "--benchmark_repetitions="), USAGE,
             r"--benchmark_repetitions=: takes a count from 1", KEPT, fails_early=True),
        Case("more repetitions than memory holds", (*ONE_ROW, OUT, "--benchmark_repetitions=2147483647"), USAGE,
             r"--benchmark_repetitions=2147483647: 1 row of 2147483647 repetitions would keep about \d+ GiB of "
             r"results in memory, more than the \d+ GiB this machine has; see --help", KEPT, fails_early=True),
        Case("an empty result file name", (*ONE_ROW, "--benchmark_out="), USAGE, r"--benchmark_out=: takes a file's path",
             fails_early=True),
        Case("an empty minimum time", (*ONE_ROW, OUT, "--benchmark_min_time="), USAGE,
             r"--benchmark_min_time=: takes a time in seconds above 0", KEPT, fails_early=True),
        Case("a negative minimum time", (*ONE_ROW, OUT, "--benchmark_min_time=-1"), USAGE,
             r"--benchmark_min_time=-1: takes a time in seconds above 0", KEPT, fails_early=True),
        Case("a boolean that is neither", (*ONE_ROW, OUT, "--benchmark_enable_random_interleaving=maybe"), USAGE,
             r"--benchmark_enable_random_interleaving=maybe: takes true or false", KEPT, fails_early=True),
        Case("an offset near 2^64", (*ONE_ROW, "--offset=18446744073709551552"), USAGE,
             r"a multiple of 4 below 4096", fails_early=True),
        Case("an offset of 16 GiB", (*ONE_ROW, "--offset=17179869184"), USAGE, r"a multiple of 4 below 4096",
             fails_early=True),
        Case("an offset off a float", (*ONE_ROW, "--offset=2"), USAGE, r"--offset=2: takes a multiple of 4",
             fails_early=True),
        Case("a size past 2^64", (*ONE_ROW, "--sizes=99999999999999999999"), USAGE,
             r"--sizes=99999999999999999999: every size is from 12KiB to 1GiB", fails_early=True),
        Case("sizes that make one working set", (*ONE_ROW, "--sizes=12KiB,12800,13000"), USAGE,
             r"--sizes=12KiB,12800,13000: 12KiB, 12800 and 13000 are all the working set 12KiB", fails_early=True),
        Case("an unknown format", (*ONE_ROW, OUT, "--benchmark_format=xml"), USAGE, r"takes console, json or csv",
             KEPT, fails_early=True),
        Case("an unknown time unit", (*ONE_ROW, "--benchmark_time_unit=min"), USAGE, r"takes ns, us, ms or s",
             fails_early=True),
        Case("an unknown flag", (*ONE_ROW, "--no_such_flag"), USAGE,
             r"^vorn-matrix: --no_such_flag: no such flag; see --help$", fails_early=True),
        Case("an argument that is no flag", (*ONE_ROW, "results.json"), USAGE, r"^vorn-matrix: results.json: no such flag",
             fails_early=True),
        Case("Google Benchmark's performance counters", (*ONE_ROW, OUT, "--benchmark_perf_counters=CYCLES"), USAGE,
             r"--benchmark_perf_counters=CYCLES: is not supported", KEPT, fails_early=True),
        Case("an output file in a missing directory", (*ONE_ROW, f"--benchmark_out={missing_dir}/x.json"), USAGE,
             r"--benchmark_out=.*: cannot create a file in .*: No such file or directory", fails_early=True),
        Case("a name too long for its directory", (*ONE_ROW, OUT), USAGE,
             r"its name is longer than the 255 characters .* takes", setup=named(LONGEST_NAME + 1),
             fails_early=True),
        Case("--benchmark_context naming vorn's keys", (*ONE_ROW, OUT, vorns_keys), USAGE,
             rf"^vorn-matrix: {vorns_keys}: names the key cpu, which vorn-matrix's context has already; choose another; "
             r"see --help$", KEPT, fails_early=True),
        Case("a CPU outside the affinity mask", (*ONE_ROW, OUT, f"--cpu={outside}"), USAGE,
             rf"--cpu={outside}: CPU {outside} is not among the CPUs this process may run on \({inside}\)", KEPT,
             only_cpu=True, fails_early=True),
        # Filters that made Google Benchmark's std::regex overflow its stack or backtrack without end.
        Case("a filter of a 20,000-character literal", ("--short", "--benchmark_filter=" + "r" * 20_000, OUT), USAGE,
             r"^vorn-matrix: --benchmark_filter=r+: selects no row; see --help$", KEPT, fails_early=True),
        # AddressSanitizer's redzones take the stack of a 64 KiB limit to its edge (its own overflow reports, at
        # random, inside std::filesystem): the build without a sanitizer shows what a user's program does.
        Case("the same under ulimit -s 64", ("--short", "--benchmark_filter=" + "r" * 20_000, OUT), USAGE,
             r"^vorn-matrix: --benchmark_filter=r+: selects no row; see --help$", KEPT,
             limits={resource.RLIMIT_STACK: SMALL_STACK_BYTES}, fails_early=True, unsanitized=True),
        Case("every row's name in one alternation, under ulimit -s 64",
             ("--benchmark_list_tests", f"--benchmark_filter=^({'|'.join(every_row)})$"), 0, "",
             shown=r"^read_vector/sse2/12KiB$", limits={resource.RLIMIT_STACK: SMALL_STACK_BYTES}, fails_early=True,
             unsanitized=True),
        Case("(.*)*x, a filter that backtracks", ("--benchmark_list_tests", "--benchmark_filter=(.*)*x"), 0, "",
             shown=r"^read_vector/avx2/12KiB$", fails_early=True),
        Case("(.*)*x$, matching no row", ("--short", "--benchmark_filter=(.*)*x$", OUT), USAGE, r"selects no row", KEPT,
             fails_early=True),
        Case("a filter too large to match", ("--short", "--benchmark_filter=(a{255}){255}", OUT), USAGE,
             r"is no regular expression \(POSIX extended\): it makes more than 32768 steps to match", KEPT,
             fails_early=True),
        Case("--benchmark_list_tests with a filter matching no row", ("--benchmark_list_tests", "--benchmark_filter=zzz"),
             USAGE, r"^vorn-matrix: --benchmark_filter=zzz: selects no row; see --help$", fails_early=True),
        Case("a stack overflow as the result is flushed", (*ONE_ROW, OUT), -signal.SIGSEGV,
             r"^vorn-matrix: stopped by SIGSEGV$", KEPT, fault={"VORN_FAULT_OVERFLOW_AT_FSYNC": "1"}),
        # Google Benchmark's variables: the same checks as their flags, and vorn's writer alone.
        Case("BENCHMARK_OUT with a filter matching no row", ("--short", "--benchmark_filter=^no_such_row$"), USAGE,
             r"--benchmark_filter=\^no_such_row\$: selects no row", KEPT, env={"BENCHMARK_OUT": "{out}"},
             fails_early=True),
        Case("BENCHMARK_OUT for a whole run", PARTNERS, 0, "", REPLACED, env={"BENCHMARK_OUT": "{out}"},
             after=holds_the_partners_ratio),
        Case("BENCHMARK_OUT and SIGINT", LONG_RUN, 128 + signal.SIGINT, r"stopped by SIGINT", KEPT,
             env={"BENCHMARK_OUT": "{out}"}, signals=(signal.SIGINT,)),
        Case("BENCHMARK_FORMAT unknown", (*ONE_ROW, OUT), USAGE,
             r"^vorn-matrix: BENCHMARK_FORMAT=xml: takes console, json or csv; see --help$", KEPT,
             env={"BENCHMARK_FORMAT": "xml"}, fails_early=True),
        Case("BENCHMARK_REPETITIONS empty", (*ONE_ROW, OUT), USAGE, r"BENCHMARK_REPETITIONS=: takes a count from 1",
             KEPT, env={"BENCHMARK_REPETITIONS": ""}, fails_early=True),
        Case("BENCHMARK_FILTER matching no row", ("--short", OUT), USAGE,
             r"BENCHMARK_FILTER=\^no_such_row\$: selects no row", KEPT, env={"BENCHMARK_FILTER": "^no_such_row$"},
             fails_early=True),
        Case("a variable Google Benchmark does not read", (*ONE_ROW, OUT), USAGE,
             r"BENCHMARK_NO_SUCH=1: Google Benchmark reads no such variable", KEPT, env={"BENCHMARK_NO_SUCH": "1"},
             fails_early=True),
        Case("BENCHMARK_LIST_TESTS honoured", (ROW, OUT), 0, "", KEPT, env={"BENCHMARK_LIST_TESTS": "true"},
             shown=r"^read_vector/sse2/12KiB\n$", fails_early=True),
        # Runs that complete.
        Case("the CPU it may run on", (*ONE_ROW, f"--cpu={inside}"), 0, "", only_cpu=True),
        Case("the largest offset", (*ONE_ROW, "--offset=4092"), 0, ""),
        Case("a whole run", (*ONE_ROW, OUT), 0, "", REPLACED, setup=private_mode, after=keeps_private_mode),
        Case("the result put in place after an fsync", (*ONE_ROW, OUT), 0, "", REPLACED,
             fault={"VORN_FAULT_LOG": "{dir}/calls.log"}, after=fsync_before_rename),
        Case("a link to nothing", (*ONE_ROW, OUT), 0, "", setup=link_to_nothing, after=link_kept_and_target_written),
        Case("a name of 255 characters", (*ONE_ROW, OUT), 0, "", REPLACED, setup=named(LONGEST_NAME)),
        Case("an earlier file with a second hard link", (*ONE_ROW, OUT), 0, "", REPLACED, setup=second_link,
             after=second_link_keeps_earlier),
        Case("an earlier file of another owner", (*ONE_ROW, OUT), 0, "", REPLACED,
             setup=other_owner if os.getuid() == 0 else None, after=owned_by_runner),
        Case("JSON of every byte value, two repetitions",
             (os.fsdecode(b"--benchmark_filter=" + STRICT_FILTER), os.fsdecode(b"--benchmark_context=" + STRICT_CONTEXT),
              "--benchmark_repetitions=2", "--benchmark_min_time=0.01", OUT), 0, "", REPLACED, program="oddly named",
             after=strict_json_of_every_byte),
        # The result file: decided by what its path is, and nothing written before the results are whole.
        Case("a filter matching no row, the result file under /dev/shm", ("--short", "--benchmark_filter=zzz", OUT),
             USAGE, r"--benchmark_filter=zzz: selects no row", KEPT, setup=under_dev_shm, after=nothing_left_under_dev_shm,
             fails_early=True),
        Case("SIGINT, the result file under /dev/shm", (*LONG_RUN, OUT), 128 + signal.SIGINT, r"stopped by SIGINT$", KEPT,
             signals=(signal.SIGINT,), setup=under_dev_shm, after=nothing_left_under_dev_shm),
        Case("a whole run, the result file under //dev/shm", (*ONE_ROW, OUT), 0, "", REPLACED,
             setup=under_dev_shm_spelled_twice, after=nothing_left_under_dev_shm),
        Case("--benchmark_out=/dev/stdout >> the earlier file", (*ONE_ROW, "--benchmark_out=/dev/stdout"), 0, "",
             stdout="append", after=appended_to_earlier),
        Case("a bind-mounted result file, as under docker -v", (*ONE_ROW, OUT), 0, "", KEPT, bind_mount=True,
             setup=bind_source, after=mount_source_written_over),
        Case("another user's file in a sticky directory", (*ONE_ROW, OUT), 0, "", user="runner", needs_root=True,
             setup=others_file_in_sticky_dir, after=written_over_for_its_owner),
        Case("a read-only result file (mode 0444)", (*ONE_ROW, OUT), USAGE,
             r"^vorn-matrix: --benchmark_out=.*result.json: cannot write .*result.json: Permission denied; see --help$",
             KEPT, user="runner", setup=read_only_for_the_runner, fails_early=True),
        Case("a temporary file that an earlier run left", (*ONE_ROW, OUT), 0,
             rf"^vorn-matrix: .*/{re.escape(STALE)} was left by an earlier run, stopped or unable to put its result in "
             r"place, or is being written by one now; look at it, and remove it once no run writes .*result.json$",
             REPLACED, setup=plant_stale, after=stale_left_alone),
        Case("SIGKILL during a run", (*LONG_RUN, OUT), -signal.SIGKILL, "", KEPT, signals=(signal.SIGKILL,)),
        Case("the directory made read-only during the run", (*MEDIUM_RUN, OUT), FAILED,
             r"^vorn-matrix: .*result.json could not be written: cannot create a file in .*: Permission denied; an "
             r"earlier .*result.json is left as it was; the results are kept in .*/kept/result\.json\.\w{6}$", KEPT,
             user="runner", setup=owned_by_the_runner, during=read_only_directory, after=kept_in_temporary_directory),
        Case("the result file replaced by a directory during the run", (*MEDIUM_RUN, OUT), FAILED,
             r"^vorn-matrix: .*result.json could not be put in place: Is a directory; an earlier .*result.json is left as "
             r"it was; the results are kept in .*/\.result\.json\.\w{6}$", during=directory_in_its_place,
             after=kept_beside),
        Case("SIGINT as the result goes in place", (*ONE_ROW, OUT), 128 + signal.SIGINT,
             r"^vorn-matrix: stopped by SIGINT; .*result.json was written whole all the same$", REPLACED,
             fault={"VORN_FAULT_SIGNAL_AFTER_RENAME": str(int(signal.SIGINT))}),
        Case("SIGTERM as the result goes in place", (*ONE_ROW, OUT), 128 + signal.SIGTERM,
             r"^vorn-matrix: stopped by SIGTERM; .*result.json was written whole all the same$", REPLACED,
             fault={"VORN_FAULT_SIGNAL_AFTER_RENAME": str(int(signal.SIGTERM))}),
        # Missing data is said to be missing, and malformed data is unknown data.
        Case("/proc/stat unreadable", (*ONE_ROW, f"--cpu={inside}"), 0, "", shown=steal,
             fault={"VORN_FAULT_HIDE": "/proc/stat"}, only_cpu=True),
        Case("the caches unreadable", (*ONE_ROW, f"--cpu={inside}"), 0, "", shown=caches,
             fault={"VORN_FAULT_HIDE": f"/sys/devices/system/cpu/cpu{inside}/cache"}, only_cpu=True),
        Case("a cache size that is no size", (*ONE_ROW, f"--cpu={spare}"), 0, "", shown=garbage,
             fault={"VORN_FAULT_SWAP": cache_size + "={dir}/garbage"}, setup=planted_cache_size, cpus_needed=2),
        Case("--kernels with a cache size that is no size", ("--kernels", f"--cpu={spare}"), 0, "",
             shown=r"^vorn-matrix's kernels", fault={"VORN_FAULT_SWAP": cache_size + "={dir}/garbage"},
             setup=planted_cache_size, cpus_needed=2),
        Case("CPU 0's cache size no size, which Google Benchmark reads", (*ONE_ROW, OUT), FAILED,
             rf"^vorn-matrix: Google Benchmark would stop the run at {library_size}, which holds \"garbage\": it reads "
             r"CPU 0's caches for its context$", KEPT, fault={"VORN_FAULT_SWAP": library_size + "={dir}/garbage"},
             setup=planted_cache_size, fails_early=True),
        # Writes that fail.
        Case("a result file on a full device", (*ONE_ROW, "--benchmark_out=/dev/full"), FAILED,
             r"^vorn-matrix: /dev/full could not be written: No space left on device$"),
        Case("a result file past its size limit", (*ONE_ROW, OUT), FAILED,
             r"could not be written: File too large; an earlier .* is left as it was", KEPT,
             limits={resource.RLIMIT_FSIZE: FILE_SIZE_BYTES}),
        # With JSON on stdout, vorn's own text goes to stderr before the line.
        Case("JSON to a full stdout", (*ONE_ROW, "--benchmark_format=json"), FAILED,
             r"could not be written: No space left on device", stdout="full", lines=0),
        Case("JSON to a reader that quit", (*ONE_ROW, "--benchmark_format=json"), FAILED,
             r"could not be written: Broken pipe$", stdout="broken", lines=0),
        Case("the summary to a closed stdout", ONE_ROW, FAILED, r"could not be written: Bad file descriptor",
             stdout="closed"),
        Case("a whole run whose console is full", (*ONE_ROW, OUT), FAILED,
             r"could not be written: No space left on device; .*result.json was written whole all the same$",
             REPLACED, stdout="full"),
        Case("a whole run whose reader quit", (*ONE_ROW, OUT), FAILED,
             r"could not be written: Broken pipe; .*result.json was written whole all the same$", REPLACED,
             stdout="broken"),
        Case("--version to a full stdout", ("--version",), FAILED, r"No space left on device", stdout="full"),
        Case("--help to a closed stdout", ("--help",), FAILED, r"Bad file descriptor", stdout="closed"),
        Case("-h to a full stdout", ("-h",), FAILED, r"No space left on device", stdout="full"),
        Case("the row list to a closed stdout", ("--benchmark_list_tests",), FAILED, r"Bad file descriptor",
             stdout="closed"),
        Case("the kernel list to a full stdout", ("--kernels",), FAILED, r"No space left on device", stdout="full"),
        # Short of memory or descriptors: one line, no temporary file.
        Case("too little memory for the buffer", ("--short", OUT), FAILED,
             r"^vorn-matrix: cannot allocate \d+ bytes \(\d+ MiB\) for the buffer the rows run in$", KEPT,
             limits={resource.RLIMIT_AS: ADDRESS_SPACE_KIB * 1024}, unsanitized=True),
        Case("four file descriptors", (*ONE_ROW, OUT), FAILED,
             r"^vorn-matrix: only 1 file descriptor is free under the limit of 4 \(ulimit -n\)", KEPT,
             limits={resource.RLIMIT_NOFILE: 4}, fails_early=True, unsanitized=True),
        Case("six file descriptors", (*ONE_ROW, OUT), FAILED,
             r"^vorn-matrix: only 3 file descriptors are free under the limit of 6", KEPT,
             limits={resource.RLIMIT_NOFILE: 6}, fails_early=True, unsanitized=True),
        Case("a thread that cannot start", ("--short", "--threads=1,4", THREADED_ROW, OUT), FAILED,
             r"^vorn-matrix: cannot start the thread for CPU \d+ \(\d of 4 threads\): Resource temporarily unavailable; "
             r"each thread reserves a stack of 200000 KiB \(ulimit -s\) of the 400000 KiB of address space \(ulimit -v\)$",
             KEPT, limits={resource.RLIMIT_STACK: THREAD_STACK_KIB * 1024, resource.RLIMIT_AS: THREADS_SPACE_KIB * 1024},
             unsanitized=True, cpus_needed=4),
        Case("vorn-bench short of memory", (), FAILED,
             r"^vorn-bench: cannot allocate 786432 bytes \(768 KiB\) for the buffer the rows run in$", program="bench",
             fault={"VORN_FAULT_ALLOC_LIMIT": str(ALLOCATION_LIMIT)}),
        # Signals: every one that ends the process leaves the earlier file and no temporary one.
        *signal_cases(),
        Case("SIGQUIT while the result is flushed", (*ONE_ROW, OUT), 128 + signal.SIGQUIT, r"stopped by SIGQUIT$",
             KEPT, fault={"VORN_FAULT_SIGNAL_AT_FSYNC": str(int(signal.SIGQUIT))}),
        Case("vorn-target to a full stdout", (), FAILED, r"vorn-target: .*No space left on device",
             program="target", stdout="full"),
        Case("vorn-target --version to a closed stdout", ("--version",), FAILED, r"Bad file descriptor",
             program="target", stdout="closed"),
        Case("vorn-target with an argument", ("--help",), USAGE, r"usage: vorn-target", program="target"),
    ]


STOPPING = (signal.SIGINT, signal.SIGTERM, signal.SIGHUP, signal.SIGQUIT, signal.SIGALRM, signal.SIGUSR1,
            signal.SIGUSR2, signal.SIGXCPU, signal.SIGVTALRM, signal.SIGPROF, signal.SIGIO, signal.SIGPWR,
            signal.SIGSTKFLT, signal.SIGRTMIN, signal.SIGRTMAX)
FAULTS = (signal.SIGSEGV, signal.SIGBUS, signal.SIGILL, signal.SIGFPE, signal.SIGABRT, signal.SIGTRAP, signal.SIGSYS)
IGNORED = (signal.SIGPIPE, signal.SIGXFSZ)


def signal_cases():
    cases = []
    for number in STOPPING:
        name = signal.Signals(number).name
        cases.append(Case(f"{name} during a run", (*LONG_RUN, OUT), 128 + number, rf"^vorn-matrix: stopped by {name}$",
                          KEPT, signals=(number,)))
    for number in FAULTS:
        name = signal.Signals(number).name
        cases.append(Case(f"{name} sent during a run", (*LONG_RUN, OUT), -number, rf"^vorn-matrix: stopped by {name}$",
                          KEPT, signals=(number,), sanitizer_reports=True))
    for number in IGNORED:
        name = signal.Signals(number).name
        cases.append(Case(f"{name} sent during a run, then SIGTERM", (*LONG_RUN, OUT), 128 + signal.SIGTERM,
                          r"^vorn-matrix: stopped by SIGTERM$", KEPT, signals=(number, signal.SIGTERM)))
    return cases


class Failures:
    def __init__(self, programs, work, shim, sanitized):
        self.programs = programs
        self.sanitized = sanitized
        self.work = work
        self.shim = shim
        self.failures = []
        self.rows = []

    def fail(self, what, message):
        self.failures.append(f"{what}: {message}")

    def preexec(self, case):
        def setup():
            resource.setrlimit(resource.RLIMIT_CORE, (0, 0))  # the faults' core dumps go nowhere
            signal.signal(signal.SIGHUP, signal.SIG_DFL)  # as if not started under nohup, which vorn respects
            for limit, value in case.limits.items():
                resource.setrlimit(limit, (value, value))
            if case.only_cpu:
                os.sched_setaffinity(0, {cpus()[0]})
            if case.stdout == "closed":
                os.close(1)
            if case.user and os.getuid() == 0:
                os.setgroups([])
                os.setgid(RUNNER_UID)
                os.setuid(RUNNER_UID)
        return setup

    def environment(self, case, directory, out):
        env = {name: value for name, value in os.environ.items() if not name.startswith("BENCHMARK_")}
        env["TMPDIR"] = os.path.join(directory, "kept")  # where a result that its directory cannot take is kept
        env.update({name: value.replace("{out}", out) for name, value in case.env.items()})
        if case.fault:
            env["LD_PRELOAD"] = self.shim
            env.update({name: value.replace("{dir}", directory) for name, value in case.fault.items()})
        return env

    def run(self, case, args, env, stdout, out):
        if not case.signals and not case.during:
            return subprocess.run(args, stdout=stdout, stderr=subprocess.PIPE, text=True, env=env,
                                  preexec_fn=self.preexec(case), timeout=RUN_SECONDS)
        process = subprocess.Popen(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=env,
                                   preexec_fn=self.preexec(case))
        # The calibration is printed once the temporary file exists and the rows are about to run.
        shown = ""
        for line in process.stdout:
            shown += line
            if line.startswith("  every throughput"):
                break
        time.sleep(0.2)
        if case.during:
            case.during(out)
        for number in case.signals:
            process.send_signal(number)
            time.sleep(IGNORED_SECONDS)
        rest, stderr = process.communicate(timeout=SIGNAL_WAIT_SECONDS)
        return subprocess.CompletedProcess(args, process.returncode, shown + rest, stderr)

    def check(self, case):
        if case.fault and not self.shim:
            self.rows.append((case, "skipped: no fault library in this build"))
            return
        if case.unsanitized and self.sanitized:
            self.rows.append((case, "skipped: a sanitizer build"))
            return
        if len(os.sched_getaffinity(0)) < case.cpus_needed:
            self.rows.append((case, f"skipped: fewer than {case.cpus_needed} CPUs to run on"))
            return
        if case.needs_root and os.getuid() != 0:
            self.rows.append((case, "skipped: only root can give files to other users"))
            return
        if case.bind_mount and not self.can_mount():
            self.rows.append((case, "skipped: no mount namespace (unshare -m) on this host"))
            return
        directory = tempfile.mkdtemp(dir=self.work)
        os.chmod(directory, 0o755)
        kept = os.path.join(directory, "kept")
        os.mkdir(kept)
        os.chown(kept, runner_uid(), runner_uid())
        out = os.path.join(directory, "result.json")
        with open(out, "w") as f:
            f.write(EARLIER)
        try:
            out = (case.setup(out) if case.setup else None) or out
        except Skip as why:
            self.rows.append((case, f"skipped: {why}"))
            return
        earlier_inode = os.lstat(out).st_ino if os.path.lexists(out) else None
        args = [self.programs[case.program], *(a.replace("{out}", out) for a in case.args)]
        if case.bind_mount:
            args = ["unshare", "-m", "--", "sh", "-c", 'mount --bind "$1" "$2" || exit 99; shift 2; exec "$@"', "sh",
                    MOUNT_SOURCES[out][0], out, *args]
        stdout = subprocess.PIPE
        reader = None
        if case.stdout == "append":
            stdout = open(out, "a")
        elif case.stdout == "full":
            stdout = open("/dev/full", "w")
        elif case.stdout == "broken":
            reader, stdout = os.pipe()
            os.close(reader)
        failures_before = len(self.failures)
        try:
            run = self.run(case, args, self.environment(case, directory, out), stdout, out)
        except subprocess.TimeoutExpired:
            self.fail(case.what, f"still running after {RUN_SECONDS} seconds")
            self.rows.append((case, "FAILED"))
            return
        finally:
            if case.stdout in ("full", "append"):
                stdout.close()
            elif case.stdout == "broken":
                os.close(stdout)
        self.check_outcome(case, run)
        self.check_earlier_file(case, out, earlier_inode, directory)
        self.rows.append((case, "FAILED" if len(self.failures) > failures_before else "passed"))

    def can_mount(self):
        if not hasattr(self, "mounts"):
            probe = subprocess.run(["unshare", "-m", "true"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            self.mounts = probe.returncode == 0
        return self.mounts

    def check_outcome(self, case, run):
        # A stderr that is no terminal has the rows' progress in lines of their own: the case is the rest.
        lines = [line for line in run.stderr.strip().splitlines() if not PROGRESS_LINE.fullmatch(line)]
        if case.sanitizer_reports and self.sanitized and run.returncode in (case.status, FAILED):
            if not lines or not re.search(case.message, lines[0]):
                self.fail(case.what, f"stderr's first line does not match {case.message!r}:\n{run.stderr}")
            return
        if run.returncode != case.status:
            self.fail(case.what, f"exit status {run.returncode}, expected {case.status}; stderr:\n{run.stderr}")
        elif not case.message:
            if lines:
                self.fail(case.what, f"stderr should be empty:\n{run.stderr}")
        elif not lines or not re.search(case.message, lines[-1]):
            self.fail(case.what, f"stderr's last line does not match {case.message!r}:\n{run.stderr}")
        elif case.status != 0 and case.lines and len(lines) != case.lines:
            self.fail(case.what, f"stderr holds {len(lines)} lines, expected {case.lines}:\n{run.stderr}")
        if case.shown and not re.search(case.shown, run.stdout or "", re.MULTILINE):
            self.fail(case.what, f"stdout does not match {case.shown!r}:\n{run.stdout}")
        if case.fails_early and "Calibration" in (run.stdout or "") + run.stderr:
            self.fail(case.what, "refused only after the calibration")

    def check_earlier_file(self, case, out, earlier_inode, directory):
        if case.earlier == KEPT:
            with open(out) as f:
                if f.read() != EARLIER:
                    self.fail(case.what, f"the earlier {out} was changed")
        elif case.earlier == REPLACED:
            if not whole_json(out):
                self.fail(case.what, f"{out} holds no whole result")
            elif os.stat(out).st_ino == earlier_inode:
                self.fail(case.what, f"{out} was written in place, not replaced whole")
        if case.after and (problem := case.after(out)):
            self.fail(case.what, problem)
        leftovers = [name for name in os.listdir(directory) if name.startswith(".")]
        leftovers += [os.path.join("kept", name) for name in os.listdir(os.path.join(directory, "kept"))]
        if leftovers:
            self.fail(case.what, f"temporary files left behind: {leftovers}")

    def check_signal_on_terminal(self):
        """SIGINT while the progress line shows: the line is ended before vorn's last words."""
        what = "SIGINT on a terminal"
        interrupted = False

        def interrupt_once_shown(shown, process):
            nonlocal interrupted
            if not interrupted and b" repetitions, " in shown:
                interrupted = True
                process.send_signal(signal.SIGINT)

        process, text = run_on_terminal([self.programs["matrix"], *LONG_RUN], subprocess.DEVNULL, interrupt_once_shown)
        process.wait(timeout=SIGNAL_WAIT_SECONDS)
        ended = r"left *\r?\n+vorn-matrix: stopped by SIGINT"
        passed = process.returncode == 128 + signal.SIGINT and re.search(ended, text)
        if not passed:
            self.fail(what, f"exit status {process.returncode}; the terminal showed:\n{text!r}")
        self.rows.append((Case(what, LONG_RUN, 128 + signal.SIGINT, ended), "passed" if passed else "FAILED"))

    def check_bench_at_every_memory_limit(self):
        """vorn-bench under every address-space limit from where the loader fails to where it runs whole:
        a whole run, or one line of vorn-bench's and exit 1; below vorn-bench's own code, the loader's (127)."""
        what = "vorn-bench at every ulimit -v"
        if self.sanitized:
            self.rows.append((Case(what, (), FAILED, "", program="bench"), "skipped: a sanitizer build"))
            return
        problems = []
        for kib in range(BENCH_SPACE_FROM_KIB, BENCH_SPACE_TO_KIB, BENCH_SPACE_STEP_KIB):
            limit = kib * 1024
            run = subprocess.run([self.programs["bench"]], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True,
                                 preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_AS, (limit, limit)),
                                 timeout=RUN_SECONDS)
            lines = run.stderr.splitlines()
            if run.returncode == 0 and not lines:
                break
            ours = run.returncode == FAILED and len(lines) == 1 and lines[0].startswith("vorn-bench: ")
            if not ours and run.returncode != LOADER_FAILED:
                problems.append(f"{kib} KiB: exit {run.returncode}, stderr {run.stderr!r}")
        else:
            problems.append(f"no whole run below {BENCH_SPACE_TO_KIB} KiB")
        for problem in problems:
            self.fail(what, problem)
        self.rows.append((Case(what, (), FAILED, r"^vorn-bench: ", program="bench"), "FAILED" if problems else "passed"))

    def check_every_context_key_refused(self):
        """Each key of a whole run's JSON context, given to --benchmark_context, is refused by name."""
        what = "--benchmark_context with each key of the context"
        with tempfile.TemporaryDirectory(dir=self.work) as directory:
            out = os.path.join(directory, "r.json")
            subprocess.run([self.programs["matrix"], *ONE_ROW, f"--benchmark_out={out}"], stdout=subprocess.DEVNULL,
                           check=True, timeout=RUN_SECONDS)
            keys = list(strict(out)["context"]) + [CONTEXT.scaling_cpus, CONTEXT.scaling_thread_counts]
        problems = []
        for key in keys:
            run = subprocess.run([self.programs["matrix"], *ONE_ROW, f"--benchmark_context={key}=x"],
                                 stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True, timeout=RUN_SECONDS)
            if run.returncode != USAGE or f"names the key {key}, which" not in run.stderr:
                problems.append(f"{key}: exit {run.returncode}, stderr {run.stderr!r}")
        for problem in problems:
            self.fail(what, problem)
        self.rows.append((Case(what, ONE_ROW, USAGE, r"names the key KEY, which", KEPT),
                          "FAILED" if problems else "passed"))

    def print_rows(self):
        """The table as it ran: each case's expected status, line and earlier file, and the outcome."""
        for case, outcome in self.rows:
            status = f"signal {-case.status}" if case.status < 0 else str(case.status)
            said = case.message or (f"stdout: {case.shown}" if case.shown else "")
            print(f"{outcome:7} {case.what:55} exit {status:9} earlier file {case.earlier or '-':8} {said}")


def main():
    matrix, target, bench, sanitized, shim = sys.argv[1:6]
    with tempfile.TemporaryDirectory() as work:
        # The matrix under a name of every byte that a file name holds, as the JSON context records it.
        oddly_named = os.path.join(os.fsencode(work), ODD_NAME)
        os.symlink(os.path.abspath(matrix), oddly_named)
        programs = {"matrix": matrix, "target": target, "bench": bench, "oddly named": os.fsdecode(oddly_named)}
        os.chmod(work, 0o755)  # for the cases run as another user
        failures = Failures(programs, work, shim, sanitized == "1")
        every_row = subprocess.run([matrix, "--benchmark_list_tests"], stdout=subprocess.PIPE, text=True,
                                   check=True).stdout.split()
        for case in table(os.path.join(work, "missing"), every_row):
            failures.check(case)
        failures.check_signal_on_terminal()
        failures.check_bench_at_every_memory_limit()
        failures.check_every_context_key_refused()
    failures.print_rows()
    for failure in failures.failures:
        print(f"FAILED {failure}", file=sys.stderr)
    sys.exit(1 if failures.failures else 0)


if __name__ == "__main__":
    main()

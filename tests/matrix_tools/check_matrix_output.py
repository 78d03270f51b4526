"""Checks what vorn-matrix prints, as its users read it: one summary on the console, nothing but
JSON on stdout when JSON is asked for, its own flags.

usage: check_matrix_output.py [--launcher COMMAND] [--highway TARGETS] VORN_MATRIX VERSION CASE, CASE one
of the TestCase classes below. Each class runs vorn-matrix once; none of them looks at a timing. COMMAND
runs every vorn-matrix of the case, e.g. "qemu-x86_64 -cpu Haswell" to see what a processor without
AVX-512 gets; every expectation follows the level that vorn-matrix reports, never the host's. TARGETS,
comma-separated, are the Highway targets that the processor runs (ssse3,sse4,avx2 for a Haswell): its
Highway rows must be those exactly; without it they must be those its header names, within its level."""

import json
import os
import re
import resource
import shlex
import shutil
import subprocess
import sys
import tempfile
import unittest
from decimal import Decimal

from terminal import run_on_terminal

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools"))
from common.sources import PROBED_PREFIX, context_names, counter_names, counters, kernel_facts, row_order, targets  # noqa: E402

matrix = version = None
launcher = []  # the command that runs vorn-matrix, none to run it directly
highway_expected = None  # the Highway targets the processor runs, where the command line names them
SKIPPED = 77
COUNTERS = counter_names()
CONTEXT = context_names()

# The matrix times every kernel of the kernel list.
TIMED = kernel_facts()
# The summary's kernels in the order of the kernel list, each partner before the first row that
# names it: the read pair, the write pair, the interleaved sums after their scalar loop, ...
KERNEL_ORDER = row_order([k.name for k in TIMED])
SUMMARY_HEADING = ("kernel", "target", "size", "core/el", "bound", "eff", "limit", "speedup",
                   "peer/avx2", "unstable", "model", "x_model", "note")
SCALAR_LOOPS = ("scalar_aos_sum", "scalar_soa_sum")
SCALAR_TARGET = "scalar"
# The lowest detected level that runs each target's variants, as the target table has it.
LOWEST_LEVELS = {t.name: t.lowest_level for t in targets()}
# Rows that every x86-64 processor runs, at the smallest working set.
JSON_FILTER = "^(read_vector|read_gather)/sse2/12KiB$"
JSON_REPETITIONS = 3
# A kernel and its partner, and where the processor has AVX2 a peer: every ratio of the summary.
AGREEMENT_FILTER = "^(read_vector|read_gather)/(sse2|avx2|loops)/12KiB$"
AGREEMENT_REPETITIONS = 3
PARTNERS = {k.name: k.partner for k in TIMED if k.partner}  # the row each kernel's speedup is over
PEER_REFERENCE = "avx2"
PEERS = ("loops", "stdsimd")  # timed where the processor runs their reference
LEVEL = re.compile(r"^Level (\d+) ", re.MULTILINE)
HIGHWAY_LINE = re.compile(r"Highway \S+: rows (.*?) for the x86 targets it runs here, and (\S+) through its dynamic "
                          r"dispatch, which picks (\w+)\.")
# Under a launcher the whole pass keeps two working sets, seconds under qemu instead of a minute: the
# sizes come from the host's caches whatever the model, and every kernel has a row at the runner's buffer.
LAUNCHED_SIZES = ("--sizes=12KiB,768KiB",)
# The context that vorn adds, besides one key for each calibrated quantity and bandwidth.
VORN_CONTEXT = {CONTEXT.processor, CONTEXT.target_level, CONTEXT.cpu, CONTEXT.buffer_offset_bytes,
                CONTEXT.calibration_unit, CONTEXT.model, CONTEXT.model_table, CONTEXT.calibration_tsc_per_core_cycle,
                CONTEXT.benchmark_filter}
BOUND_TERMS = "bound_terms"  # a bounded run's terms, each count x cost = cycles per element
# What made the run: the build, the bound model and the model column's llvm-mca.
PROVENANCE_KEYS = (CONTEXT.vorn_version, CONTEXT.vorn_commit, CONTEXT.compiler, CONTEXT.build_type,
                   CONTEXT.build_flags, CONTEXT.bound_model, CONTEXT.bound_model_digest, CONTEXT.mca_version,
                   CONTEXT.mca_cpu)
# The conclusions that close the summary, as the JSON context carries them.
CONCLUSION_KEYS = (CONTEXT.conclusion_faster_than_dispatched, CONTEXT.conclusion_peer_faster_than_vorn,
                   CONTEXT.conclusion_furthest_below_bound, CONTEXT.conclusion_run)
# Where the matrix was built with Highway, its findings on Highway too.
HIGHWAY_CONCLUSION_KEYS = (CONTEXT.conclusion_highway_faster_than_vorn, CONTEXT.conclusion_vorn_faster_than_highway)
CONSOLE_WIDTH = 128  # every line vorn-matrix prints on the console
# A row whose partner the filter leaves out.
PARTNERLESS_FILTER = "^read_gather/sse2/12KiB$"
ELEMENT_BYTES = (4.0, 12.0)  # a float, a Float3
BAND = (0.90, 1.03)  # the efficiencies a bound explains; a row below says why
BEATEN = 1.0  # a bound that a measurement beats is wrong: a row above it is marked
# The band's counts: in it, above its top and below its bottom.
BAND_COUNTS = re.compile(r"^(\d+) of (\d+) bounded rows in \[0\.90, 1\.03\] \(\d+%\), (\d+) above 1\.03, "
                         r"(\d+) below 0\.90", re.MULTILINE)
EFF_CELL = SUMMARY_HEADING.index("eff")  # a summary row's cells, split at blanks: the limit is the first with one
EFFICIENCY = re.compile(r"(\d+\.(\d{2,3}))(!?)")  # a printed efficiency: its figure, decimals and mark
# One summary row: the limit is the only cell with blanks; the note may follow or stand on its own line.
SUMMARY_ROW = re.compile(r"^(?P<kernel>\S+) +(?P<target>\S+) +(?P<size>\S+) +(?P<core>\S+) +"
                         r"(?P<bound>\S+) +(?P<eff>\S+) +(?P<limit>\S.*?) +(?P<speedup>\S+) +(?P<peer>\S+) +"
                         r"(?P<unstable>\d+/\d+) +(?P<model>\S+) +(?P<x_model>\S+)(?: +(?P<note>.*))?$")
# A note that many rows share, under the table: its number, how many rows carry it, its words.
SHARED_NOTE = re.compile(r"^  \[(\d+)\] (\d+) rows: (.*)$")
NOTE_NUMBERS = re.compile(r"(?:^|; )\[(\d+(?:,\d+)*)\]$")  # how a row's note ends where it carries shared ones
TOTAL = re.compile(r"^(\d+) of (\d+) repetitions unstable \(after (\d+) retries")
RECORDED_HALF = Decimal("0.0000005")  # half the last of std::to_string's six decimals
CALIBRATION_LINE = re.compile(r"^  ([a-z_]+) +([0-9.]+)  \(")
BANDWIDTH_LINE = re.compile(r"^  bandwidth (\S+) +read ([0-9.]+) \(16 B\) ([0-9.]+) \(32 B\)(?: [0-9.]+ \(64 B\))?, "
                            r"write ([0-9.]+) \(16 B\) ([0-9.]+) \(32 B\)")
# What Google Benchmark writes of every run; vorn's counters come after these.
BENCHMARK_FIELDS = {"name", "family_index", "per_family_instance_index", "run_name", "run_type", "repetitions",
                    "repetition_index", "threads", "iterations", "real_time", "cpu_time", "time_unit",
                    "aggregate_name", "aggregate_unit", "label", "bytes_per_second", "items_per_second"}
PROGRESS = re.compile(r"vorn-matrix: (\d+)/(\d+) repetitions, \d+:\d\d elapsed, about \d+:\d\d left")
# On a stderr that is no terminal: a line at every tenth of the repetitions, or after 30 seconds without one.
PROGRESS_LINE = re.compile(r"vorn-matrix: (\d+)/(\d+) repetitions, (\d+):(\d\d) elapsed(?:, about \d+:\d\d left)?")
LOG_STEPS, LOG_SECONDS = 10, 30


def close(a, b, tolerance=1e-9):
    return abs(a - b) <= tolerance * max(abs(a), abs(b))


def fitted(value, decimals, width):
    text = f"{value:.{decimals}f}"
    while len(text) > width and decimals > 0:
        decimals -= 1
        text = f"{value:.{decimals}f}"
    return text


def figure(value):
    """A figure of the summary: four decimals while six characters hold them; "-" where it does not apply."""
    return fitted(value, 4, 6) if value and value > 0 else "-"


def ratio(value):
    """A ratio of the summary: two decimals while four characters hold them, and an x."""
    return fitted(value, 2, 4) + "x" if value and value > 0 else "-"


def sides(efficiency):
    """Which side of each edge the summary counts by an efficiency lies on."""
    return efficiency < BAND[0], efficiency > BEATEN, efficiency > BAND[1]


def check_efficiency(test, printed, value):
    """A printed efficiency lies on its value's side of every edge, as close as its decimals allow,
    and has a third decimal only where two would have put it across an edge."""
    m = EFFICIENCY.fullmatch(printed)
    test.assertTrue(m, printed)
    figure, decimals = float(m[1]), len(m[2])
    test.assertEqual(sides(figure), sides(value), f"{printed} printed for {value}")
    test.assertEqual(m[3] == "!", value > BEATEN, f"{printed} printed for {value}")
    test.assertLessEqual(abs(figure - value), 10.0 ** -decimals, f"{printed} printed for {value}")
    if decimals == 3:
        test.assertNotEqual(sides(float(f"{value:.2f}")), sides(value), f"{printed} printed for {value}")


def summary_notes(console):
    """Each summary row's note, by its name, as the console has it, and the notes that many rows
    share, by their number, as [rows, words]; a note's lines joined at blanks."""
    notes, shared, joined = {}, {}, None
    for line in console.splitlines():
        row, note = SUMMARY_ROW.match(line), SHARED_NOTE.match(line)
        if row and row["kernel"] in KERNEL_ORDER:
            name = "/".join(row.group("kernel", "target", "size"))
            notes[name] = row["note"] or ""
            joined = (notes, name)
        elif note:
            shared[int(note[1])] = [int(note[2]), note[3]]
            joined = (shared, int(note[1]))
        elif line.startswith("  ") and joined:  # a note wrapped onto lines of its own
            place, key = joined
            if place is notes:
                place[key] = words(place[key] + " " + line)
            else:
                place[key][1] = words(place[key][1] + " " + line)
        else:
            joined = None
    return notes, shared


def written_out(note, shared):
    """A row's note with the numbers of the notes it shares replaced by their words."""
    m = NOTE_NUMBERS.search(note)
    if not m:
        return note
    own = note[:m.start()]
    return "; ".join([own] * bool(own) + [shared[int(n)][1] for n in m[1].split(",")])


def words(text):
    """Text with its line breaks and runs of blanks as single blanks: a finding however it wraps."""
    return " ".join(text.split())


def command(*args):
    return [*launcher, matrix, *args]


def run(*args):
    done = subprocess.run(command(*args), capture_output=True, text=True)
    if done.returncode != 0:
        raise AssertionError(f"{shlex.join(command(*args))} failed with status {done.returncode}:\n{done.stderr}")
    return done


def level_of(header):
    """The detected level that vorn-matrix names in its header."""
    found = LEVEL.search(header)
    if not found:
        raise AssertionError(f"no level in the header:\n{header[:800]}")
    return int(found[1])


def targets_at(level, highway=None):
    """The targets of the rows that a processor of this level times, with the Highway rows that
    `highway` (highway_of's) names."""
    runs = {name for name, lowest in LOWEST_LEVELS.items() if level >= lowest}
    hwy = set(highway[0]) | {highway[1]} if highway else set()
    return {SCALAR_TARGET} | runs | (set(PEERS) if PEER_REFERENCE in runs else set()) | hwy


def highway_of(header):
    """(the targets of the Highway rows of each target it runs, of its dynamic dispatch's, the target
    that dispatch picks), or None where the matrix was built without Highway."""
    text = words(header)
    if "Highway: not installed" in text:
        return None
    found = HIGHWAY_LINE.search(text)
    if not found:
        raise AssertionError(f"no Highway line in the header:\n{header[:1200]}")
    return tuple(found[1].split(", ")) if found[1] != "of no target" else (), found[2], found[3]


def highway_row_target(highway_target, dynamic=False):
    """The target of a Highway target's rows, as vorn-matrix names it: hwy_avx3_dl, hwy@avx3_dl."""
    return ("hwy@" if dynamic else "hwy_") + highway_target


# The vorn target whose level a Highway target's code needs at least: no Highway row may run code
# that the reported level does not.
HIGHWAY_NEEDS = {"ssse3": "sse2", "sse4": "sse4", "avx2": "avx2", "avx3": "avx512", "avx3_dl": "avx512"}


def run_with_terminal_stderr(*args):
    """stdout to a pipe, stderr to a pseudo-terminal; returns (stdout, what the terminal showed)."""
    process, shown = run_on_terminal(command(*args), subprocess.PIPE)
    stdout = process.stdout.read().decode()
    process.wait()
    if process.returncode != 0:
        raise AssertionError(f"vorn-matrix failed with status {process.returncode}:\n{shown}")
    return stdout, shown


class Console(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.sizes = LAUNCHED_SIZES if launcher else ()
        cls.out = run("--short", "--rows", "--benchmark_color=false", *cls.sizes)
        cls.lines = cls.out.stdout.splitlines()
        heading = [i for i, line in enumerate(cls.lines) if line.split()[:1] == ["kernel"]]
        cls.heading = heading[0] if heading else None
        # Summary rows start at the margin; the lines that a row's note or a conclusion wraps onto are indented.
        cls.rows = [line.split() for line in cls.lines[cls.heading + 1:] if line[:1].strip() and
                    line.split()[0] in KERNEL_ORDER] if heading else []

    def test_every_line_fits_the_console(self):
        for line in self.out.stdout.splitlines() + self.out.stderr.splitlines():
            self.assertLessEqual(len(line), CONSOLE_WIDTH, line)

    def test_the_summary_ends_with_its_conclusions(self):
        block = self.lines[next(i for i, line in enumerate(self.lines) if line.startswith("Conclusions")):]
        self.assertLessEqual(len(block), 12, block)
        self.assertTrue(all(line.startswith("  ") for line in block[1:]), block)
        self.assertRegex(block[-1], r"CPU \d+ was (not )?shared.*; \d+ of \d+ repetitions were unstable")
        text = words("\n".join(block))
        by_name = " avx512 " in text.split("call:")[1].split("a peer")[0]
        self.assertEqual(by_name, "avx512 is called by name only" in text)
        if level_of(self.out.stdout) < LOWEST_LEVELS["avx512"]:
            self.assertNotIn(" avx512 ", text)

    def test_a_matrix_without_highway_says_so_once(self):
        if highway_of(self.out.stdout) is None:
            named = [line for line in self.lines if "Highway" in line]
            self.assertEqual(len(named), 1, named)
            self.assertFalse(any(row[1].startswith("hwy") for row in self.rows))

    def test_one_table_with_one_header(self):
        headers = [line for line in self.lines if line.split()[:1] == ["kernel"]]
        self.assertEqual(len(headers), 1, headers)
        self.assertEqual(sum(line.split()[:1] == ["Benchmark"] for line in self.lines), 1)  # --rows' own table
        # A note that would make the line wider than the summary goes on the next line, the heading's too.
        heading = self.lines.index(headers[0])
        cells = headers[0].split() + (self.lines[heading + 1].split() if headers[0].split()[-1] != "note" else [])
        self.assertEqual([cells], [list(SUMMARY_HEADING)])

    def test_header_names_the_level_the_variants_the_model_and_the_caches(self):
        header = words("\n".join(self.lines[:self.lines.index(next(l for l in self.lines if l.startswith("Calibration")))]))
        self.assertRegex(header, r"Level \d \([a-z0-9_]+\): the dispatchers call the (SSE2|SSE4|AVX|AVX2) variants")
        self.assertRegex(header, r"Model column: (llvm-mca \S+ for \S+|no model: .+)")
        self.assertRegex(header, r"Caches of CPU \d+: (L1d .*L2 .*L3 .*|caches unknown: .*)\. Working sets: 12KiB \(L1\)")
        self.assertIn("768KiB (the runner's buffer)", header)

    def test_rows_above_their_bound_are_marked_and_counted(self):
        # Whether a mark agrees with its figure, never what the figure is: this holds under an emulator.
        # A printed figure agrees with its mark: no "1.00!".
        marked = [row for row in self.rows if any(re.fullmatch(r"\d+\.\d{2,3}!", cell) for cell in row)]
        for row in marked:
            self.assertGreater(float(row[EFF_CELL].rstrip("!")), BEATEN, row)
        unmarked = [row for row in self.rows if re.fullmatch(r"\d+\.\d{2,3}", row[EFF_CELL])]
        for row in unmarked:
            self.assertLessEqual(float(row[EFF_CELL]), BEATEN, row)
        counted = re.search(r"(\d+) of (\d+) bounded rows above 1.00 \(marked !\)", self.out.stdout)
        self.assertIsNotNone(counted, self.out.stdout[-800:])
        self.assertEqual(int(counted[1]), len(marked))
        self.assertRegex(self.out.stdout, r"CPU \d+ was (not )?shared")

    def test_the_band_counts_the_printed_figures(self):
        printed = [float(row[EFF_CELL].rstrip("!")) for row in self.rows if EFFICIENCY.fullmatch(row[EFF_CELL])]
        counted = BAND_COUNTS.search(self.out.stdout)
        self.assertIsNotNone(counted, self.out.stdout[-1500:])
        in_band = sum(BAND[0] <= e <= BAND[1] for e in printed)
        above, below = sum(e > BAND[1] for e in printed), sum(e < BAND[0] for e in printed)
        self.assertEqual(tuple(map(int, counted.groups())), (in_band, len(printed), above, below))

    def test_a_note_that_many_rows_share_is_said_once(self):
        notes, shared = summary_notes(self.out.stdout)
        self.assertEqual(set(notes), {"/".join(row[:3]) for row in self.rows})
        carried = {}
        for note in notes.values():
            m = NOTE_NUMBERS.search(note)
            for number in (m[1].split(",") if m else ()):
                carried[int(number)] = carried.get(int(number), 0) + 1
        self.assertEqual(sorted(carried), sorted(shared))
        self.assertEqual(sorted(shared), list(range(1, len(shared) + 1)))
        for number, (rows, text) in shared.items():
            with self.subTest(note=text):
                self.assertEqual(carried[number], rows)
                self.assertGreater(rows, 1)
                said = [n for n in notes.values() if text in n.split("; ")]
                self.assertFalse(said, "a shared note said on a row too")

    def test_progress_in_lines_of_their_own_on_a_stderr_that_is_no_terminal(self):
        shown = [m for m in map(PROGRESS_LINE.fullmatch, self.out.stderr.splitlines()) if m]
        self.assertTrue(shown, self.out.stderr)
        done = [int(m[1]) for m in shown]
        self.assertEqual(done, sorted(done))
        self.assertEqual(done[-1], int(shown[-1][2]), "the last line counts every repetition")
        elapsed = int(shown[-1][3]) * 60 + int(shown[-1][4])
        self.assertLessEqual(len(shown), LOG_STEPS + elapsed // LOG_SECONDS + 1, self.out.stderr)

    def test_calibration_printed_once_and_on_stdout_only(self):
        self.assertEqual(sum(line.startswith("Calibration") for line in self.lines), 1)
        self.assertNotIn(CONTEXT.calibration, self.out.stderr)
        self.assertNotIn("\r", self.out.stderr, "a progress line on a stderr that is no terminal")

    def test_summary_holds_every_row_once_grouped_in_kernel_order(self):
        listed = run("--benchmark_list_tests", *self.sizes).stdout.split()
        self.assertEqual(sorted("/".join(row[:3]) for row in self.rows), sorted(listed))
        kernels = [row[0] for row in self.rows]
        groups = [k for i, k in enumerate(kernels) if i == 0 or kernels[i - 1] != k]
        self.assertEqual(groups, [k for k in KERNEL_ORDER if k in kernels])

    def test_avx512_rows_for_every_kernel_where_the_processor_runs_them(self):
        # A filter that selects no row fails by design, so the listing is filtered here.
        listed = [name for name in run("--benchmark_list_tests", *self.sizes).stdout.split()
                  if name.split("/")[1] == "avx512"]
        runs_avx512 = level_of(self.out.stdout) >= LOWEST_LEVELS["avx512"]
        expected = {k for k in KERNEL_ORDER if k not in SCALAR_LOOPS} if runs_avx512 else set()
        self.assertEqual({name.split("/")[0] for name in listed}, expected)
        shown = {row[0] for row in self.rows if row[1] == "avx512"}
        self.assertEqual(shown, expected)

    def test_every_row_counts_its_repetitions(self):
        for row in self.rows:
            counts = [cell for cell in row if re.fullmatch(r"\d+/\d+", cell)]
            self.assertEqual(len(counts), 1, row)
            unstable, repetitions = counts[0].split("/")
            self.assertEqual(repetitions, "1", row)  # --short: one repetition a row
            self.assertIn(unstable, ("0", "1"), row)


class Targets(unittest.TestCase):
    """The rows listed and explained are those of the targets the reported level runs, and one row
    of each target runs."""

    @classmethod
    def setUpClass(cls):
        cls.listed = run("--benchmark_list_tests").stdout.split()
        first_of_target = {}
        for name in cls.listed:
            first_of_target.setdefault(name.split("/")[1], name)
        cls.picked = set(first_of_target.values())
        row_filter = "^(" + "|".join(map(re.escape, sorted(cls.picked))) + ")$"
        cls.out = run("--short", "--benchmark_color=false", f"--benchmark_filter={row_filter}").stdout
        cls.level = level_of(cls.out)

    def test_listed_rows_are_of_the_targets_the_level_runs(self):
        self.assertEqual({name.split("/")[1] for name in self.listed}, targets_at(self.level, highway_of(self.out)))

    def test_kernels_name_the_targets_the_level_runs(self):
        lines = [re.fullmatch(r" +targets (.*); sizes .*", line) for line in run("--kernels").stdout.splitlines()]
        named = {target for m in lines if m for target in m[1].split()}
        self.assertEqual(named, targets_at(self.level, highway_of(self.out)))

    def test_highway_rows_are_of_the_targets_the_processor_runs(self):
        found = highway_of(self.out)
        if found is None:
            self.assertIsNone(highway_expected, "the matrix was built without Highway")
            return
        rows, dynamic, picked = found
        if highway_expected is not None:
            self.assertEqual(rows, tuple(map(highway_row_target, highway_expected)))
        for target in HIGHWAY_NEEDS:
            if highway_row_target(target) in rows:
                self.assertGreaterEqual(self.level, LOWEST_LEVELS[HIGHWAY_NEEDS[target]], target)
        # Highway's dispatch picks the best of the targets it runs.
        self.assertEqual(highway_row_target(picked), rows[-1] if rows else "hwy_scalar")
        self.assertEqual(dynamic, highway_row_target(picked, dynamic=True))

    def test_one_row_of_each_target_runs(self):
        rows = [m for m in map(SUMMARY_ROW.match, self.out.splitlines()) if m and m["kernel"] in KERNEL_ORDER]
        self.assertEqual({"/".join(m.group("kernel", "target", "size")) for m in rows}, self.picked)
        for m in rows:
            with self.subTest(row=m["kernel"] + "/" + m["target"]):
                self.assertGreater(float(m["core"]), 0.0)  # a figure, whatever it says under an emulator


class Json(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.stdout, cls.terminal = run_with_terminal_stderr("--short", "--benchmark_format=json",
                                                            f"--benchmark_repetitions={JSON_REPETITIONS}",
                                                            f"--benchmark_filter={JSON_FILTER}")

    def test_stdout_is_json_with_the_calibration_as_numbers(self):
        report = json.loads(self.stdout)
        calibration = {k: v for k, v in report["context"].items() if k.startswith(CONTEXT.calibration)}
        self.assertGreater(float(calibration.pop(CONTEXT.calibration_tsc_per_core_cycle)), 0.0)
        self.assertEqual(calibration.pop(CONTEXT.calibration_unit), "core cycles")
        self.assertTrue(calibration)
        for key, value in calibration.items():
            float(value)  # raises on anything but a number
        self.assertEqual({b["run_name"] for b in report["benchmarks"]},
                         {"read_vector/sse2/12KiB", "read_gather/sse2/12KiB"})

    def test_context_names_what_it_ran_on(self):
        context = json.loads(self.stdout)["context"]
        for key in ("processor", "target_level", "target_level_number", "dispatched_variants", "model",
                    "cache_sizes", "working_sets", "cpu"):
            self.assertTrue(context.get(key), key)
        self.assertIn("12KiB (L1)", context[CONTEXT.working_sets])

    def test_every_repetition_says_whether_the_cpu_was_shared_or_the_bound_beaten(self):
        repetitions = [b for b in json.loads(self.stdout)["benchmarks"] if b["run_type"] == "iteration"]
        self.assertTrue(repetitions)
        for b in repetitions:
            with self.subTest(row=b["name"]):
                self.assertGreater(b[COUNTERS.cpu_share], 0.0)
                self.assertIn(b[COUNTERS.shared], (0.0, 1.0))
                self.assertEqual(b[COUNTERS.above_bound], float(b[COUNTERS.efficiency] > 1 + b[COUNTERS.clock_uncertainty]))
                if b[COUNTERS.shared] or b[COUNTERS.above_bound]:
                    self.assertEqual(b[COUNTERS.unstable], 1.0)

    def test_every_run_carries_the_counters_of_bench_results_counters_cpp(self):
        benchmarks = json.loads(self.stdout)["benchmarks"]
        names = {c.name for c in counters()}
        calibration = json.loads(self.stdout)["context"]
        for b in benchmarks:
            annotated = b["run_type"] == "iteration" or b.get("aggregate_name") == "median"
            with self.subTest(row=b["name"]):
                for c in counters():
                    expected = c.expected_on(threaded=False, annotated=annotated)
                    if expected is not None:
                        self.assertEqual(c.name in b, expected, c.name)
                # The bound's terms, beside the counters of a bounded repetition and median.
                self.assertEqual(BOUND_TERMS in b, annotated and COUNTERS.core_bound in b)
                others = set(b) - BENCHMARK_FIELDS - names - {BOUND_TERMS}
                for key in others:
                    self.assertTrue(key.startswith(PROBED_PREFIX), key)
                    self.assertIn(CONTEXT.calibration + key[len(PROBED_PREFIX):], calibration)

    def test_progress_on_a_terminal(self):
        shown = [PROGRESS.search(part) for part in self.terminal.split("\r")]
        counts = [(int(m[1]), int(m[2])) for m in shown if m]
        self.assertTrue(counts, self.terminal)
        self.assertEqual(counts[-1], (2 * JSON_REPETITIONS,) * 2)  # every repetition of the two rows
        self.assertIn("Calibration", self.terminal)  # vorn's text moves to stderr


class Agreement(unittest.TestCase):
    """The JSON's counters agree with one another, and the summary's cells with the JSON of the same run."""

    @classmethod
    def setUpClass(cls):
        with tempfile.TemporaryDirectory() as tmp:
            out = os.path.join(tmp, "agreement.json")
            cls.console = run("--short", f"--benchmark_repetitions={AGREEMENT_REPETITIONS}",
                              f"--benchmark_filter={AGREEMENT_FILTER}", f"--benchmark_out={out}").stdout
            with open(out) as f:
                cls.report = json.load(f)
        benchmarks = cls.report["benchmarks"]
        cls.repetitions = [b for b in benchmarks if b["run_type"] == "iteration"]
        cls.medians = {b["run_name"]: b for b in benchmarks if b.get("aggregate_name") == "median"}
        lines = cls.console.splitlines()
        cls.summary = [m for m in map(SUMMARY_ROW.match, lines) if m and m["kernel"] in KERNEL_ORDER]
        cls.totals = [m for m in map(TOTAL.match, lines) if m]

    def test_counters_of_every_repetition_agree(self):
        self.assertTrue(self.repetitions)
        for b in self.repetitions:
            with self.subTest(row=b["name"]):
                self.assertEqual(b["time_unit"], "ns")
                self.assertTrue(close(b[COUNTERS.cycles_per_element], b[COUNTERS.core_cycles_per_element] * b[COUNTERS.tsc_per_core_cycle]))
                element_bytes = b["bytes_per_second"] / b["items_per_second"]
                self.assertIn(round(element_bytes, 6), ELEMENT_BYTES)
                self.assertTrue(close(b[COUNTERS.bytes_per_cycle] * b[COUNTERS.cycles_per_element], element_bytes))
                self.assertIn(b[COUNTERS.unstable], (0, 1))
                self.assertIn(b[COUNTERS.attempts], (1, 2, 3))
                if COUNTERS.core_bound in b:
                    self.assertTrue(close(b[COUNTERS.efficiency], b[COUNTERS.core_bound] / b[COUNTERS.core_cycles_per_element]))
                    self.assertTrue(close(b[COUNTERS.bound], b[COUNTERS.core_bound] * b[COUNTERS.tsc_per_core_cycle]))
                else:
                    self.assertEqual(b["label"], "no bound")

    def test_ratios_are_of_the_medians(self):
        for name, median in self.medians.items():
            kernel, target, size = name.split("/")
            partner = PARTNERS.get(kernel)
            with self.subTest(row=name):
                if partner:
                    expected = self.medians[f"{partner}/{target}/{size}"][COUNTERS.core_cycles_per_element]
                    self.assertTrue(close(median[COUNTERS.speedup], expected / median[COUNTERS.core_cycles_per_element]))
                else:
                    self.assertNotIn(COUNTERS.speedup, median)
                if target in PEERS:
                    reference = self.medians[f"{kernel}/{PEER_REFERENCE}/{size}"][COUNTERS.core_cycles_per_element]
                    self.assertTrue(close(median[COUNTERS.vorn_speedup], median[COUNTERS.core_cycles_per_element] / reference))
                else:
                    self.assertNotIn(COUNTERS.vorn_speedup, median)

    def test_summary_cells_are_the_json_medians(self):
        self.assertEqual(sorted("/".join(m.group("kernel", "target", "size")) for m in self.summary),
                         sorted(self.medians))
        for m in self.summary:
            name = "/".join(m.group("kernel", "target", "size"))
            median = self.medians[name]
            rows = [b for b in self.repetitions if b["run_name"] == name]
            with self.subTest(row=name):
                self.assertEqual(m["core"], figure(median[COUNTERS.core_cycles_per_element]))
                self.assertEqual(m["bound"], figure(median.get(COUNTERS.core_bound)))
                efficiency = median.get(COUNTERS.efficiency)
                if efficiency:
                    check_efficiency(self, m["eff"], efficiency)
                else:
                    self.assertEqual(m["eff"], "-")
                self.assertEqual(m["speedup"], ratio(median.get(COUNTERS.speedup)))
                self.assertEqual(m["peer"], ratio(median.get(COUNTERS.vorn_speedup)))
                if COUNTERS.model in median:
                    self.assertEqual(m["model"], figure(median[COUNTERS.model]))
                    self.assertEqual(m["x_model"].rstrip("*"), ratio(median[COUNTERS.measured_over_model]))
                self.assertEqual(m["unstable"], f"{sum(int(b[COUNTERS.unstable]) for b in rows)}/{len(rows)}")

    def test_rows_below_the_band_say_why_and_are_counted(self):
        bounded = {name: m for name, m in self.medians.items() if COUNTERS.core_bound in m}
        below = {name for name, m in bounded.items() if m[COUNTERS.efficiency] < BAND[0]}
        for b in self.report["benchmarks"]:
            annotated = b["run_type"] == "iteration" or b.get("aggregate_name") == "median"
            with self.subTest(row=b["name"]):
                self.assertEqual(COUNTERS.shortfall in b, annotated and b["run_name"] in below)
        notes, shared = summary_notes(self.console)
        for name in below:
            self.assertIn(words(self.medians[name][COUNTERS.shortfall]), written_out(notes[name], shared), name)
            self.assertFalse(self.medians[name][COUNTERS.shortfall].startswith("unknown"))
        in_band = sum(BAND[0] <= m[COUNTERS.efficiency] <= BAND[1] for m in bounded.values())
        counted = BAND_COUNTS.search(self.console)
        self.assertIsNotNone(counted, self.console[-1500:])
        above = sum(m[COUNTERS.efficiency] > BAND[1] for m in bounded.values())
        self.assertEqual(tuple(map(int, counted.groups())), (in_band, len(bounded), above, len(below)))

    def test_summary_total_counts_the_json_repetitions(self):
        self.assertEqual(len(self.totals), 1, self.console)
        unstable, repetitions, retries = map(int, self.totals[0].groups())
        self.assertEqual(repetitions, len(self.repetitions))
        self.assertEqual(unstable, sum(int(b[COUNTERS.unstable]) for b in self.repetitions))
        self.assertEqual(retries, sum(int(b[COUNTERS.attempts]) for b in self.repetitions) - len(self.repetitions))

    def test_the_context_carries_the_conclusions_the_summary_ends_with(self):
        context = self.report["context"]
        block = self.console[self.console.index("\nConclusions") + 1:]  # the heading, at the margin
        self.assertLessEqual(len(block.splitlines()), 12, block)
        built_with_highway = highway_of(self.console) is not None
        for key in CONCLUSION_KEYS + (HIGHWAY_CONCLUSION_KEYS if built_with_highway else ()):
            with self.subTest(key=key):
                self.assertIn(key, context)
                # Each finding's text stands in the block, but where the block keeps fewer items.
                items = re.split(r", |; ", context[key])
                self.assertIn(words(items[0]), words(block))
        self.assertEqual(context[CONTEXT.conclusions_working_set], "768KiB")
        self.assertEqual(context[CONTEXT.benchmark_filter], AGREEMENT_FILTER)

    def test_the_context_and_the_header_say_what_made_the_run(self):
        context = self.report["context"]
        for key in PROVENANCE_KEYS:
            with self.subTest(key=key):
                self.assertTrue(context.get(key), key)
        built = re.search(r"^Built: (.*?)\n(?=\S)", self.console, re.MULTILINE | re.DOTALL)
        self.assertTrue(built, self.console)
        line = " ".join(built[1].split())
        commit = ("an unknown commit (not built in a git tree)" if context[CONTEXT.vorn_commit] == "unknown"
                  else f"commit {context[CONTEXT.vorn_commit]}")
        for text in (f"vorn {context[CONTEXT.vorn_version]} at {commit}", context[CONTEXT.compiler], context[CONTEXT.build_type],
                     f'bound model "{context[CONTEXT.bound_model]}" ({context[CONTEXT.bound_model_digest]})'):
            self.assertIn(text, line)
        self.assertRegex(context[CONTEXT.bound_model_digest], r"^[0-9a-f]{16}$")
        if context[CONTEXT.mca_version] != "unknown":
            self.assertIn(f"llvm-mca {context[CONTEXT.mca_version]} for {context[CONTEXT.mca_cpu]}", line)

    def test_every_bounded_runs_terms_rebuild_its_bound(self):
        rebuilt = 0
        for b in self.repetitions + list(self.medians.values()):
            if COUNTERS.core_bound not in b or b.get("threads", 1) != 1:
                continue
            with self.subTest(run=b["name"]):
                self.assertIn(BOUND_TERMS, b)
                sums = {}
                for term in b[BOUND_TERMS]:
                    self.assertAlmostEqual(term["count_per_element"] * term["cost_per_operation"],
                                           term["cycles_per_element"], delta=1e-12 * max(1.0, term["cycles_per_element"]))
                    sums[term["limit"]] = sums.get(term["limit"], 0.0) + term["cycles_per_element"]
                limit = max(sums, key=sums.get)
                self.assertEqual({t["limit"] for t in b[BOUND_TERMS] if t["sets_bound"]}, {limit})
                if "label" in b:  # Google Benchmark drops an aggregate's label where its repetitions' differ
                    self.assertEqual(b["label"].removesuffix(" (loose)"), limit)
                # A repetition's terms are its own probes' and rebuild its bound exactly; the median's are
                # the repetitions' median costs, which need not make the median of their bounds.
                if b["run_type"] == "iteration":
                    self.assertAlmostEqual(sums[limit], b[COUNTERS.core_bound], delta=1e-9 * b[COUNTERS.core_bound])
                    rebuilt += 1
        self.assertTrue(rebuilt)

    def test_context_names_the_run_and_its_calibration(self):
        context = self.report["context"]
        self.assertLessEqual(VORN_CONTEXT, set(context))
        pinned = re.search(r"pinned to CPU (\d+); buffers start (\d+) bytes", self.console)
        self.assertEqual((context[CONTEXT.cpu], context[CONTEXT.buffer_offset_bytes]), pinned.groups())
        self.assertEqual(context[CONTEXT.calibration_unit], "core cycles")
        printed = {}
        for line in self.console.splitlines():
            if m := CALIBRATION_LINE.match(line):
                printed[CONTEXT.calibration + m[1]] = m[2]
            elif m := BANDWIDTH_LINE.match(line):
                for key, value in zip(("read_16", "read_32", "write_16", "write_32"), m.groups()[1:]):
                    printed[f"{CONTEXT.calibration_bandwidth}{m[1]}_{key}"] = value
        self.assertTrue(printed, self.console)
        for key, text in printed.items():
            with self.subTest(key=key):
                self.assertIn(key, context)
                self.assertTrue(could_print(context[key], text), f"{text} printed, {context[key]} recorded")


# --explain's row: one that every level runs, with a bound of several terms.
EXPLAINED_ROW = "soa_sum/sse2/12KiB"
EXPLAINED_REPETITIONS = 3
TERM_LINE = re.compile(r"^    (?P<term>\S+) +(?P<limit>\S.*?) +(?P<count>\S+) x +(?P<cost>\S+) = +(?P<cycles>\S+)"
                       r"(?P<sets>  sets the bound)?$")
REPETITION_LINE = re.compile(r"^ +(\d+) +(\d+\.\d{4})  (stable|unstable)")


def term_figure(value):
    """A term's figure as --explain prints it: four significant digits."""
    return f"{value:.4g}"


class Explain(unittest.TestCase):
    """--explain=ROW runs that row alone and prints its drill-down from the run's own results: its terms
    are the result file's, written by the same run."""

    @classmethod
    def setUpClass(cls):
        with tempfile.TemporaryDirectory() as tmp:
            out = os.path.join(tmp, "explained.json")
            cls.console = run("--short", f"--benchmark_repetitions={EXPLAINED_REPETITIONS}", f"--explain={EXPLAINED_ROW}",
                              f"--benchmark_out={out}").stdout
            with open(out) as f:
                cls.report = json.load(f)
        cls.drill_down = cls.console[cls.console.index(f"\nExplained: {EXPLAINED_ROW}\n"):].splitlines()

    def test_only_the_row_ran_with_its_repetitions(self):
        self.assertEqual({b["run_name"] for b in self.report["benchmarks"]}, {EXPLAINED_ROW})
        iterations = [b for b in self.report["benchmarks"] if b["run_type"] == "iteration"]
        self.assertEqual(len(iterations), EXPLAINED_REPETITIONS)
        printed = sorted(m[2] for m in map(REPETITION_LINE.match, self.drill_down) if m)
        self.assertEqual(printed, sorted(f"{b[COUNTERS.core_cycles_per_element]:.4f}" for b in iterations))

    def test_every_term_is_the_result_files(self):
        median = next(b for b in self.report["benchmarks"] if b.get("aggregate_name") == "median")
        printed = [m for m in map(TERM_LINE.match, self.drill_down) if m]
        self.assertEqual(len(printed), len(median[BOUND_TERMS]), "\n".join(self.drill_down))
        for line, term in zip(printed, median[BOUND_TERMS]):
            with self.subTest(term=term["term"], limit=term["limit"]):
                self.assertEqual((line["term"], line["limit"]), (term["term"], term["limit"]))
                self.assertEqual(line["count"], term_figure(term["count_per_element"]))
                self.assertEqual(line["cost"], term_figure(term["cost_per_operation"]))
                self.assertEqual(line["cycles"], term_figure(term["cycles_per_element"]))
                self.assertEqual(bool(line["sets"]), term["sets_bound"])
        limit = next(t["limit"] for t in median[BOUND_TERMS] if t["sets_bound"])
        self.assertIn(f"the largest, {limit}, is the bound", " ".join(" ".join(self.drill_down).split()))

    def test_the_drill_down_says_each_part(self):
        text = " ".join(" ".join(self.drill_down).split())
        for heading in ("Measured:", "Bound terms", "Shortfall:", "llvm-mca:", "Account: machine bound", "Repetitions",
                        "Hot loop: its instructions: python3 tools/hot_loops.py"):
            self.assertIn(heading, text)
        for line in self.drill_down:
            self.assertLessEqual(len(line), CONSOLE_WIDTH, line)

    def test_an_unknown_row_is_named_with_the_closest(self):
        done = subprocess.run(command("--short", "--explain=soa_sum/sse2/12KB"), capture_output=True, text=True)
        self.assertEqual(done.returncode, 2, done.stderr)
        self.assertEqual(done.stdout, "")
        self.assertEqual(len(done.stderr.splitlines()), 1, done.stderr)
        self.assertIn("--explain=soa_sum/sse2/12KB: no row is named so; the closest: soa_sum/sse2/12KiB,", done.stderr)
        self.assertIn("--benchmark_list_tests lists them all", done.stderr)


def could_print(recorded, printed):
    """Whether `printed`, a value rounded to its decimals, and `recorded`, std::to_string's six
    decimals, can be the same value: rounding the six decimals again could round a half the other
    way, so each text stands for the interval it rounds, and the two must meet."""
    half = Decimal(5).scaleb(-len(printed.partition(".")[2]) - 1)
    return abs(Decimal(recorded) - Decimal(printed)) <= half + RECORDED_HALF


class Flags(unittest.TestCase):
    def test_help_lists_vorn_flags_before_google_benchmarks(self):
        lines = run("--help").stdout.splitlines()
        starts = [line.split()[0] for line in lines if line.startswith("  --")]
        for flag in ("--short", "--cpu=N", "--offset=BYTES", "--sizes=LIST", "--rows", "--version", "--help"):
            self.assertIn(flag, starts)
        first_benchmark_flag = next(i for i, line in enumerate(lines) if "--benchmark_" in line and "[" in line)
        self.assertLess(max(i for i, line in enumerate(lines) if line.startswith("  --")), first_benchmark_flag)
        self.assertIn("DEBUG", "\n".join(lines[:first_benchmark_flag]))

    def test_h_is_help(self):
        self.assertEqual(run("-h").stdout, run("--help").stdout)

    def test_kernels_list_every_kernel_with_a_line_and_its_rows(self):
        listed = run("--kernels").stdout.splitlines()
        rows = set(run("--benchmark_list_tests").stdout.split())
        for kernel in KERNEL_ORDER:
            with self.subTest(kernel=kernel):
                at = next(i for i, line in enumerate(listed) if line.split()[:1] == [kernel])
                self.assertGreater(len(listed[at].split()), 3, listed[at])  # a description follows the name
                targets, sizes = re.fullmatch(r" +targets (.*); sizes (.*)", listed[at + 1]).groups()
                self.assertEqual({f"{kernel}/{t}/{s}" for t in targets.split() for s in sizes.split()},
                                 {row for row in rows if row.startswith(kernel + "/")})

    def test_rows_show_a_ratio_only_where_it_applies(self):
        lines = run("--short", "--rows", "--benchmark_color=false", f"--benchmark_filter={AGREEMENT_FILTER}").stdout.splitlines()
        # A row of the table, and the figures on the indented lines below it.
        rows = {}
        for i, line in enumerate(lines):
            # A row starts its line; a row named in the indented lines of the conclusions is none.
            if line[:1].strip() and line.split()[0].count("/") == 2 and line.split()[0].endswith("KiB"):
                figures = [more for more in lines[i + 1:i + 3] if more.startswith("  ")]
                rows[line.split()[0]] = " ".join([line] + figures) + " "
        self.assertTrue(rows, lines)
        for name, line in rows.items():
            kernel, target, _ = name.split("/")
            with self.subTest(row=name):
                self.assertEqual(f" {COUNTERS.speedup}=" in line, kernel in PARTNERS, line)
                self.assertEqual(f" {COUNTERS.vorn_speedup}=" in line, target in PEERS, line)
                self.assertNotRegex(line, rf" ({COUNTERS.speedup}|{COUNTERS.vorn_speedup})=0 ")

    def test_rows_carry_google_benchmarks_warnings_as_help_promises(self):
        self.assertIn("Library was built as", run("--help").stdout)
        with tempfile.TemporaryDirectory() as tmp:
            out = os.path.join(tmp, "rows.json")
            shown = run("--short", "--rows", f"--benchmark_filter={JSON_FILTER}", f"--benchmark_out={out}")
            with open(out) as f:
                debug = json.load(f)["context"]["library_build_type"] == "debug"
        self.assertEqual("***WARNING*** Library was built as DEBUG" in shown.stderr, debug, shown.stderr)

    def test_a_ratio_over_a_row_the_filter_left_out_says_so(self):
        with tempfile.TemporaryDirectory() as tmp:
            out = os.path.join(tmp, "partnerless.json")
            console = run("--short", f"--benchmark_filter={PARTNERLESS_FILTER}", f"--benchmark_out={out}").stdout
            with open(out) as f:
                report = json.load(f)
        row = next(m for m in map(SUMMARY_ROW.match, console.splitlines()) if m and m["kernel"] == "read_gather")
        self.assertEqual(row["speedup"], "?")
        self.assertIn("? in speedup or peer/avx2: the row it is over did not run: the filter left it out "
                      "(read_gather/sse2 over read_vector/sse2)", words(console))
        self.assertFalse([b["name"] for b in report["benchmarks"] if COUNTERS.speedup in b])
        self.assertIn("read_gather/sse2 over read_vector/sse2", report["context"]["ratios_missing"])

    def test_time_unit_is_honoured(self):
        report = json.loads(run("--short", "--benchmark_format=json", "--benchmark_time_unit=ns",
                                f"--benchmark_filter={JSON_FILTER}").stdout)
        self.assertEqual({b["time_unit"] for b in report["benchmarks"]}, {"ns"})

    def test_version(self):
        self.assertEqual(run("--version").stdout, f"vorn-matrix {version}\n")

    def test_sizes_choose_the_working_sets(self):
        listed = run("--benchmark_list_tests", "--sizes=12KiB,2MiB", "--benchmark_filter=read_vector/sse2/").stdout.split()
        self.assertEqual(listed, ["read_vector/sse2/12KiB", "read_vector/sse2/2MiB"])

    def test_listing_runs_no_calibration(self):
        listed = run("--benchmark_list_tests", "--benchmark_filter=sse2/12KiB")
        self.assertNotIn("Calibration", listed.stdout + listed.stderr)
        self.assertIn("read_vector/sse2/12KiB", listed.stdout.split())

    def test_malformed_flag_fails(self):
        for flag in ("--cpu=first", "--offset=3", "--sizes=2GiB", "--sizes=12KiB,", "--no_such_flag"):
            with self.subTest(flag=flag):
                self.assertNotEqual(subprocess.run(command(flag), capture_output=True).returncode, 0)


def take_launcher(args):
    """Takes --launcher COMMAND off the arguments; skips the case when COMMAND cannot be found."""
    if args[:1] != ["--launcher"]:
        return [], args
    found = shlex.split(args[1])
    if not shutil.which(found[0]):
        print(f"skipped: {found[0]} not found (for qemu-x86_64: apt-get install qemu-user)")
        sys.exit(SKIPPED)
    resource.setrlimit(resource.RLIMIT_CORE, (0, 0))  # a crash under qemu would leave a large core file
    return found, args[2:]


def take_highway(args):
    """Takes --highway TARGETS off the arguments."""
    if args[:1] != ["--highway"]:
        return None, args
    return tuple(args[1].split(",")), args[2:]


if __name__ == "__main__":
    launcher, arguments = take_launcher(sys.argv[1:])
    highway_expected, arguments = take_highway(arguments)
    matrix, version, case = arguments[:3]
    result = unittest.main(argv=[sys.argv[0], case], exit=False).result
    sys.exit(0 if result.wasSuccessful() else 1)

"""Checks what vorn-matrix prints, as its users read it: one summary on the console, nothing but
JSON on stdout when JSON is asked for, its own flags.

usage: check_matrix_output.py VORN_MATRIX VERSION CASE, CASE one of the TestCase classes below.
Each class runs vorn-matrix once; none of them looks at a timing."""

import json
import os
import re
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

from terminal import run_on_terminal

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools"))
from sources import kernel_facts, row_order  # noqa: E402

matrix = version = None

# The matrix times every kernel of the kernel list.
TIMED = kernel_facts()
# The summary's kernels in the order of the kernel list, each partner before the first row that
# names it: the read pair, the write pair, the interleaved sums after their scalar loop, ...
KERNEL_ORDER = row_order([k.name for k in TIMED])
SUMMARY_HEADING = ("kernel", "target", "size", "core/el", "tsc/el", "bound", "eff", "limit", "speedup",
                   "peer/avx2", "unstable", "model", "x_model", "note")
SCALAR_LOOPS = ("scalar_aos_sum", "scalar_soa_sum")
# The lowest detected level that runs the AVX-512 variants, as the target table has it.
AVX512_LEVEL = int(re.search(r'\{Target::avx512,\s*"avx512",\s*"[^"]*",\s*\d+,\s*(\d+)\}',
                             (Path(__file__).resolve().parents[2] / "core" / "targets.h").read_text())[1])
# Rows that every x86-64 processor runs, at the smallest working set.
JSON_FILTER = "^(read_vector|read_gather)/sse2/12KiB$"
JSON_REPETITIONS = 3
# A kernel and its partner, and where the processor has AVX2 a peer: every ratio of the summary.
AGREEMENT_FILTER = "^(read_vector|read_gather)/(sse2|avx2|loops)/12KiB$"
AGREEMENT_REPETITIONS = 3
PARTNERS = {k.name: k.partner for k in TIMED if k.partner}  # the row each kernel's speedup is over
PEER_REFERENCE = "avx2"
PEERS = ("loops", "stdsimd")
# The context that vorn adds, besides one key for each calibrated quantity and bandwidth.
CONTEXT_KEYS = {"processor", "target_level", "cpu", "buffer_offset_bytes", "calibration_unit", "model",
                "model_table", "calibration_tsc_per_core_cycle"}
ELEMENT_BYTES = (4.0, 12.0)  # a float, a Float3
BAND = (0.90, 1.03)  # the efficiencies a bound explains; a row below says why
# One summary row: the limit is the only cell with blanks; the note may follow or stand on its own line.
SUMMARY_ROW = re.compile(r"^(?P<kernel>\S+) +(?P<target>\S+) +(?P<size>\S+) +(?P<core>\S+) +(?P<tsc>\S+) +"
                         r"(?P<bound>\S+) +(?P<eff>\S+) +(?P<limit>\S.*?) +(?P<speedup>\S+) +(?P<peer>\S+) +"
                         r"(?P<unstable>\d+/\d+) +(?P<model>\S+) +(?P<x_model>\S+)(?: +(?P<note>.*))?$")
TOTAL = re.compile(r"^(\d+) of (\d+) repetitions unstable \(after (\d+) retries")
CALIBRATION_LINE = re.compile(r"^  ([a-z_]+) +([0-9.]+)  \(")
BANDWIDTH_LINE = re.compile(r"^  bandwidth (\S+) +bytes/core cycle: read ([0-9.]+) \(16 B\) ([0-9.]+) \(32 B\), "
                            r"write ([0-9.]+) \(16 B\) ([0-9.]+) \(32 B\)")
PROGRESS = re.compile(r"vorn-matrix: (\d+)/(\d+) repetitions, \d+:\d\d elapsed, about \d+:\d\d left")


def close(a, b, tolerance=1e-9):
    return abs(a - b) <= tolerance * max(abs(a), abs(b))


def cell(value, form):
    """A summary cell as vorn prints it: "-" for a figure that does not apply."""
    return form.format(value) if value and value > 0 else "-"


def run(*args):
    return subprocess.run([matrix, *args], capture_output=True, text=True, check=True)


def run_with_terminal_stderr(*args):
    """stdout to a pipe, stderr to a pseudo-terminal; returns (stdout, what the terminal showed)."""
    process, shown = run_on_terminal([matrix, *args], subprocess.PIPE)
    stdout = process.stdout.read().decode()
    process.wait()
    if process.returncode != 0:
        raise AssertionError(f"vorn-matrix failed with status {process.returncode}:\n{shown}")
    return stdout, shown


class Console(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.out = run("--short", "--benchmark_color=false")
        cls.lines = cls.out.stdout.splitlines()
        heading = [i for i, line in enumerate(cls.lines) if line.split()[:1] == ["kernel"]]
        cls.heading = heading[0] if heading else None
        cls.rows = [line.split() for line in cls.lines[cls.heading + 1:] if line.split()[:1] and
                    line.split()[0] in KERNEL_ORDER] if heading else []

    def test_one_table_with_one_header(self):
        headers = [line for line in self.lines if line.split()[:1] in (["Benchmark"], ["kernel"])]
        self.assertLessEqual(len(headers), 2, headers)
        # A note that would make the line wider than the summary goes on the next line, the heading's too.
        heading = self.lines.index(headers[0])
        cells = headers[0].split() + (self.lines[heading + 1].split() if headers[0].split()[-1] != "note" else [])
        self.assertEqual([cells], [list(SUMMARY_HEADING)])

    def test_header_names_the_level_the_variants_the_model_and_the_caches(self):
        header = "\n".join(self.lines[:self.lines.index(next(l for l in self.lines if l.startswith("Calibration")))])
        self.assertRegex(header, r"Level \d \([a-z0-9_]+\): the dispatchers call the (SSE2|SSE4|AVX|AVX2) variants")
        self.assertRegex(header, r"Model column: (llvm-mca \S+ for \S+|no model: .+)")
        self.assertRegex(header, r"Caches of CPU \d+: (L1d .*L2 .*L3 .*|caches unknown: .*)\. Working sets: 12KiB \(L1\)")
        self.assertIn("768KiB (the runner's buffer)", header)

    def test_rows_above_their_bound_are_marked_and_counted(self):
        marked = [row for row in self.rows if any(re.fullmatch(r"\d+\.\d\d!", cell) for cell in row)]
        for row in marked:
            self.assertGreaterEqual(float(row[6].rstrip("!")), 1.0, row)
        unmarked = [row for row in self.rows if re.fullmatch(r"\d+\.\d\d", row[6])]
        for row in unmarked:
            self.assertLessEqual(float(row[6]), 1.0, row)
        counted = re.search(r"(\d+) of (\d+) bounded rows above 1.00 \(marked !\)", self.out.stdout)
        self.assertIsNotNone(counted, self.out.stdout[-800:])
        self.assertEqual(int(counted[1]), len(marked))
        self.assertRegex(self.out.stdout, r"CPU \d+ was (not )?shared")

    def test_calibration_printed_once_and_on_stdout_only(self):
        self.assertEqual(sum(line.startswith("Calibration") for line in self.lines), 1)
        self.assertNotIn("calibration_", self.out.stderr)
        self.assertNotIn("\r", self.out.stderr, "a progress line on a stderr that is no terminal")

    def test_summary_holds_every_row_once_grouped_in_kernel_order(self):
        listed = run("--benchmark_list_tests").stdout.split()
        self.assertEqual(sorted("/".join(row[:3]) for row in self.rows), sorted(listed))
        kernels = [row[0] for row in self.rows]
        groups = [k for i, k in enumerate(kernels) if i == 0 or kernels[i - 1] != k]
        self.assertEqual(groups, [k for k in KERNEL_ORDER if k in kernels])

    def test_avx512_rows_for_every_kernel_where_the_processor_runs_them(self):
        level = int(re.search(r"^Level (\d)", self.out.stdout, re.MULTILINE)[1])
        listed = run("--benchmark_list_tests", "--benchmark_filter=/avx512/").stdout.split()
        expected = {k for k in KERNEL_ORDER if k not in SCALAR_LOOPS} if level >= AVX512_LEVEL else set()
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


class Json(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.stdout, cls.terminal = run_with_terminal_stderr("--short", "--benchmark_format=json",
                                                            f"--benchmark_repetitions={JSON_REPETITIONS}",
                                                            f"--benchmark_filter={JSON_FILTER}")

    def test_stdout_is_json_with_the_calibration_as_numbers(self):
        report = json.loads(self.stdout)
        calibration = {k: v for k, v in report["context"].items() if k.startswith("calibration_")}
        self.assertGreater(float(calibration.pop("calibration_tsc_per_core_cycle")), 0.0)
        self.assertEqual(calibration.pop("calibration_unit"), "core cycles")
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
        self.assertIn("12KiB (L1)", context["working_sets"])

    def test_every_repetition_says_whether_the_cpu_was_shared_or_the_bound_beaten(self):
        repetitions = [b for b in json.loads(self.stdout)["benchmarks"] if b["run_type"] == "iteration"]
        self.assertTrue(repetitions)
        for b in repetitions:
            with self.subTest(row=b["name"]):
                self.assertGreater(b["cpu_share"], 0.0)
                self.assertIn(b["shared"], (0.0, 1.0))
                self.assertEqual(b["above_bound"], float(b["efficiency"] > 1 + b["clock_uncertainty"]))
                if b["shared"] or b["above_bound"]:
                    self.assertEqual(b["unstable"], 1.0)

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
                self.assertEqual(b["time_unit"], "us")
                self.assertTrue(close(b["cycles_per_element"], b["core_cycles_per_element"] * b["tsc_per_core_cycle"]))
                element_bytes = b["bytes_per_second"] / b["items_per_second"]
                self.assertIn(round(element_bytes, 6), ELEMENT_BYTES)
                self.assertTrue(close(b["bytes_per_cycle"] * b["cycles_per_element"], element_bytes))
                self.assertIn(b["unstable"], (0, 1))
                self.assertIn(b["attempts"], (1, 2, 3))
                if "core_bound" in b:
                    self.assertTrue(close(b["efficiency"], b["core_bound"] / b["core_cycles_per_element"]))
                    self.assertTrue(close(b["bound"], b["core_bound"] * b["tsc_per_core_cycle"]))
                else:
                    self.assertEqual(b["label"], "no bound")

    def test_ratios_are_of_the_medians(self):
        for name, median in self.medians.items():
            kernel, target, size = name.split("/")
            partner = PARTNERS.get(kernel)
            with self.subTest(row=name):
                if partner:
                    expected = self.medians[f"{partner}/{target}/{size}"]["core_cycles_per_element"]
                    self.assertTrue(close(median["speedup"], expected / median["core_cycles_per_element"]))
                else:
                    self.assertNotIn("speedup", median)
                if target in PEERS:
                    reference = self.medians[f"{kernel}/{PEER_REFERENCE}/{size}"]["core_cycles_per_element"]
                    self.assertTrue(close(median["vorn_speedup"], median["core_cycles_per_element"] / reference))
                else:
                    self.assertNotIn("vorn_speedup", median)

    def test_summary_cells_are_the_json_medians(self):
        self.assertEqual(sorted("/".join(m.group("kernel", "target", "size")) for m in self.summary),
                         sorted(self.medians))
        for m in self.summary:
            name = "/".join(m.group("kernel", "target", "size"))
            median = self.medians[name]
            rows = [b for b in self.repetitions if b["run_name"] == name]
            with self.subTest(row=name):
                self.assertEqual(m["core"], cell(median["core_cycles_per_element"], "{:.4f}"))
                self.assertEqual(m["tsc"], cell(median["cycles_per_element"], "{:.4f}"))
                self.assertEqual(m["bound"], cell(median.get("core_bound"), "{:.4f}"))
                above = "!" if median.get("efficiency", 0) > 1 else ""  # a bound beaten is marked
                self.assertEqual(m["eff"], cell(median.get("efficiency"), "{:.2f}") + above)
                self.assertEqual(m["speedup"], cell(median.get("speedup"), "{:.2f}x"))
                self.assertEqual(m["peer"], cell(median.get("vorn_speedup"), "{:.2f}x"))
                self.assertEqual(m["unstable"], f"{sum(int(b['unstable']) for b in rows)}/{len(rows)}")

    def test_rows_below_the_band_say_why_and_are_counted(self):
        bounded = {name: m for name, m in self.medians.items() if "core_bound" in m}
        below = {name for name, m in bounded.items() if m["efficiency"] < BAND[0]}
        for b in self.report["benchmarks"]:
            with self.subTest(row=b["name"]):
                self.assertEqual("shortfall" in b, b["run_name"] in below)
        for name in below:
            self.assertIn(self.medians[name]["shortfall"], self.console, name)
            self.assertFalse(self.medians[name]["shortfall"].startswith("unknown"))
        in_band = sum(BAND[0] <= m["efficiency"] <= BAND[1] for m in bounded.values())
        counted = re.search(r"^(\d+) of (\d+) bounded rows in \[0\.90, 1\.03\] \(\d+%\), (\d+) above, (\d+) below",
                            self.console, re.MULTILINE)
        self.assertIsNotNone(counted, self.console[-1500:])
        self.assertEqual(tuple(map(int, counted.groups())),
                         (in_band, len(bounded), sum(m["efficiency"] > BAND[1] for m in bounded.values()), len(below)))

    def test_summary_total_counts_the_json_repetitions(self):
        self.assertEqual(len(self.totals), 1, self.console)
        unstable, repetitions, retries = map(int, self.totals[0].groups())
        self.assertEqual(repetitions, len(self.repetitions))
        self.assertEqual(unstable, sum(int(b["unstable"]) for b in self.repetitions))
        self.assertEqual(retries, sum(int(b["attempts"]) for b in self.repetitions) - len(self.repetitions))

    def test_context_names_the_run_and_its_calibration(self):
        context = self.report["context"]
        self.assertLessEqual(CONTEXT_KEYS, set(context))
        pinned = re.search(r"pinned to CPU (\d+); buffers start (\d+) bytes", self.console)
        self.assertEqual((context["cpu"], context["buffer_offset_bytes"]), pinned.groups())
        self.assertEqual(context["calibration_unit"], "core cycles")
        printed = {}
        for line in self.console.splitlines():
            if m := CALIBRATION_LINE.match(line):
                printed[f"calibration_{m[1]}"] = m[2]
            elif m := BANDWIDTH_LINE.match(line):
                for key, value in zip(("read_16", "read_32", "write_16", "write_32"), m.groups()[1:]):
                    printed[f"calibration_bandwidth_{m[1]}_{key}"] = value
        self.assertTrue(printed, self.console)
        for key, text in printed.items():
            with self.subTest(key=key):
                self.assertIn(key, context)
                decimals = len(text.partition(".")[2])
                self.assertEqual(f"{float(context[key]):.{decimals}f}", text)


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
        lines = run("--short", "--rows", "--benchmark_color=false", f"--benchmark_filter={AGREEMENT_FILTER}").stdout
        rows = {line.split()[0]: line for line in lines.splitlines() if line.split()[:1] and
                line.split()[0].count("/") == 2 and line.split()[0].endswith("KiB")}
        self.assertTrue(rows, lines)
        for name, line in rows.items():
            kernel, target, _ = name.split("/")
            with self.subTest(row=name):
                self.assertEqual(" speedup=" in line, kernel in PARTNERS, line)
                self.assertEqual(" vorn_speedup=" in line, target in PEERS, line)
                self.assertNotIn("=0 ", line)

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
                self.assertNotEqual(subprocess.run([matrix, flag], capture_output=True).returncode, 0)


if __name__ == "__main__":
    matrix, version, case = sys.argv[1:4]
    result = unittest.main(argv=[sys.argv[0], case], exit=False).result
    sys.exit(0 if result.wasSuccessful() else 1)

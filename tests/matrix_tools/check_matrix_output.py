"""Checks what vorn-matrix prints, as its users read it: one summary on the console, nothing but
JSON on stdout when JSON is asked for, its own flags.

usage: check_matrix_output.py VORN_MATRIX VERSION CASE, CASE one of the TestCase classes below.
Each class runs vorn-matrix once; none of them looks at a timing."""

import json
import os
import pty
import re
import subprocess
import sys
import unittest
from pathlib import Path

matrix = version = None

# The summary's kernels in their fixed order: the read pair, the write pair, the interleaved sums
# after their scalar loop, the blocked sums after theirs.
KERNEL_ORDER = ("read_vector", "read_gather", "write_vector", "write_scatter",
                "scalar_aos_sum", "aos_sum_coalesced", "aos_sum_swizzle", "aos_sum_offset",
                "scalar_soa_sum", "soa_sum", "varying_sum")
SUMMARY_HEADING = ("kernel", "target", "size", "core/el", "tsc/el", "bound", "eff", "limit", "speedup",
                   "peer/avx2", "unstable", "model", "x_model", "note")
SCALAR_LOOPS = ("scalar_aos_sum", "scalar_soa_sum")
# The lowest detected level that runs the AVX-512 variants, as the target table has it.
AVX512_LEVEL = int(re.search(r'\{Target::avx512,\s*"avx512",\s*"[^"]*",\s*\d+,\s*(\d+)\}',
                             (Path(__file__).resolve().parents[2] / "core" / "targets.h").read_text())[1])
# Rows that every x86-64 processor runs, at the smallest working set.
JSON_FILTER = "^(read_vector|read_gather)/sse2/12KiB$"
PROGRESS = re.compile(r"vorn-matrix: (\d+)/(\d+) repetitions, \d+:\d\d elapsed, about \d+:\d\d left")


def run(*args):
    return subprocess.run([matrix, *args], capture_output=True, text=True, check=True)


def run_with_terminal_stderr(*args):
    """stdout to a pipe, stderr to a pseudo-terminal; returns (stdout, what the terminal showed)."""
    controller, terminal = pty.openpty()
    process = subprocess.Popen([matrix, *args], stdout=subprocess.PIPE, stderr=terminal)
    os.close(terminal)
    shown = b""
    while True:
        try:
            chunk = os.read(controller, 4096)
        except OSError:  # the terminal closed with the process
            break
        if not chunk:
            break
        shown += chunk
    stdout = process.stdout.read().decode()
    process.wait()
    os.close(controller)
    if process.returncode != 0:
        raise AssertionError(f"vorn-matrix failed with status {process.returncode}:\n{shown.decode()}")
    return stdout, shown.decode()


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
        self.assertEqual([line.split() for line in headers], [list(SUMMARY_HEADING)])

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
                                                            f"--benchmark_filter={JSON_FILTER}")

    def test_stdout_is_json_with_the_calibration_as_numbers(self):
        report = json.loads(self.stdout)
        calibration = {k: v for k, v in report["context"].items() if k.startswith("calibration_")}
        self.assertGreater(float(calibration.pop("calibration_tsc_per_core_cycle")), 0.0)
        self.assertEqual(calibration.pop("calibration_unit"), "core cycles")
        self.assertTrue(calibration)
        for key, value in calibration.items():
            float(value)  # raises on anything but a number
        self.assertEqual({b["name"] for b in report["benchmarks"]},
                         {"read_vector/sse2/12KiB", "read_gather/sse2/12KiB"})

    def test_context_names_what_it_ran_on(self):
        context = json.loads(self.stdout)["context"]
        for key in ("processor", "target_level", "target_level_number", "dispatched_variants", "model",
                    "cache_sizes", "working_sets", "cpu"):
            self.assertTrue(context.get(key), key)
        self.assertIn("12KiB (L1)", context["working_sets"])

    def test_counters_agree_with_one_another(self):
        for b in json.loads(self.stdout)["benchmarks"]:
            with self.subTest(row=b["name"]):
                self.assertAlmostEqual(b["cycles_per_element"],
                                       b["core_cycles_per_element"] * b["tsc_per_core_cycle"], delta=1e-9)
                self.assertAlmostEqual(b["efficiency"], b["core_bound"] / b["core_cycles_per_element"], delta=1e-9)
                self.assertAlmostEqual(b["bound"], b["core_bound"] * b["tsc_per_core_cycle"], delta=1e-9)
                self.assertGreater(b["cpu_share"], 0.0)
                self.assertIn(b["shared"], (0.0, 1.0))
                self.assertEqual(b["above_bound"], float(b["efficiency"] > 1 + b["clock_uncertainty"]))

    def test_progress_on_a_terminal(self):
        shown = [PROGRESS.search(part) for part in self.terminal.split("\r")]
        counts = [(int(m[1]), int(m[2])) for m in shown if m]
        self.assertTrue(counts, self.terminal)
        self.assertEqual(counts[-1], (2, 2))  # two rows, one repetition each
        self.assertIn("Calibration", self.terminal)  # vorn's text moves to stderr


class Flags(unittest.TestCase):
    def test_help_lists_vorn_flags_before_google_benchmarks(self):
        lines = run("--help").stdout.splitlines()
        starts = [line.split()[0] for line in lines if line.startswith("  --")]
        for flag in ("--short", "--cpu=N", "--offset=BYTES", "--sizes=LIST", "--rows", "--version", "--help"):
            self.assertIn(flag, starts)
        first_benchmark_flag = next(i for i, line in enumerate(lines) if "--benchmark_" in line and "[" in line)
        self.assertLess(max(i for i, line in enumerate(lines) if line.startswith("  --")), first_benchmark_flag)
        self.assertIn("DEBUG", "\n".join(lines[:first_benchmark_flag]))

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

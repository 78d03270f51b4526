"""Checks what vorn-matrix prints, as its users read it: one summary on the console, nothing but
JSON on stdout when JSON is asked for, its own flags.

usage: check_matrix_output.py VORN_MATRIX VERSION CASE, CASE one of the TestCase classes below.
Each class runs vorn-matrix once; none of them looks at a timing."""

import json
import re
import subprocess
import sys
import unittest

from terminal import run_on_terminal

matrix = version = None

# The summary's kernels in their fixed order: the read pair, the write pair, the interleaved sums
# after their scalar loop, the blocked sums after theirs.
KERNEL_ORDER = ("read_vector", "read_gather", "write_vector", "write_scatter",
                "scalar_aos_sum", "aos_sum_coalesced", "aos_sum_swizzle", "aos_sum_offset",
                "scalar_soa_sum", "soa_sum", "varying_sum")
SUMMARY_HEADING = ("kernel", "target", "size", "core/el", "tsc/el", "bound", "eff", "limit", "speedup",
                   "peer/avx2", "unstable", "model", "x_model", "note")
# Rows that every x86-64 processor runs, at the smallest working set.
JSON_FILTER = "^(read_vector|read_gather)/sse2/12KiB$"
PROGRESS = re.compile(r"vorn-matrix: (\d+)/(\d+) repetitions, \d+:\d\d elapsed, about \d+:\d\d left")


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
        self.assertEqual([line.split() for line in headers], [list(SUMMARY_HEADING)])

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
        for flag in ("--short", "--cpu=N", "--offset=BYTES", "--rows", "--version", "--help"):
            self.assertIn(flag, starts)
        first_benchmark_flag = next(i for i, line in enumerate(lines) if "--benchmark_" in line and "[" in line)
        self.assertLess(max(i for i, line in enumerate(lines) if line.startswith("  --")), first_benchmark_flag)
        self.assertIn("DEBUG", "\n".join(lines[:first_benchmark_flag]))

    def test_version(self):
        self.assertEqual(run("--version").stdout, f"vorn-matrix {version}\n")

    def test_listing_runs_no_calibration(self):
        listed = run("--benchmark_list_tests", "--benchmark_filter=sse2/12KiB")
        self.assertNotIn("Calibration", listed.stdout + listed.stderr)
        self.assertIn("read_vector/sse2/12KiB", listed.stdout.split())

    def test_malformed_flag_fails(self):
        for flag in ("--cpu=first", "--offset=3", "--no_such_flag"):
            with self.subTest(flag=flag):
                self.assertNotEqual(subprocess.run([matrix, flag], capture_output=True).returncode, 0)


if __name__ == "__main__":
    matrix, version, case = sys.argv[1:4]
    result = unittest.main(argv=[sys.argv[0], case], exit=False).result
    sys.exit(0 if result.wasSuccessful() else 1)

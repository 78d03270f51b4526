"""Checks that Google Benchmark's compare.py runs its U test on two vorn-matrix JSON files.

usage: check_compare.py VORN_MATRIX COMPARE_PY
Exits with 77 when compare.py (libbenchmark-tools) or scipy (python3-scipy) is missing."""

import importlib.util
import json
import os
import subprocess
import sys
import tempfile

SKIPPED = 77
# Rows that every x86-64 processor runs, at the smallest working set: the test is about the files.
ROWS = ("read_vector/sse2/12KiB", "read_gather/sse2/12KiB")
# compare.py runs its U test from two repetitions a row on.
REPETITIONS = 3


def skip(reason):
    print(f"skipped: {reason}")
    sys.exit(SKIPPED)


def run_matrix(matrix, out):
    row_filter = "^(" + "|".join(ROWS) + ")$"
    run = subprocess.run([matrix, "--short", f"--benchmark_filter={row_filter}",
                          f"--benchmark_repetitions={REPETITIONS}",
                          f"--benchmark_out={out}", "--benchmark_out_format=json"], capture_output=True, text=True)
    if run.returncode != 0:
        sys.exit(f"{matrix} failed with status {run.returncode}:\n{run.stdout}{run.stderr}")


def main():
    matrix, compare = sys.argv[1:3]
    if not os.path.isfile(compare):
        skip(f"{compare} is missing (Debian package libbenchmark-tools)")
    if importlib.util.find_spec("scipy") is None:
        skip(f"compare.py's U test needs scipy, which {sys.executable} cannot import (python3-scipy)")
    with tempfile.TemporaryDirectory() as tmp:
        before, after, report = (os.path.join(tmp, name) for name in ("before.json", "after.json", "report.json"))
        run_matrix(matrix, before)
        run_matrix(matrix, after)
        subprocess.run([sys.executable, compare, "--no-color", "-d", report, "benchmarks", before, after], check=True)
        with open(report) as f:
            utests = {row["name"]: row["utest"] for row in json.load(f) if row.get("utest")}
    if set(utests) != set(ROWS):
        sys.exit(f"compare.py ran its U test on {sorted(utests)}, expected {sorted(ROWS)}")
    for name, utest in utests.items():
        counts = (utest["nr_of_repetitions"], utest["nr_of_repetitions_other"])
        if counts != (REPETITIONS, REPETITIONS) or not 0.0 <= utest["time_pvalue"] <= 1.0:
            sys.exit(f"{name}: U test on {counts[0]} and {counts[1]} repetitions, p = {utest['time_pvalue']}")


if __name__ == "__main__":
    main()

"""Checks the structure of a vorn-matrix --threads run: a threaded row per row and thread count in
the JSON, each carrying its count, and the scaling table on the console. Never the speed.

usage: check_threads.py VORN_MATRIX"""

import json
import os
import re
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools"))
from common.sources import counter_names, counters  # noqa: E402

COUNTERS = counter_names()
# Rows that every x86-64 processor runs, a read and a write, small: the test is about the output.
ROWS = ("read_vector/sse2/12KiB", "write_vector/sse2/12KiB")
REQUESTED = (1, 2)
THREADED = re.compile(r"^(?P<row>[a-z0-9_]+/[a-z0-9]+/[0-9]+[KMG]iB)/threads:(?P<threads>[0-9]+)$")


def fail(message):
    sys.exit(f"check_threads: {message}")


def check_bandwidth_adds_up(b, threads):
    """All threads' bytes per cycle are the sum of each thread's. One thread's rate is known exactly;
    of two, the faster one's time is twice the median less the slowest; beyond, each thread is at
    least as fast as the slowest."""
    element_bytes = b["bytes_per_second"] / b["items_per_second"]
    median, worst = b[COUNTERS.cycles_per_element], b[COUNTERS.worst_cycles_per_element]
    if threads == 1:
        expected = element_bytes / median
    elif threads == 2:
        expected = element_bytes / (2 * median - worst) + element_bytes / worst
    else:
        expected = threads * element_bytes / worst
        if b[COUNTERS.bytes_per_cycle] < expected * (1 - 1e-9):
            fail(f"{b['name']}: bytes_per_cycle {b[COUNTERS.bytes_per_cycle]} below {threads} threads at the slowest's rate")
        return
    if abs(b[COUNTERS.bytes_per_cycle] - expected) > 1e-6 * expected:
        fail(f"{b['name']}: bytes_per_cycle {b[COUNTERS.bytes_per_cycle]}, the threads' rates add up to {expected}")


def check_carried(b):
    """A threaded row carries the counters that the tables give it, and none that they give the
    single-thread rows alone."""
    annotated = b["run_type"] == "iteration" or b.get("aggregate_name") == "median"
    for c in counters():
        expected = c.expected_on(threaded=True, annotated=annotated)
        if expected is not None and expected != (c.name in b):
            fail(f"{b['name']} ({b['run_type']} {b.get('aggregate_name', '')}): {c.name} "
                 f"{'missing' if expected else 'carried'}")


def main():
    matrix = sys.argv[1]
    cpus = len(os.sched_getaffinity(0))
    expected = sorted({min(count, cpus) for count in REQUESTED})
    row_filter = "^(" + "|".join(ROWS) + ")(/threads:[0-9]+)?$"
    with tempfile.TemporaryDirectory() as tmp:
        out = os.path.join(tmp, "threads.json")
        run = subprocess.run([matrix, "--short", "--threads=" + ",".join(map(str, REQUESTED)),
                              f"--benchmark_filter={row_filter}", f"--benchmark_out={out}",
                              "--benchmark_out_format=json"], capture_output=True, text=True)
        if run.returncode != 0:
            fail(f"{matrix} failed with status {run.returncode}:\n{run.stdout}{run.stderr}")
        with open(out) as f:
            data = json.load(f)
    if (cpus < max(REQUESTED)) != ("capped" in run.stderr):
        fail(f"on {cpus} CPUs, stderr says:\n{run.stderr}")
    if data["context"].get("scaling_thread_counts") != ",".join(map(str, expected)):
        fail(f"context scaling_thread_counts {data['context'].get('scaling_thread_counts')!r}, expected {expected}")

    threaded = {}
    for b in data["benchmarks"]:
        match = THREADED.match(b["name"])
        if not match:
            if COUNTERS.thread_count in b:
                fail(f"{b['name']} carries a thread count without a /threads: suffix")
            continue
        threads = int(match["threads"])
        if b.get(COUNTERS.thread_count) != threads:
            fail(f"{b['name']}: thread_count {b.get(COUNTERS.thread_count)}")
        for counter in (COUNTERS.bytes_per_cycle, COUNTERS.cycles_per_element, COUNTERS.worst_cycles_per_element,
                        COUNTERS.core_cycles_per_element, COUNTERS.thread_speedup, COUNTERS.bound, COUNTERS.efficiency):
            if not isinstance(b.get(counter), (int, float)) or b[counter] <= 0:
                fail(f"{b['name']}: {counter} = {b.get(counter)!r}")
        check_carried(b)
        if b["run_type"] == "iteration":
            check_bandwidth_adds_up(b, threads)
        threaded.setdefault(match["row"], set()).add(threads)
    if threaded != {row: set(expected) for row in ROWS}:
        fail(f"threaded rows {threaded}, expected every row of {ROWS} at {expected} threads")

    table = run.stdout[run.stdout.find("\nScaling:"):]
    heading = next((line.split() for line in table.splitlines() if line.startswith("kernel ")), [])
    if heading[:4] != ["kernel", "target", "size", "threads"] or "bound_core/el" not in heading:
        fail(f"scaling table heading {heading}")
    bound_cell = heading.index("bound_core/el")
    # One repetition a row: its figures are the repetition's; otherwise Google Benchmark's median's.
    medians = {b["name"]: b for b in data["benchmarks"] if b["run_type"] == "iteration"}
    medians.update({b["run_name"]: b for b in data["benchmarks"] if b.get("aggregate_name") == "median"})
    for row in ROWS:
        kernel, target, size = row.split("/")
        for threads in expected:
            line = re.search(rf"^{kernel} +{target} +{size} +{threads} .*$", table, re.MULTILINE)
            if not line:
                fail(f"no line for {row} at {threads} threads in the scaling table:\n{table}")
            # The table's bound is in core cycles, as the summary's is.
            core_bound = medians[f"{row}/threads:{threads}"][COUNTERS.core_bound]
            if line[0].split()[bound_cell] != f"{core_bound:.4f}":
                fail(f"{row} at {threads} threads: bound_core/el {line[0].split()[bound_cell]}, core_bound {core_bound}")


if __name__ == "__main__":
    main()

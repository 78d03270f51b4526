"""Builds vorn-matrix a second time with its functions placed elsewhere (-falign-functions=128
added) and checks that the two programs time the same code at the same place in its line, so
that their figures can differ only by noise: in both, every timed loop starts on a 64-byte line,
as their disassembly says and as each program finds in its own memory; the loops' instructions
are the same; and the functions did move. The rows of both programs are timed one after the
other and printed side by side, for the reader: no speed is asserted.

usage: check_placement.py SOURCE_DIR WORK_DIR VORN_MATRIX CMAKE OBJDUMP CXX CXX_FLAGS BUILD_TYPE"""

import json
import os
import subprocess
import sys

TOOLS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools")
PLACEMENT_FLAG = "-falign-functions=128"
# Rows whose loops both builds place: the scalar loops, and the peers and AVX2 variants where AVX2 runs.
ROWS = "^[a-z_]+/(scalar|loops|stdsimd|avx2)/12KiB$"
ROUNDS = 2
ALIGNED = "all "


def fail(message):
    sys.exit(f"check_placement: {message}")


def build_elsewhere(source, work, cmake, cxx, flags, build_type):
    """The second vorn-matrix: the same sources and compiler, its functions aligned to 128 bytes."""
    build = os.path.join(work, "placed-apart")
    jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL") or str(os.cpu_count() or 1)
    configure = [cmake, "-S", source, "-B", build, f"-DCMAKE_CXX_COMPILER={cxx}", f"-DCMAKE_BUILD_TYPE={build_type}",
                 f"-DCMAKE_CXX_FLAGS={flags} {PLACEMENT_FLAG}".strip(), "-DVORN_BUILD_TESTS=OFF",
                 "-DVORN_BUILD_TOOLS=OFF", "-DVORN_INSTALL=OFF"]
    for command in (configure, [cmake, "--build", build, "-j", jobs, "--target", "vorn-matrix"]):
        done = subprocess.run(command, capture_output=True, text=True)
        if done.returncode != 0:
            fail(f"{' '.join(command)} failed:\n{done.stdout[-3000:]}{done.stderr[-3000:]}")
    return os.path.join(build, "bench", "vorn-matrix")


def places(objdump, *args):
    done = subprocess.run([sys.executable, os.path.join(TOOLS, "loop_places.py"), "--objdump", objdump, *args],
                          capture_output=True, text=True)
    print(done.stdout, end="")
    if done.returncode != 0:
        fail(f"loop_places.py {' '.join(args)} failed:\n{done.stdout[-3000:]}{done.stderr}")


def timed_rows(matrix):
    """The program's own word on its loops, and each row's core cycles per element."""
    done = subprocess.run([matrix, "--short", f"--benchmark_filter={ROWS}", "--benchmark_format=json"],
                          capture_output=True, text=True, check=True)
    report = json.loads(done.stdout)
    rows = {b["name"]: b for b in report["benchmarks"] if b.get("run_type") == "iteration"}
    return report["context"].get("timed_loops", ""), rows


def main():
    source, work, first, cmake, objdump, cxx, flags, build_type = sys.argv[1:9]
    second = build_elsewhere(source, work, cmake, cxx, flags, build_type)
    for program in (first, second):
        places(objdump, "--check-aligned", program)
    places(objdump, "--compare", first, second)
    figures = {first: {}, second: {}}
    for _ in range(ROUNDS):  # one program after the other, twice: the host drifts between runs
        for program in (first, second):
            said, rows = timed_rows(program)
            if not said.startswith(ALIGNED):
                fail(f"{program} finds its timed loops not all aligned: {said}")
            misplaced = [name for name, row in rows.items() if row.get("loop_past_line", 0) != 0]
            if misplaced or any("loop_past_line" not in row for row in rows.values()):
                fail(f"{program}: rows whose loop is not on a line, or has no place: {misplaced}")
            for name, row in rows.items():
                figures[program].setdefault(name, []).append(row["core_cycles_per_element"])
    print(f"core cycles per element, {ROUNDS} short runs each (not judged: this machine may be busy)")
    for name in sorted(figures[first]):
        a, b = min(figures[first][name]), min(figures[second].get(name, [0.0]))
        print(f"  {name:36s} {a:8.4f} {b:8.4f}  {b / a if a > 0 else 0.0:5.2f}")


if __name__ == "__main__":
    main()

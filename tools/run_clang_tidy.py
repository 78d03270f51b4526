#!/usr/bin/env python3
"""Lints vorn's own sources with clang-tidy and the checks of .clang-tidy; fails on any warning.

Usage: run_clang_tidy.py [--build-dir DIR] [--skip DIR]...
       run_clang_tidy.py --self-test

Configures DIR (default build, which tools/run_tests.sh builds) with CMAKE_EXPORT_COMPILE_COMMANDS=ON,
makes the headers that the build generates, and runs run-clang-tidy over every compile command of
the project's sources, so each target's compilation of a kernel source is linted.
CMAKE_BUILD_PARALLEL_LEVEL jobs run at once, nproc otherwise. Prints each warning once, however
many translation units include it.
"""

import argparse
import json
import os
import re
import shlex
import shutil
import subprocess
import sys
from pathlib import Path

from common.command import run_tool

ROOT = Path(__file__).resolve().parent.parent

# Directories whose warnings are not yet mended, besides those given with --skip.
SKIPPED_DIRS = []

# The targets that make the headers sources include from the build tree.
GENERATED_HEADER_TARGETS = ["vorn_loop_counts_header"]

# GCC's code-generation flags that clang does not know and would stop at.
GCC_ONLY_FLAGS = {"-fno-store-merging", "-mavx256-split-unaligned-load", "-mavx256-split-unaligned-store",
                  "-mno-avx5124fmaps", "-mno-avx5124vnniw"}

DIAGNOSTIC = re.compile(r"^(?:(?P<path>[^\s:][^:]*):(?P<line>\d+):(?P<column>\d+): )?(?P<kind>warning|error): ")
NOISE = re.compile(r"^(\d+ warnings?( and \d+ errors?)? generated\.|Error while processing .*)$")
COLOUR = re.compile(r"\x1b\[[0-9;]*m")


def parallel_jobs():
    """The number of clang-tidy processes: CMAKE_BUILD_PARALLEL_LEVEL, else the CPUs this may use."""
    level = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL", "")
    if not level:
        return len(os.sched_getaffinity(0))
    if not level.isdigit() or int(level) < 1:
        sys.exit(f"CMAKE_BUILD_PARALLEL_LEVEL={level}: give a positive number of jobs")
    return int(level)


def is_under(path, dirs):
    return any(Path(path).resolve().is_relative_to(ROOT / d) for d in dirs)


def lint_commands(database, skipped_dirs):
    """The compile commands of the project's own sources outside skipped_dirs, in clang's words."""
    commands = []
    for entry in database:
        source = Path(entry["directory"], entry["file"]).resolve()
        if not source.is_relative_to(ROOT) or is_under(source, skipped_dirs):
            continue
        arguments = entry.get("arguments") or shlex.split(entry["command"])
        commands.append({"directory": entry["directory"], "file": str(source),
                         "arguments": [a for a in arguments if a not in GCC_ONLY_FLAGS]})
    return commands


def place(block):
    match = DIAGNOSTIC.match(block)
    return (match["path"] or "", int(match["line"] or 0), int(match["column"] or 0))


def diagnostics(output, binary):
    """Each diagnostic of run-clang-tidy's output with its notes and source lines, once, by place."""
    blocks = {}
    current = None
    for line in COLOUR.sub("", output).splitlines():
        if DIAGNOSTIC.match(line):
            current = blocks.setdefault(line, [line]) if line not in blocks else None
        elif line.startswith(binary + " ") or NOISE.match(line):
            current = None
        elif current is not None:
            current.append(line)
    return sorted(("\n".join(block) for block in blocks.values()), key=place)


def counted(blocks, skipped_dirs):
    """The diagnostics that fail the lint: every error, and the warnings outside skipped_dirs."""
    kept = []
    for block in blocks:
        match = DIAGNOSTIC.match(block)
        if match["kind"] == "warning" and match["path"] and is_under(match["path"], skipped_dirs):
            continue
        kept.append(block)
    return kept


def run_quietly(command, failure):
    result = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    if result.returncode != 0:
        sys.exit(f"{result.stdout}\n{failure}")


def configure(build_dir, jobs):
    run_quietly(["cmake", "-S", str(ROOT), "-B", str(build_dir), "-DCMAKE_EXPORT_COMPILE_COMMANDS=ON"],
                f"could not configure {build_dir}")
    run_quietly(["cmake", "--build", str(build_dir), "-j", str(jobs), "--target", *GENERATED_HEADER_TARGETS],
                f"could not make the generated headers in {build_dir}")


def lint(build_dir, skipped_dirs):
    binary = shutil.which("clang-tidy")
    runner = shutil.which("run-clang-tidy")
    if not binary or not runner:
        sys.exit("clang-tidy and run-clang-tidy are needed: apt-get install clang-tidy")
    jobs = parallel_jobs()
    configure(build_dir, jobs)
    database = json.loads((build_dir / "compile_commands.json").read_text())
    commands = lint_commands(database, skipped_dirs)
    lint_dir = build_dir / "clang-tidy"
    lint_dir.mkdir(exist_ok=True)
    (lint_dir / "compile_commands.json").write_text(json.dumps(commands, indent=1))
    # run-clang-tidy gives clang-tidy each source once; clang-tidy runs every command of that source.
    result = subprocess.run([runner, "-quiet", "-clang-tidy-binary", binary, "-p", str(lint_dir),
                             "-j", str(jobs)],
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    problems = counted(diagnostics(result.stdout, binary), skipped_dirs)
    for problem in problems:
        print(problem)
    sources = len({c["file"] for c in commands})
    skipped = f" (skipped: {', '.join(d + '/' for d in skipped_dirs)})" if skipped_dirs else ""
    if problems:
        print(f"clang-tidy: {len(problems)} diagnostics in {sources} sources{skipped}")
        return 1
    if result.returncode != 0:
        print(result.stdout + "\nclang-tidy failed without a diagnostic")
        return 1
    print(f"clang-tidy: no warnings in {len(commands)} compile commands of {sources} sources{skipped}")
    return 0


def self_test():
    """A canned run-clang-tidy output: noise dropped, duplicates merged, skipped warnings left out."""
    failures = []
    binary = "/usr/bin/clang-tidy"
    header_warning = f"{ROOT}/tests/support.h:84:3: warning: the value returned by this function should be used [cert-err33-c]"
    skipped_warning = f"{ROOT}/bench/peers.h:9:1: warning: integer to pointer cast [performance-no-int-to-ptr]"
    skipped_error = f"{ROOT}/bench/matrix.cpp:1:1: error: 'x.h' file not found [clang-diagnostic-error]"
    driver_error = "error: unknown argument: '-fno-store-merging' [clang-diagnostic-error]"
    output = "\n".join([
        f"{binary} -p=build/clang-tidy -quiet {ROOT}/tests/test_runner.cpp",
        "2 warnings generated.",
        f"\x1b[1m{header_warning}\x1b[0m",
        "  std::fputs(text, stderr);",
        "  ^",
        f"{ROOT}/tests/support.h:80:1: note: cast the expression to void to silence this warning",
        skipped_warning,
        f"{binary} -p=build/clang-tidy -quiet {ROOT}/tests/test_scalar.cpp",
        "Error while processing /work/x.cpp.",
        header_warning,
        "  std::fputs(text, stderr);",
        driver_error,
        f"{binary} -p=build/clang-tidy -quiet {ROOT}/bench/matrix.cpp",
        skipped_error,
    ])
    blocks = diagnostics(output, binary)
    firsts = [block.split("\n")[0] for block in blocks]
    if firsts != [driver_error, skipped_error, skipped_warning, header_warning]:
        failures.append(f"diagnostics, by place: {firsts}")
    if blocks[-1].count("\n") != 3 or "note: cast" not in blocks[-1]:
        failures.append(f"the header warning's lines: {blocks[-1]}")
    if counted(blocks, ["bench"]) != [driver_error, skipped_error, blocks[-1]]:
        failures.append(f"counted with bench/ skipped: {counted(blocks, ['bench'])}")
    if counted(blocks, []) != blocks:
        failures.append("a warning left out with nothing skipped")
    database = [{"directory": f"{ROOT}/build", "file": f"{ROOT}/kernels/memory.cpp",
                 "command": "/usr/bin/c++ -mavx -fno-store-merging -c kernels/memory.cpp"},
                {"directory": f"{ROOT}/build/bench", "file": "../../bench/matrix.cpp", "command": "c++ -c x"},
                {"directory": "/usr/src", "file": "gtest-all.cc", "command": "c++ -c gtest-all.cc"}]
    commands = lint_commands(database, ["bench"])
    if [c["arguments"] for c in commands] != [["/usr/bin/c++", "-mavx", "-c", "kernels/memory.cpp"]]:
        failures.append(f"compile commands: {commands}")
    for failure in failures:
        print(f"self-test: {failure}")
    print("self-test: " + ("failed" if failures else "every canned case behaves"))
    return 1 if failures else 0


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build-dir", type=Path, default=ROOT / "build")
    parser.add_argument("--skip", action="append", default=[], metavar="DIR",
                        help="a directory under the top whose warnings are left out, as bench")
    parser.add_argument("--self-test", action="store_true")
    args = parser.parse_args()
    if args.self_test:
        return self_test()
    return lint(args.build_dir.resolve(), SKIPPED_DIRS + args.skip)


if __name__ == "__main__":
    run_tool(main)

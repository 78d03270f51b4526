#!/usr/bin/env python3
"""Every script under tools/ ends as a command-line tool does when the reader of its output stops
early (`| head`): killed by SIGPIPE, with nothing on stderr, whether Python buffers its output or
not.

usage: check_closed_pipe.py TOOLS_DIR RUNS_DIR"""

import os
import signal
import subprocess
import sys
from pathlib import Path


# What each script prints on a run that needs no build: a new script needs a line here.
CASES = {
    "audit_access.py": ["--self-test"],
    "audit_isa.py": ["--self-test"],
    "audit_timing.py": ["--self-test"],
    "compare_runs.py": ["RUNS"],  # pages of table, which break inside main rather than at the last flush
    "hot_loops.py": ["--self-test"],
    "loop_counts.py": ["--self-test"],
    "loop_places.py": ["--self-test"],
    "mca_table.py": ["--self-test"],
    "model_digest.py": ["--self-test"],
    "plot_matrix.py": ["--help"],  # it writes its picture to a file and nothing else to stdout
    "report.py": ["--help"],  # it writes its page to a file and nothing else to stdout
    "report_benchmark.py": ["--help"],  # it opens a browser
    "run_clang_tidy.py": ["--self-test"],
}
# Killed by SIGPIPE; or 0 where argparse, which drops a failed write of its help, exits first.
QUIET_ENDS = (-signal.SIGPIPE, 0)
# Python buffers a pipe unless told not to; either way the first write or the last flush breaks.
BUFFERINGS = ({"PYTHONUNBUFFERED": "1"}, {})


def closed_pipe_run(command, buffering):
    """Runs command with its stdout a pipe whose reader has gone: its first write breaks."""
    env = {name: value for name, value in os.environ.items() if name != "PYTHONUNBUFFERED"} | buffering
    reader, writer = os.pipe()
    os.close(reader)
    try:
        done = subprocess.run(command, stdout=writer, stderr=subprocess.PIPE, text=True, env=env, timeout=300)
    finally:
        os.close(writer)
    return done.returncode, done.stderr


def main():
    tools, runs = Path(sys.argv[1]), Path(sys.argv[2])
    scripts = sorted(script.name for script in tools.glob("*.py"))
    failures = [f"{name}: no case in CASES" for name in scripts if name not in CASES]
    failures += [f"{name}: in CASES, not in {tools}" for name in CASES if name not in scripts]
    run_files = [str(run) for run in sorted(runs.glob("*.json"))]
    for name in sorted(set(scripts) & set(CASES)):
        arguments = [argument for case in CASES[name] for argument in (run_files if case == "RUNS" else [case])]
        for buffering in BUFFERINGS:
            status, errors = closed_pipe_run([sys.executable, str(tools / name)] + arguments, buffering)
            if status not in QUIET_ENDS or errors:
                failures.append(f"{name} {' '.join(CASES[name])} {buffering}: status {status}, stderr {errors!r}")
    for failure in failures:
        print(failure)
    print(f"FAILED: {len(failures)} cases" if failures else
          f"all {len(scripts)} scripts end by SIGPIPE, quietly, buffered or not")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

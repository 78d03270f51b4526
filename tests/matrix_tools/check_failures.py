"""How vorn-matrix and vorn-target fail: one table of cases, each an argument or an event with the
exit status and the line on stderr it must end in. A result file is whole or absent: where a run
fails or is interrupted, an earlier file of the same name keeps its bytes and no temporary file is
left beside it. A few cases that succeed show that the table tells the two apart.

usage: check_failures.py VORN_MATRIX VORN_TARGET ADDRESS_SPACE_LIMITED
ADDRESS_SPACE_LIMITED is 0 where a sanitizer's reservations leave no room for the memory case."""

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

USAGE = 2
FAILED = 1
# One row that every x86-64 processor runs, in one short repetition: the cases are about failing.
ONE_ROW = ("--short", "--benchmark_filter=^read_vector/sse2/12KiB$")
# A run of the same row that lasts seconds, to be interrupted.
LONG_RUN = ("--benchmark_filter=^read_vector/sse2/12KiB$", "--benchmark_repetitions=2000",
            "--benchmark_min_time=0.01")
EARLIER = '{"an earlier result": "that must survive"}\n'
ADDRESS_SPACE_KIB = 100_000  # far below the largest working set's buffer, above what start-up takes
FILE_SIZE_BYTES = 1024       # below any result file
SIGNAL_WAIT_SECONDS = 60
RUN_SECONDS = 30  # of one row: a flag that is not refused must not start the whole matrix


@dataclass
class Case:
    what: str
    args: tuple
    status: int
    message: str  # a regular expression searched in stderr; "" for an empty stderr
    program: str = "matrix"
    stdout: str = "pipe"  # or "full", "closed"
    limits: dict = field(default_factory=dict)  # resource -> soft and hard limit
    only_cpu: bool = False  # run on one CPU of those this test may use
    fails_early: bool = False  # nothing measured: no calibration printed


def cpus():
    allowed = sorted(os.sched_getaffinity(0))
    return allowed[0], max(allowed) + 1  # one the test may use, one outside


def table(missing_dir):
    inside, outside = cpus()
    return [
        Case("an invalid filter", (*ONE_ROW, "--benchmark_filter=(["), USAGE,
             r"Could not compile benchmark re.*\n.*--benchmark_filter=\(\[ selects no row", fails_early=True),
        Case("a filter matching no row", (*ONE_ROW, "--benchmark_filter=^no_such_row$"), USAGE,
             r"Failed to match any benchmarks.*\n.*--benchmark_filter=\^no_such_row\$ selects no row",
             fails_early=True),
        Case("--threads with a filter that keeps no threaded row",
             (*ONE_ROW, "--threads=1,2"), USAGE, r"keeps no threaded row",
             fails_early=True),
        Case("no repetition", (*ONE_ROW, "--benchmark_repetitions=0"), USAGE,
             r"--benchmark_repetitions=0: takes a count of 1 or more", fails_early=True),
        Case("a negative repetition count", (*ONE_ROW, "--benchmark_repetitions=-3"), USAGE,
             r"--benchmark_repetitions=-3: takes a count of 1 or more", fails_early=True),
        Case("an offset near 2^64", (*ONE_ROW, "--offset=18446744073709551552"), USAGE,
             r"a multiple of 4 below 4096", fails_early=True),
        Case("an offset of 16 GiB", (*ONE_ROW, "--offset=17179869184"), USAGE, r"a multiple of 4 below 4096",
             fails_early=True),
        Case("an offset off a float", (*ONE_ROW, "--offset=2"), USAGE, r"--offset=2: takes a multiple of 4",
             fails_early=True),
        Case("an unknown format", (*ONE_ROW, "--benchmark_format=xml"), USAGE, r"takes console, json or csv",
             fails_early=True),
        Case("an unknown time unit", (*ONE_ROW, "--benchmark_time_unit=min"), USAGE, r"takes ns, us, ms or s",
             fails_early=True),
        Case("an unknown flag", (*ONE_ROW, "--no_such_flag"), USAGE,
             r"unrecognized command-line flag: --no_such_flag", fails_early=True),
        Case("an output file in a missing directory", (*ONE_ROW, f"--benchmark_out={missing_dir}/x.json"), USAGE,
             r"--benchmark_out=.*: cannot create a file in .*: No such file or directory", fails_early=True),
        Case("a CPU outside the affinity mask", (*ONE_ROW, f"--cpu={outside}"), USAGE,
             rf"--cpu={outside}: CPU {outside} is not among the CPUs this process may run on \({inside}\)",
             only_cpu=True, fails_early=True),
        Case("the CPU it may run on", (*ONE_ROW, f"--cpu={inside}"), 0, "", only_cpu=True),
        Case("the largest offset", (*ONE_ROW, "--offset=4092"), 0, ""),
        Case("a result file on a full device", (*ONE_ROW, "--benchmark_out=/dev/full"), FAILED,
             r"vorn-matrix: /dev/full could not be written: No space left on device"),
        Case("JSON to a full stdout", (*ONE_ROW, "--benchmark_format=json"), FAILED,
             r"could not be written: No space left on device", stdout="full"),
        Case("the summary to a closed stdout", ONE_ROW, FAILED, r"could not be written: Bad file descriptor",
             stdout="closed"),
        Case("--version to a full stdout", ("--version",), FAILED, r"No space left on device", stdout="full"),
        Case("--help to a closed stdout", ("--help",), FAILED, r"Bad file descriptor", stdout="closed"),
        Case("-h to a full stdout", ("-h",), FAILED, r"No space left on device", stdout="full"),
        Case("the row list to a closed stdout", ("--benchmark_list_tests",), FAILED, r"Bad file descriptor",
             stdout="closed"),
        Case("the kernel list to a full stdout", ("--kernels",), FAILED, r"No space left on device", stdout="full"),
        Case("too little memory for the buffer", ("--short",), FAILED,
             r"vorn-matrix: cannot allocate \d+ bytes \(\d+ MiB\) for the buffer the rows run in",
             limits={resource.RLIMIT_AS: ADDRESS_SPACE_KIB * 1024}),
        Case("vorn-target to a full stdout", (), FAILED, r"vorn-target: .*No space left on device",
             program="target", stdout="full"),
        Case("vorn-target --version to a closed stdout", ("--version",), FAILED, r"Bad file descriptor",
             program="target", stdout="closed"),
        Case("vorn-target with an argument", ("--help",), USAGE, r"usage: vorn-target", program="target"),
    ]


class Failures:
    def __init__(self, matrix, target, work):
        self.programs = {"matrix": matrix, "target": target}
        self.work = work
        self.failures = []

    def fail(self, what, message):
        self.failures.append(f"{what}: {message}")

    def preexec(self, case):
        def setup():
            for limit, value in case.limits.items():
                resource.setrlimit(limit, (value, value))
            if case.only_cpu:
                os.sched_setaffinity(0, {cpus()[0]})
            if case.stdout == "closed":
                os.close(1)
        return setup

    def check(self, case):
        stdout = open("/dev/full", "w") if case.stdout == "full" else subprocess.PIPE
        try:
            run = subprocess.run([self.programs[case.program], *case.args], stdout=stdout, stderr=subprocess.PIPE,
                                 text=True, preexec_fn=self.preexec(case), timeout=RUN_SECONDS)
        except subprocess.TimeoutExpired:
            return self.fail(case.what, f"still running after {RUN_SECONDS} seconds")
        finally:
            if case.stdout == "full":
                stdout.close()
        if run.returncode != case.status:
            self.fail(case.what, f"exit status {run.returncode}, expected {case.status}; stderr:\n{run.stderr}")
        elif run.stderr.strip() if not case.message else not re.search(case.message, run.stderr, re.MULTILINE):
            self.fail(case.what, f"stderr does not match {case.message!r}:\n{run.stderr}")
        if case.fails_early and "Calibration" in (run.stdout or "") + run.stderr:
            self.fail(case.what, "refused only after the calibration")

    def earlier_file(self, name):
        path = os.path.join(self.work, name)
        with open(path, "w") as f:
            f.write(EARLIER)
        return path

    def check_left_as_it_was(self, what, path):
        with open(path) as f:
            if f.read() != EARLIER:
                self.fail(what, f"the earlier {path} was changed")
        leftovers = [name for name in os.listdir(os.path.dirname(path)) if name.startswith(".")]
        if leftovers:
            self.fail(what, f"temporary files left behind: {leftovers}")

    def check_full_file(self):
        """A result file cut short by its size limit: exit 1, the earlier file as it was."""
        what = "a result file that outgrows its disk"
        path = self.earlier_file("limited.json")

        def limited():
            resource.setrlimit(resource.RLIMIT_FSIZE, (FILE_SIZE_BYTES, FILE_SIZE_BYTES))
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)  # a write past the limit fails instead
        run = subprocess.run([self.programs["matrix"], *ONE_ROW, f"--benchmark_out={path}"], capture_output=True,
                             text=True, preexec_fn=limited, timeout=SIGNAL_WAIT_SECONDS)
        expected = rf"{re.escape(path)} could not be written: File too large; an earlier .* is left as it was"
        if run.returncode != FAILED or not re.search(expected, run.stderr):
            self.fail(what, f"exit status {run.returncode}; stderr:\n{run.stderr}")
        self.check_left_as_it_was(what, path)

    def check_whole_file(self):
        """A run that completes replaces the earlier file whole, with the earlier file's mode."""
        what = "a result file of a whole run"
        path = self.earlier_file("whole.json")
        os.chmod(path, 0o640)
        run = subprocess.run([self.programs["matrix"], *ONE_ROW, f"--benchmark_out={path}"], capture_output=True,
                             text=True, timeout=SIGNAL_WAIT_SECONDS)
        with open(path) as f:
            text = f.read()
        if run.returncode != 0 or not text.rstrip().endswith("}") or '"benchmarks"' not in text:
            self.fail(what, f"exit status {run.returncode}, file of {len(text)} bytes; stderr:\n{run.stderr}")
        if os.stat(path).st_mode & 0o777 != 0o640:
            self.fail(what, f"mode {oct(os.stat(path).st_mode & 0o777)}, expected the earlier file's 0o640")

    def check_signal(self, number, status):
        what = f"{signal.Signals(number).name} during a run"
        path = self.earlier_file("interrupted.json")
        process = subprocess.Popen([self.programs["matrix"], *LONG_RUN, f"--benchmark_out={path}"],
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        # The calibration is printed once the temporary file exists and the rows are about to run.
        for line in process.stdout:
            if line.startswith("  every throughput"):
                break
        time.sleep(0.2)
        process.send_signal(number)
        _, stderr = process.communicate(timeout=SIGNAL_WAIT_SECONDS)
        name = signal.Signals(number).name
        if process.returncode != status or f"vorn-matrix: stopped by {name}" not in stderr:
            self.fail(what, f"exit status {process.returncode}, expected {status}; stderr:\n{stderr}")
        self.check_left_as_it_was(what, path)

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
        if process.returncode != 128 + signal.SIGINT or not re.search(r"left *\r?\n+vorn-matrix: stopped by SIGINT", text):
            self.fail(what, f"exit status {process.returncode}; the terminal showed:\n{text!r}")


def main():
    matrix, target, address_space_limited = sys.argv[1:4]
    with tempfile.TemporaryDirectory() as work:
        failures = Failures(matrix, target, work)
        for case in table(os.path.join(work, "missing")):
            if resource.RLIMIT_AS not in case.limits or address_space_limited == "1":
                failures.check(case)
        failures.check_full_file()
        failures.check_whole_file()
        failures.check_signal(signal.SIGINT, 128 + signal.SIGINT)
        failures.check_signal(signal.SIGTERM, 128 + signal.SIGTERM)
        failures.check_signal_on_terminal()
    for failure in failures.failures:
        print(f"FAILED {failure}", file=sys.stderr)
    sys.exit(1 if failures.failures else 0)


if __name__ == "__main__":
    main()

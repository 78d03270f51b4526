"""Checks tools/compare_runs.py on small runs kept in tests/matrix_tools/runs/: a few rows of a full
default run on an AMD EPYC Zen 3 (family 25, model 1) and on a Zen 5 (family 26, model 2), with
five repetitions a row, and a run of the Zen 5 with a narrower filter.

usage: test_compare_runs.py COMPARE_SCRIPT RUNS_DIR"""

import importlib.util
import json
import os
import re
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools"))
from common.sources import counter_names  # noqa: E402

COUNTERS = counter_names()

compare_script = runs_dir = None
WIDTH = 120
SHARED = ("read_vector/avx2/768KiB", "read_gather/avx2/768KiB", "aos_sum_coalesced/avx2/768KiB")


def fixture(name):
    return os.path.join(runs_dir, name)


def load(name):
    with open(fixture(name)) as f:
        return json.load(f)


def median(report, row, counter):
    return next(b[counter] for b in report["benchmarks"] if b["run_name"] == row and b.get("aggregate_name") == "median")


def compare(*paths, rows=None):
    args = [sys.executable, compare_script, *paths] + (["--rows", rows] if rows else [])
    return subprocess.run(args, capture_output=True, text=True, check=True).stdout


def with_context(tmp, name, **context):
    """A copy of the fixture run `name` in `tmp` whose context records `context` as well."""
    report = load(name)
    report["context"].update(context)
    folder = os.path.join(tmp, str(len(os.listdir(tmp))))
    os.mkdir(folder)
    path = os.path.join(folder, name)
    with open(path, "w") as f:
        json.dump(report, f)
    return path


def model_of(name, digest, commit="3b72044"):
    return {"bound_model": name, "bound_model_digest": digest, "vorn_commit": commit}


def table_rows(output):
    """{row: cells} of the table's lines."""
    return {line.split()[0]: line.split() for line in output.splitlines() if line.split()[:1] and
            line.split()[0].count("/") == 2 and not line.startswith(" ")}


def words(text):
    return " ".join(text.split())


def have_scipy():
    return importlib.util.find_spec("scipy") is not None


class SideBySide(unittest.TestCase):
    """Two runs of one bound model and commit, as far as they record."""

    @classmethod
    def setUpClass(cls):
        with tempfile.TemporaryDirectory() as tmp:
            model = model_of("a model", "00112233445566ff")
            cls.output = compare(with_context(tmp, "zen3.json", **model), with_context(tmp, "zen5.json", **model))
        cls.zen3, cls.zen5 = load("zen3.json"), load("zen5.json")

    def test_each_run_is_named_by_its_processor_level_and_model(self):
        text = words(self.output)
        self.assertIn("A zen3.json: AMD EPYC (family 25, model 1); level 4 (avx2), calls AVX2; CPU 9; "
                      "llvm-mca 19.1.7 for znver3", text)
        self.assertIn("B zen5.json: AMD EPYC (family 26, model 2); level 6 (avx512_dq_cd_bw_vl), calls AVX2; CPU 10; "
                      "llvm-mca 19.1.7 for znver5", text)

    def test_rows_are_matched_by_name_in_core_cycles(self):
        rows = table_rows(self.output)
        self.assertEqual(set(rows), set(SHARED) | {"read_vector/sse2/12KiB", "read_gather/avx/768KiB"})
        for name in rows:
            a, b = (median(run, name, COUNTERS.core_cycles_per_element) for run in (self.zen3, self.zen5))
            cells = rows[name]
            with self.subTest(row=name):
                self.assertEqual(cells[1:4], [f"{a:.4f}", f"{b:.4f}", f"{b / a:.2f}"])
                self.assertEqual(cells[4:6], [f"{median(run, name, COUNTERS.efficiency):.2f}" for run in (self.zen3, self.zen5)])

    def test_speedups_stand_side_by_side(self):
        cells = table_rows(self.output)["read_gather/avx2/768KiB"]
        expected = [f"{median(run, 'read_gather/avx2/768KiB', COUNTERS.speedup):.2f}" for run in (self.zen3, self.zen5)]
        self.assertEqual(cells[6:8], expected)
        self.assertEqual(table_rows(self.output)["read_vector/avx2/768KiB"][6:8], ["-", "-"])

    def test_the_u_test_runs_over_the_repetitions_of_both(self):
        if not have_scipy():
            self.skipTest("scipy is missing (python3-scipy)")
        from scipy.stats import mannwhitneyu
        name = "read_gather/avx2/768KiB"
        samples = [[b[COUNTERS.core_cycles_per_element] for b in run["benchmarks"]
                    if b["run_name"] == name and b["run_type"] == "iteration"] for run in (self.zen3, self.zen5)]
        p = mannwhitneyu(*samples, alternative="two-sided").pvalue
        self.assertEqual(table_rows(self.output)[name][-1], f"{p:.3f}")

    def test_the_runs_rows_that_differ_are_named_and_left_out_of_the_mean(self):
        text = words(self.output)
        self.assertIn("warning: the runs differ in their rows: 5 in all of them; only in A: 1: read_vector/avx2/192KiB; "
                      "only in B: 2: read_vector/avx2/384KiB, read_vector/avx512/768KiB", text)
        shared = table_rows(self.output)
        ratios = [float(cells[3]) for cells in shared.values()]
        mean = re.search(r"B/A: geometric mean over the (\d+) rows compared: ([0-9.]+)", text)
        self.assertEqual(int(mean[1]), len(shared))
        product = 1.0
        for name in shared:
            product *= median(self.zen5, name, COUNTERS.core_cycles_per_element) / median(self.zen3, name, COUNTERS.core_cycles_per_element)
        self.assertAlmostEqual(float(mean[2]), product ** (1 / len(ratios)), places=3)
        self.assertNotIn("narrower filter", text)  # the Zen 3's rows differ by its caches, not by a filter

    def test_every_line_fits(self):
        for line in self.output.splitlines():
            self.assertLessEqual(len(line), WIDTH, line)


class BoundModels(unittest.TestCase):
    def compared(self, first, second):
        with tempfile.TemporaryDirectory() as tmp:
            return compare(with_context(tmp, "zen3.json", **first), with_context(tmp, "zen5.json", **second))

    def test_efficiencies_are_compared_only_within_one_bound_model(self):
        one, other = model_of("old terms", "00000000000000aa"), model_of("new terms", "00000000000000bb")
        unrecorded = {}
        cases = (
            ("one model", one, one, None),
            ("two models", one, other,
             'the runs\' bound models differ: A "old terms" (00000000000000aa), B "new terms" (00000000000000bb)'),
            ("one run without a model", one, unrecorded,
             'the runs\' bound models are not all recorded: A "old terms" (00000000000000aa), B not recorded'),
        )
        for case, first, second, refusal in cases:
            with self.subTest(case):
                output = self.compared(first, second)
                heading = next(line for line in output.splitlines() if line.strip().startswith("core/el"))
                self.assertEqual("eff" in heading.split(), refusal is None, heading)
                self.assertEqual(len(table_rows(output)["read_vector/avx2/768KiB"]), 9 if refusal is None else 7)
                if refusal is None:
                    self.assertNotIn("efficiencies not compared", words(output))
                else:
                    self.assertEqual(len([line for line in output.splitlines() if line.startswith("efficiencies")]), 1)
                    self.assertIn(refusal, words(output))

    def test_a_different_commit_is_noted(self):
        same = self.compared(model_of("m", "00000000000000aa", "3b72044"), model_of("m", "00000000000000aa", "3b72044"))
        self.assertNotIn("commit", words(same).split("row ")[0].replace("vorn 3b72044", ""))
        other = self.compared(model_of("m", "00000000000000aa", "3b72044"), model_of("m", "00000000000000aa", "1283c91-dirty"))
        self.assertIn("note: the runs are of different commits of vorn: A 3b72044, B 1283c91-dirty", words(other))


class Filters(unittest.TestCase):
    def test_a_recorded_narrow_filter_is_warned_of(self):
        output = words(compare(fixture("zen5.json"), fixture("zen5-narrow.json")))
        self.assertIn("warning: a narrower filter than another run's: B (filter 'avx2/768KiB$')", output)
        self.assertIn("docs/matrix.md", output)

    def test_a_narrow_run_without_a_recorded_filter_is_known_by_the_rows_it_could_have_run(self):
        narrow = load("zen3.json")
        narrow["benchmarks"] = [b for b in narrow["benchmarks"] if b["run_name"] != "read_vector/avx2/192KiB"]
        # The Zen 5 lacks the Zen 3's 192KiB row, a size its caches did not choose.
        unrecorded = load("zen5.json")
        del unrecorded["context"]["benchmark_filter"]
        cases = (
            ("lacks a row of its own working sets", narrow, True),
            ("lacks only rows at sizes its caches did not choose", unrecorded, False),
        )
        for case, run, warned in cases:
            with self.subTest(case), tempfile.TemporaryDirectory() as tmp:
                path = os.path.join(tmp, "unrecorded.json")
                with open(path, "w") as f:
                    json.dump(run, f)
                output = words(compare(fixture("zen3.json"), path))
                self.assertEqual("narrower filter than another run's: B (no filter recorded, but it lacks 1 rows" in output,
                                 warned, output)

    def test_rows_chooses_what_is_compared(self):
        self.assertEqual(set(table_rows(compare(fixture("zen3.json"), fixture("zen5.json"), rows="gather"))),
                         {"read_gather/avx2/768KiB", "read_gather/avx/768KiB"})


class Trimmed(unittest.TestCase):
    def test_a_run_trimmed_to_its_medians_compares_the_same_without_the_u_test(self):
        with tempfile.TemporaryDirectory() as tmp:
            trimmed = os.path.join(tmp, "zen5-medians.json")
            subprocess.run([sys.executable, compare_script, "--trim", fixture("zen5.json"), trimmed], check=True)
            with open(trimmed) as f:
                report = json.load(f)
            full_rows = table_rows(compare(fixture("zen3.json"), fixture("zen5.json")))
            output = compare(fixture("zen3.json"), trimmed)
        self.assertEqual({b.get("aggregate_name") for b in report["benchmarks"]}, {"median"})
        self.assertEqual(report["context"], load("zen5.json")["context"])
        for name, cells in table_rows(output).items():
            with self.subTest(row=name):
                self.assertEqual(cells[:-1], full_rows[name][:-1])
                self.assertEqual(cells[-1], "-")
        self.assertIn("- where B kept only medians", words(output))


class WithoutScipy(unittest.TestCase):
    """Run by a python3 that cannot import scipy, as a pyenv or a virtualenv first on PATH."""

    def compare_without_scipy(self, *paths):
        with tempfile.TemporaryDirectory() as tmp:
            os.mkdir(os.path.join(tmp, "scipy"))
            with open(os.path.join(tmp, "scipy", "__init__.py"), "w") as f:
                f.write("raise ImportError('no scipy here')\n")
            env = dict(os.environ, PYTHONPATH=tmp)
            return subprocess.run([sys.executable, compare_script, *paths], capture_output=True, text=True,
                                  check=True, env=env).stdout

    def test_the_u_test_says_which_python_lacks_scipy_where_it_could_run(self):
        note = words(self.compare_without_scipy(fixture("zen3.json"), fixture("zen5.json")))
        self.assertIn(f"- throughout: scipy is missing from {sys.executable}", note)
        self.assertRegex(note, r"run it with /usr/bin/python3, which Debian's python3-scipy serves|"
                               r"\(apt-get install python3-scipy\)")

    def test_runs_of_medians_alone_say_nothing_of_scipy(self):
        with tempfile.TemporaryDirectory() as tmp:
            trimmed = os.path.join(tmp, "zen5-medians.json")
            subprocess.run([sys.executable, compare_script, "--trim", fixture("zen5.json"), trimmed], check=True)
            self.assertNotIn("scipy", self.compare_without_scipy(fixture("zen3.json"), trimmed))


def main():
    global compare_script, runs_dir
    compare_script, runs_dir = sys.argv[1:3]
    suite = unittest.defaultTestLoader.loadTestsFromModule(sys.modules[__name__])
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    sys.exit(0 if result.wasSuccessful() else 1)


if __name__ == "__main__":
    main()

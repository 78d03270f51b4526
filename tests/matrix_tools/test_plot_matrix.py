"""Checks tools/plot_matrix.py on a vorn-matrix JSON file that holds three repetitions a row and
their aggregates.

usage: test_plot_matrix.py PLOT_SCRIPT FIXTURE CASE, CASE one of the TestCase classes below.
Exits with 77 when every test of CASE was skipped."""

import copy
import importlib.util
import json
import os
import subprocess
import sys
import tempfile
import unittest

SKIPPED = 77
PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"
# Runs a script with matplotlib unimportable, as on a machine without python3-matplotlib.
WITHOUT_MATPLOTLIB = ("import runpy, sys; sys.modules['matplotlib'] = None; sys.argv = sys.argv[1:]; "
                      "runpy.run_path(sys.argv[0], run_name='__main__')")

plot_script = fixture = None


def load_plot_module():
    spec = importlib.util.spec_from_file_location("plot_matrix", plot_script)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


def google_benchmark_medians(benchmarks):
    return {b["run_name"]: b for b in benchmarks if b.get("aggregate_name") == "median"}


class Rows(unittest.TestCase):
    """Which figures go into which panel, without drawing."""

    @classmethod
    def setUpClass(cls):
        cls.plot = load_plot_module()
        with open(fixture) as f:
            cls.data = json.load(f)

    def points(self, benchmarks):
        rows = self.plot.median_counters(benchmarks)
        unit = self.plot.choose_unit(rows)
        return unit, list(self.plot.points(rows, unit))

    def test_each_row_is_drawn_at_its_median(self):
        benchmarks = self.data["benchmarks"]
        medians = google_benchmark_medians(benchmarks)
        repetitions_only = [b for b in benchmarks if b["run_type"] != "aggregate"]
        for case, given in (("with aggregates", benchmarks), ("repetitions only", repetitions_only)):
            with self.subTest(case):
                _, points = self.points(given)
                self.assertEqual(len(points), len(medians))
                for p in points:
                    median = medians[f"{p.kernel}/{p.target}/{p.size}"]
                    self.assertAlmostEqual(p.measured, median["cycles_per_element"], places=12)
                    self.assertAlmostEqual(p.bound, median["bound"], places=12)

    def test_panels_follow_the_families_whatever_the_json_order(self):
        expected = [[("read_vector", {"sse2", "avx2"}), ("read_gather", {"sse2", "avx2"})],
                    [("aos_sum_coalesced", {"scalar", "avx2", "loops"}), ("aos_sum_swizzle", {"scalar", "avx2"})]]
        for order in ("as run", "reversed"):
            with self.subTest(order):
                benchmarks = self.data["benchmarks"]
                _, points = self.points(benchmarks[::-1] if order == "reversed" else benchmarks)
                layout = self.plot.panels(points)
                self.assertEqual([[(kernel, {p.target for p in pts}) for kernel, pts in row] for row in layout], expected)
                swizzle = dict(layout[1])["aos_sum_swizzle"]
                self.assertEqual({p.size for p in swizzle}, {"768KiB"})

    def test_core_cycles_are_drawn_where_every_row_has_them(self):
        core_per_tsc = 1.2
        benchmarks = copy.deepcopy(self.data["benchmarks"])
        for b in benchmarks:
            b["core_cycles_per_element"] = b["cycles_per_element"] * core_per_tsc
        medians = google_benchmark_medians(self.data["benchmarks"])
        unit, points = self.points(benchmarks)
        self.assertEqual(unit[-1], "core cycles")
        for p in points:
            median = medians[f"{p.kernel}/{p.target}/{p.size}"]
            self.assertAlmostEqual(p.measured, median["cycles_per_element"] * core_per_tsc, places=12)
            self.assertAlmostEqual(p.bound, median["bound"] * core_per_tsc, places=12)
        for b in benchmarks:
            if b["run_name"] == benchmarks[0]["run_name"]:
                del b["core_cycles_per_element"]
        self.assertEqual(self.points(benchmarks)[0][-1], "TSC cycles")

    def test_title_names_the_processor_and_the_date(self):
        self.assertEqual(self.plot.title(self.data["context"]), "vorn-matrix on AMD EPYC (family 25, model 1), 2026-12-23")


class Picture(unittest.TestCase):
    def test_writes_a_png(self):
        try:
            import matplotlib  # noqa: F401
        except ImportError:
            raise unittest.SkipTest("matplotlib is missing (python3-matplotlib)")
        with tempfile.TemporaryDirectory() as tmp:
            png = os.path.join(tmp, "matrix.png")
            subprocess.run([sys.executable, plot_script, fixture, png], check=True)
            with open(png, "rb") as f:
                self.assertEqual(f.read(len(PNG_SIGNATURE)), PNG_SIGNATURE)


class WithoutMatplotlib(unittest.TestCase):
    def run_script(self, *args):
        return subprocess.run([sys.executable, "-c", WITHOUT_MATPLOTLIB, plot_script, *args],
                              capture_output=True, text=True)

    def test_says_what_to_install_and_exits_with_2(self):
        with tempfile.TemporaryDirectory() as tmp:
            png = os.path.join(tmp, "matrix.png")
            run = self.run_script(fixture, png)
            self.assertEqual(run.returncode, 2, run.stderr)
            self.assertEqual(run.stdout, "")
            self.assertEqual(len(run.stderr.splitlines()), 1, run.stderr)
            self.assertIn("python3-matplotlib", run.stderr)
            self.assertFalse(os.path.exists(png))

    def test_help_still_works(self):
        run = self.run_script("--help")
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertIn("usage:", run.stdout)


def main():
    global plot_script, fixture
    plot_script, fixture, case = sys.argv[1:4]
    suite = unittest.defaultTestLoader.loadTestsFromTestCase(globals()[case])
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    if not result.wasSuccessful():
        sys.exit(1)
    if len(result.skipped) == result.testsRun:
        sys.exit(SKIPPED)


if __name__ == "__main__":
    main()

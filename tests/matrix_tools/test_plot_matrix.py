"""Checks tools/plot_matrix.py on a vorn-matrix JSON file that holds three repetitions a row and
their aggregates.

usage: test_plot_matrix.py PLOT_SCRIPT FIXTURE CASE, CASE one of the TestCase classes below.
Exits with 77 when every test of CASE was skipped."""

import copy
import importlib.util
import json
import os
import resource
import subprocess
import sys
import tempfile
import unittest

SKIPPED = 77
PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"
PICTURE_LIMIT_BYTES = 4096  # a tenth of the smallest picture
# Runs a script with matplotlib unimportable, as on a machine without python3-matplotlib.
WITHOUT_MATPLOTLIB = ("import runpy, sys; sys.modules['matplotlib'] = None; sys.argv = sys.argv[1:]; "
                      "runpy.run_path(sys.argv[0], run_name='__main__')")

plot_script = fixture = None


def load_plot_module():
    found = importlib.util.spec_from_file_location("plot_matrix", plot_script)
    module = importlib.util.module_from_spec(found)
    found.loader.exec_module(module)
    return module


THREAD_COUNTS = (1, 2, 4)
# Rows given threaded copies: two scaling kernels at two sizes, and a kernel the scaling panels leave out.
THREADED_ROWS = ("read_vector/sse2/12KiB", "read_vector/sse2/768KiB", "read_vector/avx2/768KiB",
                 "read_gather/avx2/12KiB", "read_gather/avx2/768KiB", "aos_sum_coalesced/avx2/768KiB")


def threaded_bandwidth(row, threads):
    """A made-up aggregate bandwidth that names its row's size and thread count."""
    return 10.0 * threads + (1.0 if row.endswith("768KiB") else 0.0)


def with_threaded_rows(benchmarks):
    """The fixture's runs plus, for THREADED_ROWS, copies named as a --threads run names them."""
    threaded = []
    for threads in THREAD_COUNTS:
        for b in benchmarks:
            if b["run_name"] in THREADED_ROWS:
                twin = copy.deepcopy(b)
                for key in ("name", "run_name"):
                    twin[key] = b[key].replace(b["run_name"], f"{b['run_name']}/threads:{threads}")
                twin["thread_count"] = threads
                twin["bytes_per_cycle"] = threaded_bandwidth(b["run_name"], threads)
                threaded.append(twin)
    return benchmarks + threaded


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

    def test_threaded_rows_are_drawn_in_the_scaling_panels_only(self):
        benchmarks = self.data["benchmarks"]
        threaded = with_threaded_rows(benchmarks)
        self.assertEqual(self.plot.panels(self.points(threaded)[1]), self.plot.panels(self.points(benchmarks)[1]))
        rows = self.plot.median_counters(threaded)
        curve = [(threads, threaded_bandwidth("768KiB", threads)) for threads in THREAD_COUNTS]
        self.assertEqual(self.plot.scaling_panels(rows),
                         [("read_vector", "768KiB", {"sse2": curve, "avx2": curve}),
                          ("read_gather", "768KiB", {"avx2": curve})])
        self.assertEqual(self.plot.scaling_panels(self.plot.median_counters(benchmarks)), [])

    def test_title_names_the_processor_and_the_date(self):
        self.assertEqual(self.plot.title(self.data["context"]), "vorn-matrix on AMD EPYC (family 25, model 1), 2026-12-23")


class Picture(unittest.TestCase):
    def test_writes_a_png(self):
        try:
            import matplotlib  # noqa: F401
        except ImportError:
            raise unittest.SkipTest("matplotlib is missing (python3-matplotlib)")
        with open(fixture) as f:
            data = json.load(f)
        threaded = dict(data, benchmarks=with_threaded_rows(data["benchmarks"]))
        with tempfile.TemporaryDirectory() as tmp:
            for case, given in (("one thread", data), ("with a --threads run", threaded)):
                with self.subTest(case):
                    source, png = os.path.join(tmp, "matrix.json"), os.path.join(tmp, "matrix.png")
                    with open(source, "w") as f:
                        json.dump(given, f)
                    subprocess.run([sys.executable, plot_script, source, png], check=True)
                    with open(png, "rb") as f:
                        self.assertEqual(f.read(len(PNG_SIGNATURE)), PNG_SIGNATURE)


    def test_a_failed_write_leaves_the_earlier_picture(self):
        try:
            import matplotlib  # noqa: F401
        except ImportError:
            raise unittest.SkipTest("matplotlib is missing (python3-matplotlib)")
        earlier = b"an earlier picture"

        def small_files():  # python ignores SIGXFSZ, so a write past the limit fails
            resource.setrlimit(resource.RLIMIT_FSIZE, (PICTURE_LIMIT_BYTES, PICTURE_LIMIT_BYTES))
        with tempfile.TemporaryDirectory() as tmp:
            picture = os.path.join(tmp, "matrix.png")
            with open(picture, "wb") as f:
                f.write(earlier)
            run = subprocess.run([sys.executable, plot_script, fixture, picture], capture_output=True, text=True,
                                 preexec_fn=small_files)
            self.assertEqual(run.returncode, 1, run.stderr)
            self.assertIn("could not be written", run.stderr)
            with open(picture, "rb") as f:
                self.assertEqual(f.read(), earlier)
            self.assertEqual(os.listdir(tmp), ["matrix.png"])
            run = subprocess.run([sys.executable, plot_script, fixture, os.path.join(tmp, "missing", "matrix.png")],
                                 capture_output=True, text=True)
            self.assertEqual(run.returncode, 1, run.stderr)
            self.assertIn("could not be written", run.stderr)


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

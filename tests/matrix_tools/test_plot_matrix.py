"""Checks tools/plot_matrix.py on a vorn-matrix JSON file that holds three repetitions a row and
their aggregates.

usage: test_plot_matrix.py PLOT_SCRIPT FIXTURE CASE, CASE one of the TestCase classes below.
Exits with 77 when every test of CASE was skipped."""

import copy
import importlib.util
import json
import math
import os
import resource
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools"))
from common.sources import counter_names  # noqa: E402

COUNTERS = counter_names()
SKIPPED = 77
PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"
PICTURE_LIMIT_BYTES = 4096  # a tenth of the smallest picture
HASH_SALTS = ("1", "2")  # two values of PYTHONHASHSEED, each a process's salt of str's hash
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
                twin[COUNTERS.thread_count] = threads
                twin[COUNTERS.bytes_per_cycle] = threaded_bandwidth(b["run_name"], threads)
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
                    self.assertAlmostEqual(p.measured, median[COUNTERS.cycles_per_element], places=12)
                    self.assertAlmostEqual(p.bound, median[COUNTERS.bound], places=12)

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
            b[COUNTERS.core_cycles_per_element] = b[COUNTERS.cycles_per_element] * core_per_tsc
        medians = google_benchmark_medians(self.data["benchmarks"])
        unit, points = self.points(benchmarks)
        self.assertEqual(unit[-1], "core cycles")
        for p in points:
            median = medians[f"{p.kernel}/{p.target}/{p.size}"]
            self.assertAlmostEqual(p.measured, median[COUNTERS.cycles_per_element] * core_per_tsc, places=12)
            self.assertAlmostEqual(p.bound, median[COUNTERS.bound] * core_per_tsc, places=12)
        for b in benchmarks:
            if b["run_name"] == benchmarks[0]["run_name"]:
                del b[COUNTERS.core_cycles_per_element]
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

    def test_title_names_the_processor_date_level_variants_and_model(self):
        context = self.data["context"]
        first = "vorn-matrix on AMD EPYC (family 25, model 1), 2026-12-23"
        zen5_model = "llvm-mca 19.1.7 for znver5 (llvm-mca 19 schedules znver5 with its Zen 4 tables)"
        cases = (
            ("level and variants", {}, f"{first}\ndetected level avx2; variants run sse2, avx2"),
            ("the variants called", {"dispatched_variants": "AVX2"},
             f"{first}\ndetected level avx2 (calls AVX2); variants run sse2, avx2"),
            ("a model", {"model": zen5_model},
             f"{first}\ndetected level avx2; variants run sse2, avx2; model: llvm-mca 19.1.7 for znver5"),
            ("the level's number", {"target_level_number": "4"}, f"{first}\ndetected level 4 (avx2); variants run sse2, avx2"),
            ("no model", {"model": "no model: llvm-mca 14.0.6 does not know this processor"},
             f"{first}\ndetected level avx2; variants run sse2, avx2; model: no model"),
        )
        targets = {"scalar", "sse2", "avx2", "loops"}
        for case, extra, expected in cases:
            with self.subTest(case):
                self.assertEqual(self.plot.title(dict(context, **extra), targets), expected)
        self.assertEqual(self.plot.title({"processor": "P"}), "vorn-matrix on P")
        self.assertEqual(self.plot.title({"processor": "P", "cpu": "10"}, (), (3, 40)),
                         "vorn-matrix on P, pinned to CPU 10, 3 of 40 repetitions unstable")

    def test_the_unstable_count_comes_from_the_repetitions_or_the_means(self):
        benchmarks = copy.deepcopy(self.data["benchmarks"])
        repetitions = [b for b in benchmarks if b["run_type"] == "iteration"]
        for b in repetitions[:2]:
            b[COUNTERS.unstable] = 1.0
        for b in repetitions[2:]:
            b[COUNTERS.unstable] = 0.0
        self.assertEqual(self.plot.unstable_count(benchmarks), (2, len(repetitions)))
        means = [dict(b, **{COUNTERS.unstable: 1 / 3}) for b in benchmarks if b.get("aggregate_name") == "mean"][:2]
        self.assertEqual(self.plot.unstable_count(means), (2, 6))


class Caches(unittest.TestCase):
    """The cache sizes marked on the working-set axis."""

    LABELS = ["12KiB", "192KiB", "768KiB", "128MiB"]

    @classmethod
    def setUpClass(cls):
        cls.plot = load_plot_module()
        with open(fixture) as f:
            cls.context = json.load(f)["context"]

    def test_sizes_come_from_vorns_text_or_google_benchmarks_list(self):
        zen3 = [("L1d", 32 << 10), ("L2", 512 << 10), ("L3", 32 << 20)]
        cases = (
            ("Google Benchmark's list", self.context, zen3),
            ("vorn's text", {"caches": "L1d 48 KiB, L2 1 MiB, L3 32 MiB"}, [("L1d", 48 << 10), ("L2", 1 << 20), ("L3", 32 << 20)]),
            ("vorn's text with a cache unknown", {"caches": "L1d 48 KiB, L2 unknown, L3 32 MiB"}, [("L1d", 48 << 10), ("L3", 32 << 20)]),
            ("none", {}, []),
        )
        for case, context, expected in cases:
            with self.subTest(case):
                self.assertEqual(self.plot.cache_sizes(context), expected)

    def test_a_panel_marks_the_caches_between_its_working_sets(self):
        caches = [("L1d", 48 << 10), ("L2", 768 << 10), ("L3", 32 << 20), ("L4", 1 << 30)]
        sizes = [self.plot.size_bytes(label) for label in self.LABELS]
        self.assertEqual(self.plot.caches_within(caches, sizes), caches[:3])  # L4 lies beyond the largest
        self.assertEqual(self.plot.caches_within(caches, sizes[:2]), caches[:1])
        self.assertEqual(self.plot.caches_within(caches, [768 << 10]), [])

    def test_size_text(self):
        for bytes_, text in ((48 << 10, "48 KiB"), (1 << 20, "1 MiB"), (1536 << 10, "1536 KiB"), (100, "100 B")):
            with self.subTest(text):
                self.assertEqual(self.plot.size_text(bytes_), text)


class Styles(unittest.TestCase):
    """Each target and peer keeps its colour and marker, and lines drawn on top of each other are named."""

    @classmethod
    def setUpClass(cls):
        cls.plot = load_plot_module()

    def test_every_known_target_has_a_colour_and_a_marker_of_its_own(self):
        styles = [self.plot.style(t) for t in self.plot.STYLES]
        self.assertEqual(len({s.colour for s in styles}), len(styles))
        self.assertEqual(len({s.marker for s in styles}), len(styles))

    def test_an_unknown_target_keeps_one_style_unlike_the_known_ones(self):
        self.assertEqual(self.plot.style("neon"), self.plot.style("neon"))
        self.assertNotIn(self.plot.style("neon").colour, {s.colour for s in self.plot.STYLES.values()})

    def test_an_unknown_target_keeps_its_style_whatever_the_interpreters_hash_salt(self):
        # Python salts the hash of a str anew in every process unless PYTHONHASHSEED fixes it.
        names = ("neon", "sve", "rvv", "altivec")
        show = ("import importlib.util, sys; found = importlib.util.spec_from_file_location('plot', sys.argv[1]); "
                "plot = importlib.util.module_from_spec(found); found.loader.exec_module(plot); "
                "print([plot.style(name) for name in sys.argv[2:]])")
        styles = {}
        for salt in HASH_SALTS:
            run = subprocess.run([sys.executable, "-c", show, plot_script, *names], capture_output=True, text=True,
                                 env=dict(os.environ, PYTHONHASHSEED=salt))
            self.assertEqual(run.returncode, 0, run.stderr)
            styles[salt] = run.stdout
        self.assertEqual(len(set(styles.values())), 1, styles)

    def test_every_group_of_coincident_lines_is_named_with_the_sizes_it_holds_over(self):
        def pts(**medians):
            return [self.plot.Point("k", target, size, value, None)
                    for target, by_size in medians.items() for size, value in by_size.items()]
        sizes = ("12KiB", "768KiB", "128MiB")
        cases = (
            ("within 3% at every size", pts(sse2={"12KiB": 1.0, "768KiB": 2.0}, sse4={"12KiB": 1.02, "768KiB": 1.99}),
             [(["sse2", "sse4"], ["12KiB", "768KiB"])]),
            ("apart at one size", pts(sse2={"12KiB": 1.0, "768KiB": 2.0}, sse4={"12KiB": 1.0, "768KiB": 2.2}),
             [(["sse2", "sse4"], ["12KiB"])]),
            ("two groups", pts(sse2={"12KiB": 1.0}, avx={"12KiB": 1.01}, avx2={"12KiB": 3.0}, loops={"12KiB": 3.05}),
             [(["sse2", "avx"], ["12KiB"]), (["avx2", "loops"], ["12KiB"])]),
            # read_vector on a Zen 3: four lines together up to L3, two of them beyond it.
            ("a group that splits at the largest size",
             pts(avx=dict(zip(sizes, (0.38, 0.38, 0.60))), avx2=dict(zip(sizes, (0.38, 0.385, 0.70))),
                 loops=dict(zip(sizes, (0.385, 0.38, 0.61))), stdsimd=dict(zip(sizes, (0.38, 0.38, 0.71)))),
             [(["avx", "avx2", "loops", "stdsimd"], ["12KiB", "768KiB"]), (["avx", "loops"], ["128MiB"]),
              (["avx2", "stdsimd"], ["128MiB"])]),
            ("no size in common", pts(sse2={"12KiB": 1.0}, avx2={"768KiB": 1.0}), []),
        )
        for case, given, expected in cases:
            with self.subTest(case):
                self.assertEqual(self.plot.coincident(given), expected)
        text = self.plot.coincidence_text(cases[3][1])
        self.assertEqual(text, "on top of each other: avx = avx2 = loops = stdsimd (12KiB to 768KiB); "
                               "avx = loops (128MiB); avx2 = stdsimd (128MiB)")
        self.assertEqual(self.plot.coincidence_text(cases[0][1]), "on top of each other: sse2 = sse4")


class Picture(unittest.TestCase):
    def setUp(self):
        try:
            import matplotlib  # noqa: F401
        except ImportError:
            raise unittest.SkipTest("matplotlib is missing (python3-matplotlib)")
        with open(fixture) as f:
            self.data = json.load(f)

    def line_styles(self, plot, benchmarks):
        """{target: (colour, marker)} of the lines of a figure drawn from these rows."""
        rows = plot.median_counters(benchmarks)
        unit = plot.choose_unit(rows)
        single = {name: row for name, row in rows.items() if plot.thread_count(name) is None}
        fig = plot.figure(plot.panels(plot.points(single, unit)), unit[2], "t", plot.scaling_panels(rows),
                          plot.cache_sizes(self.data["context"]))
        styles = {}
        for ax in fig.axes:
            for line in ax.get_lines():
                gid = line.get_gid() or ""
                if gid.endswith(("/measured", "/threads")):
                    styles.setdefault(gid.split("/")[1], set()).add((line.get_color(), line.get_marker()))
        return styles

    def test_a_target_has_the_same_colour_and_marker_in_pictures_of_other_targets(self):
        plot = load_plot_module()
        everything = with_threaded_rows(self.data["benchmarks"])
        without_sse2 = [b for b in everything if "/sse2/" not in b["run_name"]]
        full, fewer = self.line_styles(plot, everything), self.line_styles(plot, without_sse2)
        self.assertEqual(set(full) - set(fewer), {"sse2"})
        for target, styles in fewer.items():
            with self.subTest(target):
                self.assertEqual(len(styles), 1, "one style in every panel")
                self.assertEqual(styles, full[target])
        self.assertEqual(len({s for styles in full.values() for s in styles}), len(full), "one style per target")

    def test_caches_are_marked_in_every_panel_of_several_working_sets(self):
        plot = load_plot_module()
        rows = plot.median_counters(self.data["benchmarks"])
        unit = plot.choose_unit(rows)
        layout = plot.panels(plot.points(rows, unit))
        fig = plot.figure(layout, unit[2], "t", (), plot.cache_sizes(self.data["context"]))
        marked = {}
        for ax in fig.axes:
            for line in ax.get_lines():
                if (line.get_gid() or "").endswith("/cache"):
                    kernel, cache, _ = line.get_gid().split("/")
                    marked.setdefault(kernel, []).append(cache)
        # The fixture's sizes, 12 KiB and 768 KiB, hold its L1d and L2 between them; aos_sum_* has one size.
        self.assertEqual(marked, {"read_vector": ["L1d", "L2"], "read_gather": ["L1d", "L2"]})

    def figure_of(self, plot, runs, caches):
        """The figure of these runs' rows (lists of runs), the first run's caches marked."""
        all_points = []
        for run, benchmarks in enumerate(runs):
            rows = plot.median_counters(benchmarks)
            all_points += list(plot.points(rows, plot.choose_unit(rows), run))
        names = [f"run {run}" for run in range(len(runs))] if len(runs) > 1 else None
        return plot.figure(plot.panels(all_points), "TSC cycles", "t", (), caches, names)

    def test_the_working_set_axis_is_in_bytes_on_a_log_scale(self):
        plot = load_plot_module()
        fig = self.figure_of(plot, [self.data["benchmarks"]], plot.cache_sizes(self.data["context"]))
        for ax in fig.axes:
            for line in ax.get_lines():
                if (line.get_gid() or "").endswith("/measured"):
                    with self.subTest(line=line.get_gid()):
                        self.assertEqual(ax.get_xscale(), "log")
                        # Each point lies within a fraction of an octave of its working set's bytes.
                        for x in line.get_xdata():
                            self.assertTrue(any(abs(math.log2(x / size)) < 0.5 for size in (12 << 10, 768 << 10)), x)

    def test_cache_labels_stay_inside_their_panel(self):
        plot = load_plot_module()
        # An L2 just below the largest working set: its name would hang past the panel's right edge.
        caches = [("L1d", 32 << 10), ("L2", 700 << 10)]
        fig = self.figure_of(plot, [self.data["benchmarks"]], caches)
        fig.canvas.draw()
        renderer = fig.canvas.get_renderer()
        labels = 0
        for ax in fig.axes:
            panel = ax.get_window_extent(renderer)
            for text in ax.texts:
                if (text.get_gid() or "").endswith("/label"):
                    labels += 1
                    box = text.get_window_extent(renderer)
                    with self.subTest(label=text.get_gid()):
                        self.assertGreaterEqual(box.x0, panel.x0)
                        self.assertLessEqual(box.x1, panel.x1)
        self.assertEqual(labels, 4)  # two caches in each of the two panels with several sizes

    def test_two_runs_share_one_figure_the_second_pale_without_bounds(self):
        plot = load_plot_module()
        second = copy.deepcopy(self.data["benchmarks"])
        for b in second:
            for key in (COUNTERS.cycles_per_element, COUNTERS.bound):
                if key in b:
                    b[key] *= 0.5
        fig = self.figure_of(plot, [self.data["benchmarks"], second], ())
        lines = {line.get_gid(): line for ax in fig.axes for line in ax.get_lines() if line.get_gid()}
        first, later = lines["read_gather/avx2/measured"], lines["read_gather/avx2/measured/1"]
        self.assertEqual(later.get_color(), plot.pale(first.get_color()))
        self.assertEqual(later.get_markerfacecolor(), "none")
        for a, b in zip(first.get_ydata(), later.get_ydata()):
            self.assertAlmostEqual(b, a * 0.5)
        self.assertFalse([gid for gid in lines if gid.endswith("/bound/1")])
        with tempfile.TemporaryDirectory() as tmp:
            other, png = os.path.join(tmp, "other.json"), os.path.join(tmp, "two.png")
            with open(other, "w") as f:
                json.dump(dict(self.data, benchmarks=second), f)
            subprocess.run([sys.executable, plot_script, fixture, other, png], check=True)
            with open(png, "rb") as f:
                self.assertEqual(f.read(len(PNG_SIGNATURE)), PNG_SIGNATURE)

    def test_writes_a_png(self):
        data = self.data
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

    def test_names_the_interpreter_and_the_one_to_use(self):
        plot = load_plot_module()
        with tempfile.TemporaryDirectory() as tmp:
            debian = os.path.join(tmp, "python3")
            other = os.path.join(tmp, "pyenv-python3")
            for path in (debian, other):
                open(path, "w").close()
            cases = (
                ("another python3, Debian's has it", other, True, f"run it with {debian}, which has it (python3-matplotlib)"),
                ("another python3, Debian's lacks it", other, False,
                 f"apt-get install python3-matplotlib, then run it with {debian}"),
                ("Debian's own", debian, False, "apt-get install python3-matplotlib"),
                ("no Debian python3", other, False, "apt-get install python3-matplotlib"),
            )
            for case, executable, debian_has_it, advice in cases:
                with self.subTest(case):
                    given = debian if case != "no Debian python3" else os.path.join(tmp, "missing")
                    message = plot.missing_matplotlib(executable, given, debian_has_it)
                    self.assertTrue(message.startswith(f"plot_matrix.py needs matplotlib, which {executable} cannot import: "))
                    self.assertTrue(message.endswith(advice), message)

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

"""Checks tools/report.py without a browser, on the small runs in tests/matrix_tools/runs/: the
efficiencies' digits at the band's edges, its U test against scipy's, the rows' terms and causes,
and what a comparison leaves out across bound models. The page in a browser: test_report.py.

usage: test_report_page.py REPORT_SCRIPT RUNS_DIR"""

import importlib.util
import itertools
import json
import os
import random
import sys
import tempfile
import unittest

report = runs_dir = None


def fixture(name):
    return os.path.join(runs_dir, name)


def with_context(folder, name, **context):
    with open(fixture(name)) as f:
        run = json.load(f)
    run["context"].update(context)
    path = os.path.join(folder, name)
    with open(path, "w") as f:
        json.dump(run, f)
    return path


class Figures(unittest.TestCase):
    def test_an_efficiency_reads_on_its_side_of_each_band_edge(self):
        cases = ((0.8957, "0.896"), (0.8999, "0.8999"), (0.90, "0.90"), (0.9049, "0.90"), (0.97, "0.97"),
                 (1.0299, "1.03"), (1.0302, "1.0302"), (1.031, "1.031"), (1.0351, "1.04"), (0.23, "0.23"))
        for value, text in cases:
            with self.subTest(value=value):
                self.assertEqual(report.efficiency_text(value), text)

    def test_a_shortfall_is_named_by_its_cause(self):
        cases = (
            ("the host: 3 of 5 repetitions unsteady, 0 time-shared", "the host"),
            ("the working set: 0.594 core cycles per element here, 0.533 at 12KiB", "the working set"),
            ("no measured cause: steady repetitions, no two of its terms on one unit", "no measured cause"),
            ("gathers 3.72 and lane stores 1.49 take turns on the load and store units: 5.2 core cycles",
             "units taking turns"),
            ("", ""),
        )
        for text, cause in cases:
            with self.subTest(text=text):
                self.assertEqual(report.cause_of({"shortfall": text} if text else {}), cause)

    def test_the_u_test_is_scipys(self):
        try:
            from scipy.stats import mannwhitneyu
        except ImportError:
            self.skipTest("scipy is missing (python3-scipy)")
        rng = random.Random(3)
        samples = [([1.0, 2.0, 3.0], [4.0, 5.0, 6.0]), ([1.0, 2.0, 2.0, 3.0], [2.0, 3.0, 4.0, 4.0, 5.0])]
        samples += [([rng.random() for _ in range(n)], [rng.random() + shift for _ in range(m)])
                    for n, m, shift in itertools.product((2, 5, 9), (3, 5, 12), (0.0, 0.3))]
        for a, b in samples:
            with self.subTest(a=a, b=b):
                self.assertAlmostEqual(report.mann_whitney_p(a, b), mannwhitneyu(a, b, alternative="two-sided").pvalue,
                                       places=9)


class Page(unittest.TestCase):
    def test_a_rows_terms_come_from_its_json_and_their_absence_is_said(self):
        with tempfile.TemporaryDirectory() as tmp:
            with open(fixture("zen5.json")) as f:
                run = json.load(f)
            terms = [{"term": "add_latency", "limit": "add chain", "count_per_element": 0.25,
                      "cost_per_operation": 2.0, "cycles_per_element": 0.5, "sets_bound": True}]
            for b in run["benchmarks"]:
                if b["run_name"] == "read_vector/sse2/12KiB":
                    b["bound_terms"] = terms
            path = os.path.join(tmp, "terms.json")
            with open(path, "w") as f:
                json.dump(run, f)
            records = {r["name"]: r for r in report.records_of(report.load_run(path))}
        self.assertEqual(records["read_vector/sse2/12KiB"]["terms"], terms)
        self.assertIsNone(records["read_vector/avx2/768KiB"]["terms"])
        self.assertIn("no per-row terms", report.SCRIPT)

    def test_a_row_below_the_band_names_its_cause_in_its_cell(self):
        page = report.report([fixture("zen5.json")])
        self.assertIn('data-row="read_gather/avx2/768KiB"', page)
        for name in ("read_vector/sse2/12KiB", "aos_sum_coalesced/avx2/768KiB"):
            self.assertEqual(page.count(f'<td class="cell" data-row="{name}"'), 1, name)

    def test_a_field_that_no_column_shows_reaches_the_drill_down(self):
        with tempfile.TemporaryDirectory() as tmp:
            with open(fixture("zen5.json")) as f:
                run = json.load(f)
            for b in run["benchmarks"]:
                b["machine_efficiency"] = 0.5
            path = os.path.join(tmp, "extra.json")
            with open(path, "w") as f:
                json.dump(run, f)
            records = report.records_of(report.load_run(path))
        self.assertTrue(all(r["extra"].get("machine_efficiency") == 0.5 for r in records))

    def test_a_target_of_any_name_is_a_line_of_the_heat_map(self):
        with tempfile.TemporaryDirectory() as tmp:
            with open(fixture("zen5.json")) as f:
                run = json.load(f)
            for b in run["benchmarks"]:
                for key in ("name", "run_name"):
                    b[key] = b[key].replace("/avx2/", "/hwy_avx2/")
            path = os.path.join(tmp, "hwy.json")
            with open(path, "w") as f:
                json.dump(run, f)
            page = report.report([path])
        self.assertIn('data-row="read_vector/hwy_avx2/768KiB"', page)
        self.assertIn('<span class="target">hwy_avx2</span>', page)


class Comparison(unittest.TestCase):
    def compared(self, first, second):
        with tempfile.TemporaryDirectory() as tmp:
            os.mkdir(os.path.join(tmp, "a"))
            os.mkdir(os.path.join(tmp, "b"))
            return report.report([with_context(os.path.join(tmp, "a"), "zen5.json", **first),
                                  with_context(os.path.join(tmp, "b"), "zen5.json", **second)])

    def test_efficiencies_only_within_one_bound_model_and_a_commit_noted(self):
        one = {"bound_model": "m", "bound_model_digest": "00000000000000aa", "vorn_commit": "3b72044"}
        other = dict(one, bound_model="n", bound_model_digest="00000000000000bb", vorn_commit="1283c91")
        same = self.compared(one, one)
        self.assertIn(">eff A<", same)
        self.assertNotIn("efficiencies not compared", same)
        self.assertNotIn("different commits", same)
        mixed = self.compared(one, other)
        self.assertNotIn(">eff A<", mixed)
        self.assertIn("the runs&#x27; bound models differ: A &quot;m&quot; (00000000000000aa), "
                      "B &quot;n&quot; (00000000000000bb)", mixed)
        self.assertIn("the runs are of different commits of vorn: A 3b72044, B 1283c91", mixed)


def main():
    global report, runs_dir
    script, runs_dir = sys.argv[1:3]
    loader_spec = importlib.util.spec_from_file_location("report", script)
    report = importlib.util.module_from_spec(loader_spec)
    loader_spec.loader.exec_module(report)
    suite = unittest.defaultTestLoader.loadTestsFromModule(sys.modules[__name__])
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    sys.exit(0 if result.wasSuccessful() else 1)


if __name__ == "__main__":
    main()

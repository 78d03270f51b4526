"""Opens tools/report.py's pages in headless Chromium (Debian's chromium, chromium-driver and
python3-selenium, for /usr/bin/python3), from file:// URLs with no network: the page of a real
`vorn-matrix --short` run, and of a comparison of two runs of different bound models. Each check
is a function that returns what it found wrong, so that the planted faults (a heat map cell taken
from the wrong row, a provenance field left out, two bound models' efficiencies compared) show that
each fails on the fault it is for.

usage: test_report.py REPORT_SCRIPT VORN_MATRIX OUTPUT_DIR

The screenshots stay in OUTPUT_DIR. Without the browser it exits 77 (skipped) saying what is
missing, except under CI (CI=true), where it fails."""

import contextlib
import copy
import importlib.util
import json
import os
import struct
import subprocess
import sys
import unittest
import zlib

TOOLS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools")
sys.path.insert(0, TOOLS)
from common import browser  # noqa: E402
from common.sources import context_names, counter_names  # noqa: E402

COUNTERS = counter_names()
CONTEXT = context_names()
SKIPPED = 77
report_script = matrix = output_dir = None
report = None  # tools/report.py as a module, so that a fault can be planted in it
short_run = None  # the path of the --short run's JSON
# A screenshot of a page that drew something: many colours, the heat map more than one.
LEAST_COLOURS = 50
LEAST_HEAT_COLOURS = 3
# What made a run, as vorn-matrix records it (bench/report/provenance.cpp), by the context's key table.
PROVENANCE_KEYS = (CONTEXT.vorn_version, CONTEXT.vorn_commit, CONTEXT.compiler, CONTEXT.build_type, CONTEXT.build_flags,
                   CONTEXT.bound_model, CONTEXT.bound_model_digest, CONTEXT.mca_version, CONTEXT.mca_cpu)
OTHER_MODEL = {CONTEXT.bound_model: "an older model", CONTEXT.bound_model_digest: "0123456789abcdef"}


def load_report_module():
    loader_spec = importlib.util.spec_from_file_location("report", report_script)
    module = importlib.util.module_from_spec(loader_spec)
    loader_spec.loader.exec_module(module)
    return module


def medians(run):
    """Each row's median aggregate, or its repetition where it ran once (as --short runs)."""
    rows = {b["run_name"]: b for b in run["benchmarks"] if b.get("aggregate_name") == "median"}
    for b in run["benchmarks"]:
        if b["run_type"] == "iteration" and b.get("repetitions") == 1:
            rows.setdefault(b["run_name"], b)
    return rows


def bounded_rows(run):
    return {name: b for name, b in medians(run).items() if COUNTERS.core_bound in b}


def write_page(paths, folder, name):
    """The page report.py makes of `paths`, through the module as it stands (faults and all)."""
    path = os.path.join(folder, name)
    with open(path, "w") as f:
        f.write(report.report(paths))
    return path


def folder_in_output(name):
    """A folder of the test's output, for the pages and runs that a case makes."""
    folder = os.path.join(output_dir, name)
    os.makedirs(folder, exist_ok=True)
    return folder


def opened(driver, path):
    driver.get("file://" + os.path.abspath(path))
    return driver


# --- the checks: each returns its problems, [] for none ----------------------------------------------

def console_errors(driver):
    return [f"console: {entry['message']}" for entry in driver.get_log("browser") if entry["level"] == "SEVERE"]


def heat_map_problems(driver, run):
    """One cell per bounded row, each showing that row's efficiency."""
    rows = bounded_rows(run)
    cells = driver.find_elements("css selector", "#heatmap td.cell")
    problems = []
    named = [cell.get_attribute("data-row") for cell in cells]
    if sorted(named) != sorted(rows):
        problems.append(f"{len(cells)} cells for {len(rows)} bounded rows; unmatched: "
                        f"{sorted(set(named) ^ set(rows))[:5]}")
    for cell, name in zip(cells, named):
        shown = cell.text.split()[0]
        if name in rows and abs(float(shown) - rows[name][COUNTERS.efficiency]) > 0.5 * 10 ** -(len(shown.split(".")[1])):
            problems.append(f"{name}'s cell shows {shown}, its efficiency is {rows[name][COUNTERS.efficiency]:.4f}")
    return problems


def drill_problems(driver, run, name):
    """A click on the row's cell opens its drill-down: its name, its core cycles, and its terms with
    their cycles as the JSON has them (or, where the JSON has none, the page says so)."""
    row = bounded_rows(run)[name]
    driver.find_element("css selector", f'#heatmap td.cell[data-row="{name}"]').click()
    drill = driver.find_element("id", "drill")
    problems = []
    if not drill.is_displayed() or drill.find_element("id", "drill-name").text != name:
        return [f"a click on {name}'s cell did not open its drill-down"]
    if f"{row[COUNTERS.core_cycles_per_element]:.4f}" not in drill.text:
        problems.append(f"{name}'s drill-down lacks its core cycles {row[COUNTERS.core_cycles_per_element]:.4f}")
    terms = row.get("bound_terms")
    shown = drill.find_elements("css selector", "tr.term")
    if terms is None:
        if "no per-row terms" not in drill.text:
            problems.append(f"{name}'s JSON has no terms, and its drill-down does not say so")
        return problems
    got = [(tr.get_attribute("data-term"), float(tr.find_element("css selector", "td.cycles").text)) for tr in shown]
    wanted = [(t["term"], t["cycles_per_element"]) for t in terms]
    # Four decimals, or three significant digits for a figure too small for them.
    close = len(got) == len(wanted) and all(
        a == b and abs(shown_cycles - cycles) <= max(5e-5 if cycles >= 1e-3 else 0.0, 5e-3 * cycles)
        for (a, shown_cycles), (b, cycles) in zip(got, wanted))
    if not close:
        problems.append(f"{name}'s drill-down shows terms {got}, its JSON {wanted}")
    return problems


def column_values(driver, key):
    table = driver.find_element("id", "table")
    index = [th.get_attribute("data-key") for th in table.find_elements("css selector", "thead th")].index(key)
    return [tr.find_elements("tag name", "td")[index].get_attribute("data-value")
            for tr in table.find_elements("css selector", "tbody tr") if tr.is_displayed()]


def sort_problems(driver):
    driver.find_element("css selector", '#table th[data-key="eff"]').click()
    values = column_values(driver, "eff")
    numbers = [float(v) for v in values if v != ""]
    problems = [] if numbers == sorted(numbers) else ["sorted by efficiency, the table is out of order"]
    if values[:len(numbers)] != [v for v in values if v != ""]:
        problems.append("rows without an efficiency are not after those with one")
    return problems


def filter_problems(driver, run, cause):
    from selenium.webdriver.support.ui import Select
    Select(driver.find_element("css selector", 'select[data-filter="cause"]')).select_by_value(cause)
    shown = {tr.get_attribute("data-row") for tr in driver.find_elements("css selector", "#table tbody tr")
             if tr.is_displayed()}
    wanted = {name for name, b in medians(run).items() if report.cause_of(b) == cause}
    Select(driver.find_element("css selector", 'select[data-filter="cause"]')).select_by_value("*")
    return [] if shown == wanted else [f"filtered by {cause!r}, the table shows {len(shown)} rows, "
                                       f"the JSON has {len(wanted)} with that cause"]


def provenance_problems(driver, run):
    """Every fact of what made the run, as the JSON context has it, in the page's header."""
    table = driver.find_element("css selector", "#header table.provenance")
    shown = {tr.get_attribute("data-key"): tr.find_element("tag name", "td").text
             for tr in table.find_elements("tag name", "tr")}
    problems = []
    for key in PROVENANCE_KEYS:
        value = run["context"].get(key)
        if key not in shown:
            problems.append(f"the header lacks {key}")
        elif value is None or not shown[key].startswith(value):
            problems.append(f"the header shows {key} as {shown[key]!r}, the run recorded {value!r}")
    return problems


def two_model_problems(driver, runs):
    """A comparison of two bound models: no efficiency column, one line naming both models."""
    text = driver.find_element("id", "shared").text
    headings = [th.text for th in driver.find_elements("css selector", "#table thead th")]
    problems = [f"an efficiency column across bound models: {h}" for h in headings if h.startswith("eff")]
    for run in runs:
        named = f'"{run["context"][CONTEXT.bound_model]}" ({run["context"][CONTEXT.bound_model_digest]})'
        if named not in text:
            problems.append(f"the comparison does not name the bound model {named}")
    if "efficiencies not compared" not in text:
        problems.append("the comparison does not say that it leaves the efficiencies out")
    return problems


def png_pixels(data):
    """(width, height, rows of pixel tuples) of an 8-bit RGB or RGBA PNG, as Chromium writes them."""
    width, height, depth, kind = struct.unpack(">IIBB", data[16:26])
    if depth != 8 or kind not in (2, 6):
        raise ValueError(f"a PNG of depth {depth}, colour type {kind}")
    chunks, at = [], 8
    while at < len(data):
        length, tag = struct.unpack(">I4s", data[at:at + 8])
        if tag == b"IDAT":
            chunks.append(data[at + 8:at + 8 + length])
        at += 12 + length
    raw = zlib.decompress(b"".join(chunks))
    step = 4 if kind == 6 else 3
    stride = width * step
    rows, previous = [], bytearray(stride)
    for y in range(height):
        kind_of_filter = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for x in range(stride):
            left = line[x - step] if x >= step else 0
            up = previous[x]
            corner = previous[x - step] if x >= step else 0
            if kind_of_filter == 1:
                line[x] = (line[x] + left) & 0xFF
            elif kind_of_filter == 2:
                line[x] = (line[x] + up) & 0xFF
            elif kind_of_filter == 3:
                line[x] = (line[x] + (left + up) // 2) & 0xFF
            elif kind_of_filter == 4:
                p = left + up - corner
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - corner)
                line[x] = (line[x] + (left if pa <= pb and pa <= pc else up if pb <= pc else corner)) & 0xFF
        rows.append([tuple(line[x:x + 3]) for x in range(0, stride, step)])
        previous = line
    return width, height, rows


def screenshot_problems(driver, path):
    """The page as drawn is not blank: many colours, and the heat map more than one."""
    driver.execute_script("document.getElementById('drill').classList.remove('open')")
    heat = driver.find_element("css selector", "#heatmap table.heat")
    driver.execute_script("arguments[0].scrollIntoView()", heat)
    driver.save_screenshot(path)
    with open(path, "rb") as f:
        _, _, rows = png_pixels(f.read())
    colours = {pixel for row in rows for pixel in row}
    problems = [] if len(colours) >= LEAST_COLOURS else [f"the screenshot has {len(colours)} colours"]
    box = driver.execute_script("const r = arguments[0].getBoundingClientRect();"
                                "return [r.left, r.top, r.right, r.bottom].map(v => v * devicePixelRatio);", heat)
    left, top, right, bottom = (max(0, int(v)) for v in box)
    region = {pixel for row in rows[top:bottom] for pixel in row[left:right]}
    if len(region) < LEAST_HEAT_COLOURS:
        problems.append(f"the heat map's region has {len(region)} colours")
    return problems


# --- the tests --------------------------------------------------------------------------------------

def two_model_runs(folder):
    """The short run and a copy of it that a different bound model made, with one row fewer."""
    with open(short_run) as f:
        run = json.load(f)
    other = copy.deepcopy(run)
    other["context"].update(OTHER_MODEL)
    dropped = next(iter(medians(run)))
    other["benchmarks"] = [b for b in other["benchmarks"] if b["run_name"] != dropped]
    path = os.path.join(folder, "other-model.json")
    with open(path, "w") as f:
        json.dump(other, f)
    return [run, other], [short_run, path]


class InBrowser(unittest.TestCase):
    """A case with one browser for all its tests, closed after the last."""

    @classmethod
    def setUpClass(cls):
        cls.browser = browser.Browser()
        cls.driver = cls.browser.__enter__()

    @classmethod
    def tearDownClass(cls):
        cls.browser.__exit__(None, None, None)


class OneRun(InBrowser):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        with open(short_run) as f:
            cls.matrix_run = json.load(f)
        cls.page = write_page([short_run], output_dir, "short.html")
        opened(cls.driver, cls.page)

    def test_the_console_has_no_error(self):
        self.assertEqual(console_errors(self.driver), [])

    def test_the_heat_map_has_one_cell_per_bounded_row_with_its_efficiency(self):
        self.assertEqual(heat_map_problems(self.driver, self.matrix_run), [])

    def test_a_click_on_a_cell_shows_the_rows_terms(self):
        rows = bounded_rows(self.matrix_run)
        # The first bounded row, and one below the band where there is one.
        names = [next(iter(rows))] + [n for n, b in rows.items() if b.get("shortfall")][:1]
        for name in names:
            with self.subTest(row=name):
                self.assertEqual(drill_problems(self.driver, self.matrix_run, name), [])

    def test_sorting_by_efficiency_orders_the_table(self):
        self.assertEqual(sort_problems(self.driver), [])

    def test_filtering_by_a_cause_leaves_the_rows_of_that_cause(self):
        causes = {report.cause_of(b) for b in medians(self.matrix_run).values()} - {""}
        if not causes:
            self.skipTest("no row of this run fell below the band")
        for cause in sorted(causes):
            with self.subTest(cause=cause):
                self.assertEqual(filter_problems(self.driver, self.matrix_run, cause), [])

    def test_the_header_carries_what_made_the_run(self):
        self.assertEqual(provenance_problems(self.driver, self.matrix_run), [])
        self.assertIn(self.matrix_run["context"][CONTEXT.processor], self.driver.find_element("id", "header").text)

    def test_the_conclusions_come_before_the_heat_map(self):
        order = self.driver.execute_script(
            "return ['conclusions', 'heatmap', 'charts', 'rows'].map(i => document.getElementById(i).offsetTop)")
        self.assertEqual(order, sorted(order))

    def test_the_page_needs_no_network(self):
        with open(self.page) as f:
            text = f.read()
        for needle in ("src=", "href=", "http://", "https://", "@import", "url("):
            self.assertNotIn(needle, text)

    def test_a_screenshot_is_not_blank(self):
        path = os.path.join(output_dir, "short.png")
        self.assertEqual(screenshot_problems(self.driver, path), [])
        print(f"\nscreenshot: {path}", file=sys.stderr)


class Comparison(InBrowser):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.folder = folder_in_output("comparison")
        cls.runs, paths = two_model_runs(cls.folder)
        cls.page = write_page(paths, output_dir, "comparison.html")
        opened(cls.driver, cls.page)

    def test_two_bound_models_show_no_efficiency_and_are_both_named(self):
        self.assertEqual(two_model_problems(self.driver, self.runs), [])
        self.assertEqual(console_errors(self.driver), [])

    def test_a_click_on_a_shared_row_shows_each_runs_figures_and_no_efficiency(self):
        row = self.driver.find_element("css selector", "#table tbody tr")
        name = row.get_attribute("data-row")
        row.click()
        sections = self.driver.find_elements("css selector", "#drill section.run")
        self.assertEqual([s.find_element("tag name", "h2").text.split(":")[0] for s in sections], ["A", "B"])
        for section, run in zip(sections, self.runs):
            core = medians(run)[name][COUNTERS.core_cycles_per_element]
            self.assertIn(f"{core:.4f}", section.text)
            self.assertNotIn("efficiency", section.text.replace("efficiencies are not compared", ""))

    def test_the_rows_only_one_run_has_are_named(self):
        dropped = next(iter(medians(self.runs[0])))
        self.assertIn(f"only in A (1): {dropped}", self.driver.find_element("id", "alone").text)

    def test_the_shared_rows_carry_each_runs_core_cycles_and_their_ratio(self):
        rows = self.driver.find_elements("css selector", "#table tbody tr")
        self.assertEqual(len(rows), len(medians(self.runs[1])))
        first = medians(self.runs[0])
        for tr in rows[:5]:
            cells = [td.text for td in tr.find_elements("tag name", "td")]
            core = first[cells[0]][COUNTERS.core_cycles_per_element]
            self.assertEqual(cells[1:4], [f"{core:.4f}", f"{core:.4f}", "1.000"])


@contextlib.contextmanager
def planted(name, value):
    """report.py with one of its names replaced for the length of the block."""
    kept = getattr(report, name)
    setattr(report, name, value)
    try:
        yield
    finally:
        setattr(report, name, kept)


class PlantedFaults(InBrowser):
    """Each fault, planted in report.py, fails the check that is for it."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        with open(short_run) as f:
            cls.matrix_run = json.load(f)
        cls.folder = folder_in_output("planted")

    def test_a_cell_taken_from_the_wrong_row(self):
        honest = report.records_of

        def shifted(run):
            records = honest(run)
            effs = [r["eff"] for r in records]
            return [dict(r, eff=effs[i - 1] if r["eff"] is not None and effs[i - 1] is not None else r["eff"])
                    for i, r in enumerate(records)]
        with planted("records_of", shifted):
            opened(self.driver, write_page([short_run], self.folder, "wrong-row.html"))
        self.assertNotEqual(heat_map_problems(self.driver, self.matrix_run), [])

    def test_a_missing_provenance_field(self):
        with planted("PROVENANCE", report.PROVENANCE[:1] + report.PROVENANCE[2:]):
            opened(self.driver, write_page([short_run], self.folder, "no-commit.html"))
        self.assertIn("the header lacks vorn_commit", provenance_problems(self.driver, self.matrix_run))

    def test_two_models_efficiencies_compared(self):
        runs, paths = two_model_runs(self.folder)
        with planted("same_bound_model", lambda runs: True):
            opened(self.driver, write_page(paths, self.folder, "two-models.html"))
        self.assertNotEqual(two_model_problems(self.driver, runs), [])


def make_short_run():
    path = os.path.join(output_dir, "short.json")
    done = subprocess.run([matrix, "--short", f"--benchmark_out={path}", "--benchmark_out_format=json"],
                          capture_output=True, text=True)
    if done.returncode != 0:
        raise SystemExit(f"vorn-matrix --short failed with status {done.returncode}:\n{done.stderr}")
    return path


def main():
    global report_script, matrix, output_dir, report, short_run
    report_script, matrix, output_dir = sys.argv[1:4]
    missing = browser.missing()
    if missing:
        print(f"no browser to open the report in: {missing}")
        return 1 if os.environ.get("CI") == "true" else SKIPPED
    os.makedirs(output_dir, exist_ok=True)
    report = load_report_module()
    short_run = make_short_run()
    suite = unittest.defaultTestLoader.loadTestsFromModule(sys.modules[__name__])
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    print(f"pages, screenshots and the run: {output_dir}")
    return 0 if result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/python3
"""How big tools/report.py's page of a run is and how long headless Chromium takes to open it.

usage: report_benchmark.py RUN.json [RUN.json ...] [--times N] [--keep PAGE] [--screenshot PNG [--row ROW]]

It makes the page of the runs (one run, or a comparison), then opens it N times from a file:// URL
in one headless Chromium (Debian's chromium, chromium-driver and python3-selenium, for
/usr/bin/python3), each time in a fresh tab's navigation, and prints the page's size, the time
from the navigation's start to the end of its load event (the script has run by then) and to the
first paint, the median and the slowest of the N. It fails where the page is 3 MB or more, or the
median load takes 2 s or more. Run it pinned (taskset -c CPU) on a quiet CPU: it is a
measurement, not a test. --screenshot writes the page as the window shows it after the last load,
with ROW's drill-down open and its cell or line in view where --row names one (the README's
picture is made so)."""

import argparse
import os
import statistics
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))  # common/ and report.py, however the script is run
import report  # noqa: E402
from common import browser  # noqa: E402
from common.command import run_tool  # noqa: E402

MOST_BYTES = 3 * 1000 * 1000
MOST_SECONDS = 2.0
# From the navigation's start, in milliseconds: the load event's end and the first paint.
TIMING = """
const n = performance.getEntriesByType('navigation')[0];
const paint = performance.getEntriesByName('first-contentful-paint')[0];
return [n.loadEventEnd, paint ? paint.startTime : null, document.querySelectorAll('#heatmap td.cell').length];
"""


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("runs", nargs="+")
    parser.add_argument("--times", type=int, default=10, help="how many times to open the page (10)")
    parser.add_argument("--keep", metavar="PAGE", help="write the page here rather than to a temporary file")
    parser.add_argument("--screenshot", metavar="PNG", help="the window after the last load, as a PNG")
    parser.add_argument("--row", help="with --screenshot: the row whose drill-down is open")
    args = parser.parse_args()
    missing = browser.missing()
    if missing:
        print(f"no browser: {missing}", file=sys.stderr)
        return 2
    with tempfile.TemporaryDirectory() as tmp:
        page = args.keep or os.path.join(tmp, "report.html")
        started = time.perf_counter()
        text = report.report(args.runs)
        made = time.perf_counter() - started
        with open(page, "w", encoding="utf-8") as f:
            f.write(text)
        size = os.path.getsize(page)
        loads, paints, walls = [], [], []
        with browser.Browser() as driver:
            for _ in range(args.times):
                driver.get("about:blank")
                started = time.perf_counter()
                driver.get("file://" + os.path.abspath(page))
                walls.append(time.perf_counter() - started)
                load, paint, cells = driver.execute_script(TIMING)
                loads.append(load / 1000)
                if paint is not None:
                    paints.append(paint / 1000)
            if args.screenshot:
                if args.row:
                    shown = driver.find_element("css selector", f'[data-row="{args.row}"]')
                    driver.execute_script("arguments[0].scrollIntoView({block: 'center'})", shown)
                    shown.click()
                driver.save_screenshot(args.screenshot)
    print(f"page: {size} bytes ({size / 1e6:.2f} MB), made in {made:.2f} s, {cells} heat map cells")
    for name, values in (("load event end", loads), ("first paint", paints), ("driver.get", walls)):
        if values:
            print(f"{name}: median {statistics.median(values):.3f} s, slowest {max(values):.3f} s over {len(values)}")
    failures = []
    if size >= MOST_BYTES:
        failures.append(f"the page is {size} bytes, {MOST_BYTES} or more")
    if statistics.median(loads) >= MOST_SECONDS:
        failures.append(f"the page takes {statistics.median(loads):.3f} s to load, {MOST_SECONDS} s or more")
    for failure in failures:
        print(f"FAILED: {failure}")
    return 1 if failures else 0


if __name__ == "__main__":
    run_tool(main)

#!/usr/bin/python3
"""One self-contained HTML page for a vorn-matrix run, or for a comparison of runs.

usage: report.py RUN.json [RUN.json ...] -o report.html

RUN.json is vorn-matrix's result file (--benchmark_out=FILE --benchmark_out_format=json). For one
run the page shows its header and provenance, its conclusions, a heat map of every bounded row's
efficiency, per kernel charts of core cycles per element and of speed-up over the working sets,
and a table of every row, sortable and filterable; a click on a cell or a table line opens the
row's drill-down: its bound terms (count x cost = cycles per element), its limit and shortfall,
llvm-mca's figure and each repetition's core cycles with its verdict. For two or more runs it
shows their headers side by side, the rows they share with each run's core cycles per element,
their ratio to the first run's and the U test where both kept their repetitions, efficiencies
only where the runs share one bound model, and the rows that only some runs have.

The page needs no network: its script, style and charts (SVG) are inline. Python's standard
library makes it."""

import argparse
import html
import json
import math
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))  # common/, however the script is run
from common.command import run_tool  # noqa: E402
from common.matrix_runs import CONTEXT, COUNTERS, bound_model_refusal, commit_note, load_run, same_bound_model  # noqa: E402

LETTERS = "ABCDEFGHIJKLMNOPQRSTUVWXYZ"
BAND = (0.90, 1.03)  # bench/results/shortfall.h: a bound explains a row whose efficiency lies here
# What made a run, as vorn-matrix records it in the JSON context (bench/report/provenance.cpp), by
# the keys of bench/results/context_keys.h.
PROVENANCE = ((CONTEXT.vorn_version, "vorn"), (CONTEXT.vorn_commit, "commit"), (CONTEXT.compiler, "compiler"),
              (CONTEXT.build_type, "build type"), (CONTEXT.build_flags, "flags"),
              (CONTEXT.bound_model, "bound model"), (CONTEXT.bound_model_digest, "bound model digest"),
              (CONTEXT.mca_version, "llvm-mca"), (CONTEXT.mca_cpu, "llvm-mca's processor"))
HEADER = ((CONTEXT.processor, "processor"), (CONTEXT.target_level, "level"),
          (CONTEXT.dispatched_variants, "dispatched variants"), (CONTEXT.cpu, "CPU"), (CONTEXT.cache_sizes, "caches"),
          (CONTEXT.working_sets, "working sets"), (CONTEXT.model, "model column"),
          (CONTEXT.timed_loops, "timed loops"), (CONTEXT.date, "date"), (CONTEXT.benchmark_filter, "filter"))
CONCLUSIONS = ((CONTEXT.conclusion_run, "the run"),
               (CONTEXT.conclusion_faster_than_dispatched, "faster than the dispatched variant"),
               (CONTEXT.conclusion_peer_faster_than_vorn, "a peer faster than vorn"),
               (CONTEXT.conclusion_furthest_below_bound, "furthest below the bound"),
               (CONTEXT.ratios_missing, "ratios missing"))
NOT_RECORDED = "not recorded"
# The causes of a shortfall, by the words its text begins with (bench/results/shortfall.cpp).
CAUSES = (("the host:", "the host"), ("the working set:", "the working set"), ("no measured cause", "no measured cause"))
TURNS = " take turns on "
TURNS_CAUSE = "units taking turns"
# The figures a row's drill-down names on their own; any other numeric field is listed beside them.
SHOWN = {"iterations", "real_time", "cpu_time", "repetitions", "threads", "family_index", "per_family_instance_index",
         "repetition_index"}
SIZE_UNITS = {"KiB": 1 << 10, "MiB": 1 << 20, "GiB": 1 << 30}
CHART = dict(width=330, height=190, left=40, right=8, top=16, bottom=30)
TICK_ROOM = 40  # pixels between two working sets' labels on one line
PALETTE = ("#1f77b4", "#d62728", "#2ca02c", "#9467bd", "#ff7f0e", "#8c564b", "#e377c2", "#17becf", "#7f7f7f", "#bcbd22")


def esc(text):
    return html.escape(str(text), quote=True)


def size_bytes(size):
    found = re.match(r"^(\d+)([KMG]iB)$", size)
    return int(found[1]) * SIZE_UNITS[found[2]] if found else 0


def cause_of(row):
    """The short name of why a row below the band falls short, "" for a row without a shortfall."""
    text = row.get("shortfall", "")
    if not text:
        return ""
    for start, name in CAUSES:
        if text.startswith(start):
            return name
    return TURNS_CAUSE if TURNS in text.split(":")[0] else text.split(":")[0]


def verdict(repetition):
    """What the judge made of one repetition."""
    marks = [word for key, word in ((COUNTERS.shared, "shared"), (COUNTERS.above_bound, "above its bound"))
             if repetition.get(key)]
    return ("unstable" if repetition.get(COUNTERS.unstable) else "stable") + "".join(f", {m}" for m in marks)


def split_name(name):
    parts = name.split("/")
    kernel, target, size = (parts + ["", "", ""])[:3]
    return kernel, target, size, "/".join(parts[3:])


def terms_limit(terms):
    """The limit that the terms say sets the bound: what a median whose repetitions named different
    limits carries instead of a label (Google Benchmark drops it)."""
    return next((t["limit"] for t in terms or () if t.get("sets_bound")), "")


def row_record(name, median, repetitions):
    """What the page knows of one row: its figures, its terms and its repetitions."""
    kernel, target, size, rest = split_name(name)
    shown = {COUNTERS.core_cycles_per_element, COUNTERS.core_bound, COUNTERS.efficiency, COUNTERS.speedup,
             "model", "measured_over_model"}
    extra = {key: value for key, value in median.items()
             if isinstance(value, (int, float)) and not isinstance(value, bool) and key not in shown | SHOWN}
    return {
        "name": name, "kernel": kernel, "target": target + (f"/{rest}" if rest else ""), "size": size,
        "core": median.get(COUNTERS.core_cycles_per_element), "bound": median.get(COUNTERS.core_bound),
        "eff": median.get(COUNTERS.efficiency), "limit": median.get("label") or terms_limit(median.get("bound_terms")),
        "shortfall": median.get("shortfall", ""),
        "cause": cause_of(median), "speedup": median.get(COUNTERS.speedup), "model": median.get("model"),
        "over_model": median.get("measured_over_model"), "model_note": median.get("model_note", ""),
        "terms": median.get("bound_terms"),
        "reps": [{"core": r.get(COUNTERS.core_cycles_per_element), "verdict": verdict(r)} for r in repetitions],
        "extra": {key: round(value, 6) for key, value in sorted(extra.items())},
    }


def efficiency_text(eff):
    """Two decimals, or as many more as it takes for the text to stand on the side of a band's edge
    that the value does: 0.8957 is "0.896", not "0.90"."""
    for digits in (2, 3, 4):
        text = f"{eff:.{digits}f}"
        shown = float(text)
        if (shown < BAND[0]) == (eff < BAND[0]) and (shown > BAND[1]) == (eff > BAND[1]):
            return text
    return f"{eff:.6f}"


def bounded(record):
    return record["bound"] is not None and record["eff"] is not None


def ordered(values, key=None):
    """The distinct values in the order first seen, or sorted by `key`."""
    seen = list(dict.fromkeys(values))
    return sorted(seen, key=key) if key else seen


def records_of(run):
    return [row_record(name, median, run.repetitions.get(name, [])) for name, median in run.medians.items()]


# --- colours ---------------------------------------------------------------------------------------

SCALE = ((0.0, (165, 0, 38)), (0.5, (244, 109, 67)), (0.8, (254, 224, 139)), (0.9, (217, 239, 139)),
         (1.0, (26, 152, 80)))
ABOVE = (94, 60, 153)  # above the band: a bound that a measurement beats is wrong


def colour(eff):
    if eff > BAND[1]:
        rgb = ABOVE
    else:
        e = max(0.0, min(1.0, eff))
        for (x0, c0), (x1, c1) in zip(SCALE, SCALE[1:]):
            if e <= x1:
                t = (e - x0) / (x1 - x0)
                rgb = tuple(round(a + (b - a) * t) for a, b in zip(c0, c1))
                break
    ink = "#000" if 0.299 * rgb[0] + 0.587 * rgb[1] + 0.114 * rgb[2] > 140 else "#fff"
    return "#%02x%02x%02x" % rgb, ink


def scale_legend():
    stops = [0.2, 0.4, 0.6, 0.8, 0.9, 0.95, 1.0]
    cells = "".join(f'<span class="key" style="background:{colour(e)[0]};color:{colour(e)[1]}">{e:.2f}</span>' for e in stops)
    above_bg, above_ink = colour(BAND[1] + 0.01)
    return (f'<div class="legend">efficiency (bound / measured core cycles): {cells}'
            f'<span class="key" style="background:{above_bg};color:{above_ink}">&gt; {BAND[1]:.2f}: bound beaten</span>'
            f' &nbsp; band {BAND[0]:.2f}&ndash;{BAND[1]:.2f}; below it the cell names the cause</div>')


# --- one run ----------------------------------------------------------------------------------------

def facts_table(pairs, css=""):
    rows = "".join(f'<tr data-key="{esc(key)}"><th>{esc(label)}</th><td class="{"missing" if value is None else ""}">'
                   f'{esc(NOT_RECORDED if value is None else value)}</td></tr>' for key, label, value in pairs)
    return f'<table class="facts {css}">{rows}</table>'


def shown_fact(run, key):
    """The context's value of `key` as the header shows it, None where the run does not record it."""
    if key == CONTEXT.benchmark_filter and run.filter is not None and run.full:
        return "all rows"
    if key == CONTEXT.vorn_commit and run.context.get(key) == "unknown":
        return "unknown (not built in a git tree)"
    return run.context.get(key)


def provenance_pairs(run):
    return [(key, label, shown_fact(run, key)) for key, label in PROVENANCE]


def header_section(run, records):
    unstable = sum(1 for r in records for rep in r["reps"] if rep["verdict"].startswith("unstable"))
    shared = sum(1 for r in records for rep in r["reps"] if "shared" in rep["verdict"])
    total = sum(len(r["reps"]) for r in records)
    counts = (f"{unstable} of {total} repetitions unstable, {shared} on a shared CPU" if total
              else "the file keeps only medians: no repetition to count")
    pairs = [(key, label, shown_fact(run, key)) for key, label in HEADER]
    pairs.append(("repetitions", "repetitions", counts))
    return ('<section id="header"><h2>Run</h2><div class="columns">' + facts_table(pairs) +
            '<div><h3>What made it</h3>' + facts_table(provenance_pairs(run), "provenance") + '</div></div></section>')


def conclusions_section(context):
    items = [(label, context[key]) for key, label in CONCLUSIONS if context.get(key)]
    if not items:
        return '<section id="conclusions"><h2>Conclusions</h2><p>This run records no conclusions.</p></section>'
    at = context.get(CONTEXT.conclusions_working_set)
    lis = "".join(f"<li><b>{esc(label)}:</b> {esc(text)}</li>" for label, text in items)
    return (f'<section id="conclusions"><h2>Conclusions{f" (at {esc(at)})" if at else ""}</h2><ul>{lis}</ul></section>')


def heat_map(records):
    cells = [r for r in records if bounded(r)]
    if not cells:
        return '<section id="heatmap"><h2>Efficiency</h2><p>No row of this run has a bound.</p></section>'
    sizes = ordered((r["size"] for r in cells), key=size_bytes)
    lines = ordered((r["kernel"], r["target"]) for r in cells)
    at = {(r["kernel"], r["target"], r["size"]): r for r in cells}
    head = "".join(f"<th>{esc(s)}</th>" for s in sizes)
    body = []
    for kernel, target in lines:
        tds = []
        for size in sizes:
            r = at.get((kernel, target, size))
            if not r:
                tds.append('<td class="none"></td>')
                continue
            bg, ink = colour(r["eff"])
            cause = f'<span class="cause">{esc(r["cause"])}</span>' if r["cause"] else ""
            tds.append(f'<td class="cell" data-row="{esc(r["name"])}" data-eff="{r["eff"]:.4f}" '
                       f'style="background:{bg};color:{ink}" title="{esc(r["name"])}">{efficiency_text(r["eff"])}{cause}</td>')
        body.append(f'<tr><th class="line">{esc(kernel)} <span class="target">{esc(target)}</span></th>{"".join(tds)}</tr>')
    return ('<section id="heatmap"><h2>Efficiency of every bounded row</h2>' + scale_legend() +
            f'<table class="heat"><thead><tr><th></th>{head}</tr></thead><tbody>{"".join(body)}</tbody></table>'
            '<p class="hint">Click a cell for the row\'s terms.</p></section>')


def cache_marks(context):
    """(name, bytes) of each cache the run names: "L1d 48 KiB, L2 1 MiB, L3 32 MiB"."""
    return [(name, int(number) * SIZE_UNITS[unit + "iB"])
            for name, number, unit in re.findall(r"(L\w+) (\d+) ([KMG])i?B", context.get(CONTEXT.cache_sizes, ""))]


def chart(title, series, sizes, caches, log_y):
    """An SVG line chart over the working sets (a log axis of bytes): `series` is [(label, colour,
    dashed, {size: value})]."""
    c = CHART
    w, h = c["width"], c["height"]
    values = [v for _, _, _, points in series for v in points.values() if v and v > 0]
    if not values or not sizes:
        return ""
    xs = [math.log2(size_bytes(s)) for s in sizes]
    lo_x, hi_x = min(xs) - 0.5, max(xs) + 0.5
    lo_y, hi_y = min(values), max(values)
    if log_y:
        lo_y, hi_y = math.log10(lo_y) - 0.05, math.log10(hi_y) + 0.05
    else:
        lo_y, hi_y = 0.0, hi_y * 1.08
    if hi_y <= lo_y:
        hi_y = lo_y + 1

    def px(x):
        return c["left"] + (x - lo_x) / (hi_x - lo_x) * (w - c["left"] - c["right"])

    def py(v):
        y = math.log10(v) if log_y else v
        return h - c["bottom"] - (y - lo_y) / (hi_y - lo_y) * (h - c["top"] - c["bottom"])

    parts = [f'<svg class="chart" width="{w}" height="{h}" viewBox="0 0 {w} {h}" role="img" aria-label="{esc(title)}">',
             f'<text x="{c["left"]}" y="10" class="title">{esc(title)}</text>',
             f'<rect x="{c["left"]}" y="{c["top"]}" width="{w - c["left"] - c["right"]}" height="{h - c["top"] - c["bottom"]}" class="plot"/>']
    for name, bytes_ in caches:
        x = math.log2(bytes_)
        if lo_x < x < hi_x:
            parts.append(f'<line x1="{px(x):.1f}" x2="{px(x):.1f}" y1="{c["top"]}" y2="{h - c["bottom"]}" class="cache"/>'
                         f'<text x="{px(x) + 2:.1f}" y="{c["top"] + 10}" class="cachename">{esc(name)}</text>')
    previous, lowered = None, False
    for s, x in zip(sizes, xs):
        # A label close to the one before it goes a line lower.
        lowered = previous is not None and px(x) - previous < TICK_ROOM and not lowered
        previous = px(x)
        y = h - c["bottom"] + (24 if lowered else 13)
        parts.append(f'<text x="{px(x):.1f}" y="{y}" class="tick" text-anchor="middle">{esc(s)}</text>')
    ticks = axis_ticks(lo_y, hi_y, log_y)
    for t in ticks:
        parts.append(f'<line x1="{c["left"] - 3}" x2="{w - c["right"]}" y1="{py(t):.1f}" y2="{py(t):.1f}" class="grid"/>'
                     f'<text x="{c["left"] - 5}" y="{py(t) + 3:.1f}" class="tick" text-anchor="end">{t:g}</text>')
    for label, stroke, dashed, points in series:
        coords = [(px(math.log2(size_bytes(s))), py(points[s])) for s in sizes if points.get(s) and points[s] > 0]
        if not coords:
            continue
        path = " ".join(f"{x:.1f},{y:.1f}" for x, y in coords)
        dash = ' stroke-dasharray="4 3"' if dashed else ""
        parts.append(f'<polyline points="{path}" stroke="{stroke}" fill="none" stroke-width="1.6"{dash}>'
                     f'<title>{esc(label)}</title></polyline>')
        if not dashed:
            parts.extend(f'<circle cx="{x:.1f}" cy="{y:.1f}" r="2.2" fill="{stroke}"/>' for x, y in coords)
    parts.append("</svg>")
    return "".join(parts)


def axis_ticks(lo, hi, log_y):
    if log_y:
        ticks = []
        for exponent in range(math.floor(lo), math.ceil(hi) + 1):
            for m in (1, 2, 5):
                v = m * 10 ** exponent
                if lo <= math.log10(v) <= hi:
                    ticks.append(v)
        return ticks
    step = 10 ** math.floor(math.log10(hi / 4)) if hi > 0 else 1
    step *= 2 if hi / step > 8 else 1
    return [i * step for i in range(0, int(hi / step) + 1)]


def charts_section(run, records):
    caches = cache_marks(run.context)
    sizes_all = ordered((r["size"] for r in records if size_bytes(r["size"])), key=size_bytes)
    blocks = []
    for kernel in ordered(r["kernel"] for r in records):
        rows = [r for r in records if r["kernel"] == kernel and size_bytes(r["size"])]
        targets = ordered(r["target"] for r in rows)
        sizes = [s for s in sizes_all if any(r["size"] == s for r in rows)]
        colours = {t: PALETTE[i % len(PALETTE)] for i, t in enumerate(targets)}
        cycles, bounds, speedups = [], [], []
        for t in targets:
            mine = {r["size"]: r for r in rows if r["target"] == t}
            cycles.append((f"{t}: measured", colours[t], False, {s: r["core"] for s, r in mine.items()}))
            if any(r["bound"] for r in mine.values()):
                bounds.append((f"{t}: bound", colours[t], True, {s: r["bound"] for s, r in mine.items()}))
            if any(r["speedup"] for r in mine.values()):
                speedups.append((t, colours[t], False, {s: r["speedup"] for s, r in mine.items()}))
        key = "".join(f'<span class="swatch" style="border-color:{colours[t]}">{esc(t)}</span>' for t in targets)
        blocks.append(f'<div class="kernel"><h3>{esc(kernel)}</h3><div class="swatches">{key}</div>' +
                      '<div class="pair">' + chart("core cycles per element (log)", cycles + bounds, sizes, caches, True) +
                      (chart("speed-up over the row's partner", speedups, sizes, caches, False) if speedups else "") +
                      "</div></div>")
    return ('<section id="charts"><h2>Per kernel, over the working sets</h2>'
            '<p class="hint">Solid: measured median core cycles per element; dashed, the same colour: the bound. '
            'Working sets on a log scale of bytes; dotted vertical lines: the caches '
            f'({esc(run.context.get(CONTEXT.cache_sizes, NOT_RECORDED))}).</p>'
            f'<div class="kernels">{"".join(blocks)}</div></section>')


def number(value, digits=4):
    return "" if value is None else f"{value:.{digits}f}"


TABLE_COLUMNS = (("kernel", "kernel", False), ("target", "target", False), ("size", "size", True),
                 ("core", "core/el", True), ("bound", "bound", True), ("eff", "eff", True), ("limit", "limit", False),
                 ("cause", "cause", False), ("speedup", "speedup", True), ("model", "mca", True),
                 ("over_model", "x mca", True), ("unstable", "unstable", True))


def table_section(records):
    def cell(r, key):
        if key == "size":
            return size_bytes(r["size"]), r["size"]
        if key == "unstable":
            count = sum(1 for rep in r["reps"] if rep["verdict"].startswith("unstable"))
            return count, f"{count}/{len(r['reps'])}" if r["reps"] else ""
        value = r[key]
        if key == "eff" and value is not None:
            return value, efficiency_text(value)
        if isinstance(value, float):
            return value, number(value, 2 if key in ("speedup", "over_model") else 4)
        return value or "", value or ""

    filters = []
    for key in ("kernel", "target", "size", "cause"):
        values = ordered((r[key] for r in records), key=size_bytes if key == "size" else None)
        options = "".join(f'<option value="{esc(v)}">{esc(v or "(none)")}</option>' for v in values)
        filters.append(f'<label>{key} <select data-filter="{key}"><option value="*">all</option>{options}</select></label>')
    head = "".join(f'<th data-key="{key}" data-numeric="{int(numeric)}">{esc(label)}</th>'
                   for key, label, numeric in TABLE_COLUMNS)
    body = []
    for r in records:
        tds = []
        for key, _, _ in TABLE_COLUMNS:
            value, text = cell(r, key)
            tds.append(f'<td data-value="{esc(value)}">{esc(text)}</td>')
        data = " ".join(f'data-{key}="{esc(r[key])}"' for key in ("kernel", "target", "size", "cause"))
        body.append(f'<tr data-row="{esc(r["name"])}" {data}>{"".join(tds)}</tr>')
    return ('<section id="rows"><h2>Every row</h2><div class="filters">' + "".join(filters) +
            '<span id="shown"></span></div><table id="table" class="rows"><thead><tr>' + head +
            f'</tr></thead><tbody>{"".join(body)}</tbody></table>'
            '<p class="hint">Click a heading to sort, a line for the row\'s drill-down.</p></section>')


def one_run_body(run):
    records = records_of(run)
    data = {r["name"]: r for r in records}
    body = (header_section(run, records) + conclusions_section(run.context) + heat_map(records) +
            charts_section(run, records) + table_section(records))
    return body, data


# --- several runs ----------------------------------------------------------------------------------

EXACT_U_MOST = 8


def mann_whitney_p(a, b):
    """The two-sided p-value of the Mann-Whitney U test, as scipy's default (and so compare_runs.py)
    gives it: exact where either side has at most 8 and no value ties, else the normal
    approximation with the tie and continuity corrections."""
    n1, n2 = len(a), len(b)
    pooled = sorted(a + b)
    ranks = {}
    i = 0
    while i < len(pooled):
        j = i
        while j < len(pooled) and pooled[j] == pooled[i]:
            j += 1
        ranks[pooled[i]] = (i + j + 1) / 2
        i = j
    u1 = sum(ranks[x] for x in a) - n1 * (n1 + 1) / 2
    u = max(u1, n1 * n2 - u1)
    ties = len(ranks) < len(pooled)
    if (n1 <= EXACT_U_MOST or n2 <= EXACT_U_MOST) and not ties:
        # counts[k]: orderings of the two samples whose U is k
        counts = exact_u_counts(n1, n2)
        total = sum(counts)
        p = 2 * sum(counts[int(round(u)):]) / total
        return min(1.0, p)
    tie_term = sum(t ** 3 - t for t in (pooled.count(v) for v in ranks))
    n = n1 + n2
    sigma = math.sqrt(n1 * n2 / 12 * ((n + 1) - tie_term / (n * (n - 1))))
    if sigma == 0:
        return 1.0
    z = (u - n1 * n2 / 2 - 0.5) / sigma
    return min(1.0, math.erfc(z / math.sqrt(2)))


def exact_u_counts(n1, n2):
    """How many arrangements of n1 and n2 distinct values give each U, 0 to n1 * n2."""
    table = {(0, m): [1] for m in range(n2 + 1)}
    for k in range(1, n1 + 1):
        table[(k, 0)] = [1]
        for m in range(1, n2 + 1):
            # the largest value is from the first sample (adding m to U) or from the second
            with_first = [0] * m + table[(k - 1, m)]
            without = table[(k, m - 1)]
            size = max(len(with_first), len(without))
            table[(k, m)] = [(with_first[i] if i < len(with_first) else 0) + (without[i] if i < len(without) else 0)
                             for i in range(size)]
    return table[(n1, n2)]


BOUND_FIELDS = ("bound", "eff", "terms", "shortfall", "cause")


def comparison_record(record, run, efficiencies):
    """A run's record of a shared row for the comparison's drill-down: without its bound, efficiency
    and what follows from them where the runs' bound models differ."""
    record = dict(record, run=run)
    if not efficiencies:
        record.update({key: None for key in BOUND_FIELDS}, no_bounds=True)
        record["extra"] = {key: value for key, value in record["extra"].items() if "bound" not in key and
                           "efficiency" not in key}
    return record


def comparison_body(runs):
    letters = LETTERS[:len(runs)]
    records = [{r["name"]: r for r in records_of(run)} for run in runs]
    keys = [key for key, _ in HEADER] + [key for key, _ in PROVENANCE]
    labels = dict(HEADER + PROVENANCE)
    head = "".join(f"<th>{letter}: {esc(os.path.basename(run.path))}</th>" for letter, run in zip(letters, runs))
    lines = []
    for key in keys:
        values = [shown_fact(run, key) for run in runs]
        differ = ' class="differ"' if len(set(values)) > 1 else ""
        tds = "".join(f'<td class="{"missing" if v is None else ""}">{esc(NOT_RECORDED if v is None else v)}</td>'
                      for v in values)
        lines.append(f'<tr data-key="{key}"{differ}><th>{esc(labels[key])}</th>{tds}</tr>')
    headers = f'<section id="header"><h2>Runs</h2><table class="facts side"><thead><tr><th></th>{head}</tr></thead><tbody>{"".join(lines)}</tbody></table></section>'
    notes = [text for text in (commit_note(letters, runs), bound_model_refusal(letters, runs)) if text]
    efficiencies = same_bound_model(runs)
    shared = [name for name in records[0] if all(name in other for other in records[1:])]
    columns = [f"core/el {l}" for l in letters] + [f"{l}/A" for l in letters[1:]] + [f"p (U) {l}" for l in letters[1:]]
    columns += [f"eff {l}" for l in letters] if efficiencies else []
    head = "".join(f'<th data-key="{i}" data-numeric="{int(i > 0)}">{esc(c)}</th>' for i, c in enumerate(["row"] + columns))
    body = []
    for name in shared:
        rows = [r[name] for r in records]
        cells = [(name, name)] + [(r["core"], number(r["core"])) for r in rows]
        for r in rows[1:]:
            change = r["core"] / rows[0]["core"] if r["core"] and rows[0]["core"] else None
            cells.append((change, number(change, 3)))
        for r in rows[1:]:
            a = [rep["core"] for rep in rows[0]["reps"] if rep["core"] is not None]
            b = [rep["core"] for rep in r["reps"] if rep["core"] is not None]
            p = mann_whitney_p(a, b) if len(a) >= 2 and len(b) >= 2 else None
            cells.append((p, number(p, 3) if p is not None else "-"))
        if efficiencies:
            cells += [(r["eff"], efficiency_text(r["eff"]) if r["eff"] is not None else "") for r in rows]
        tds = "".join(f'<td data-value="{esc("" if v is None else v)}">{esc(t)}</td>' for v, t in cells)
        body.append(f'<tr data-row="{esc(name)}">{tds}</tr>')
    alone = []
    for letter, mine in zip(letters, records):
        names = [n for n in mine if n not in shared]
        if names:
            alone.append(f"<li><b>only in {letter}</b> ({len(names)}): {esc(', '.join(names))}</li>")
    note_html = "".join(f'<p class="note">{esc(n)}</p>' for n in notes)
    table = (f'<section id="shared"><h2>Shared rows ({len(shared)})</h2>{note_html}'
             f'<p class="hint">X/A: run X\'s median core cycles per element over run A\'s; p (U): the Mann-Whitney U '
             f'test over the repetitions\' core cycles, "-" where either run kept fewer than two. Click a heading to '
             f'sort, a line for each run\'s drill-down of the row.</p>'
             f'<table id="table" class="rows"><thead><tr>{head}</tr></thead><tbody>{"".join(body)}</tbody></table></section>')
    only = (f'<section id="alone"><h2>Rows that only some runs have</h2><ul>{"".join(alone)}</ul></section>'
            if alone else '<section id="alone"><h2>Rows that only some runs have</h2><p>None: every run has every row.</p></section>')
    data = {name: [comparison_record(r[name], f"{letter}: {os.path.basename(run.path)}", efficiencies)
                   for letter, run, r in zip(letters, runs, records)] for name in shared}
    return headers + table + only, data


# --- the page ---------------------------------------------------------------------------------------

STYLE = """
body{font:13px/1.4 system-ui,sans-serif;margin:0 1.5em 2em;color:#111;background:#fff}
h1{font-size:20px;margin:.6em 0 .2em}h2{font-size:16px;margin:1.2em 0 .4em;border-bottom:1px solid #ccc}
h3{font-size:13px;margin:.4em 0}
.columns{display:flex;gap:2em;flex-wrap:wrap}.facts th{text-align:left;padding-right:1em;color:#444;font-weight:600}
.facts td,.facts th{vertical-align:top;padding:1px 6px}.missing{color:#b00;font-style:italic}.differ th{color:#b00}
.side td{max-width:30em}
#conclusions ul{margin:0;padding-left:1.2em}
.heat{border-collapse:separate;border-spacing:2px}.heat th{font-weight:600;padding:0 6px}.heat thead th{position:sticky;top:0;background:#fff;z-index:1}.heat th.line{text-align:right}
.heat td{width:74px;height:30px;text-align:center;cursor:pointer;font-variant-numeric:tabular-nums;font-size:12px;border-radius:3px}
.heat td.none{background:#f4f4f4;cursor:default}.heat td.cell:hover,.heat td.picked{outline:2px solid #000}
.cause{display:block;font-size:9px;line-height:1}.target{color:#555;font-weight:400}
.legend{margin:.3em 0}.key{display:inline-block;padding:1px 6px;margin:0 1px;font-size:11px}
.kernels{display:flex;flex-wrap:wrap;gap:1em}.pair{display:flex;gap:6px}.kernel{border:1px solid #ddd;padding:4px;border-radius:4px}
.swatch{border-left:10px solid;padding:0 6px 0 3px;margin-right:4px;font-size:11px}
svg.chart{display:block}svg .plot{fill:#fafafa;stroke:#bbb}svg .grid{stroke:#e4e4e4}svg .cache{stroke:#777;stroke-dasharray:2 2}
svg text{font:10px system-ui,sans-serif;fill:#333}svg .title{font-weight:600}svg .cachename{fill:#555}
.rows{border-collapse:collapse;font-variant-numeric:tabular-nums}.rows th{cursor:pointer;background:#eee;padding:2px 6px;position:sticky;top:0}
.rows td{padding:1px 6px;border-bottom:1px solid #eee}.rows tbody tr:hover{background:#eef}.rows tbody tr{cursor:pointer}
.rows th.asc:after{content:" \\25B2"}.rows th.desc:after{content:" \\25BC"}
.filters{margin:.3em 0}.filters label{margin-right:1em}.hint{color:#555;font-size:12px}.note{color:#b00;font-weight:600}
#drill{position:fixed;right:0;top:0;bottom:0;width:min(620px,48vw);overflow:auto;background:#fff;border-left:2px solid #444;
padding:0 1em 1em;box-shadow:-4px 0 12px #0003;display:none}#drill.open{display:block}
#drill table{border-collapse:collapse}#drill td,#drill th{padding:1px 6px;border-bottom:1px solid #eee;text-align:left}
#drill td.n{text-align:right;font-variant-numeric:tabular-nums}#drill .terms td{white-space:nowrap}#drill tr.sets{font-weight:700}
#drill button{float:right;margin-top:.8em}
"""

SCRIPT = r"""
(function(){
const data = JSON.parse(document.getElementById('rows-data').textContent);
const drill = document.getElementById('drill');
function esc(s){return String(s).replace(/[&<>"]/g, c => ({'&':'&amp;','<':'&lt;','>':'&gt;','"':'&quot;'}[c]));}
function num(v, d){
  if (v === null || v === undefined) return '-';
  const x = Number(v);
  // A small figure keeps three significant digits rather than showing as zero.
  return x !== 0 && Math.abs(x) < Math.pow(10, -d + 1) ? x.toPrecision(3) : x.toFixed(d);
}
function termsTable(terms){
  if (!terms) return '<p class="noterms">This run has no per-row terms: its vorn-matrix did not write them.</p>';
  let rows = terms.map(t => '<tr class="term' + (t.sets_bound ? ' sets' : '') + '" data-term="' + esc(t.term) + '"><td>' +
    esc(t.term) + '</td><td>' + esc(t.limit) + '</td><td class="n">' + num(t.count_per_element, 4) +
    '</td><td>&times;</td><td class="n">' + num(t.cost_per_operation, 4) + '</td><td>=</td><td class="n cycles">' +
    num(t.cycles_per_element, 4) + '</td><td>' + (t.sets_bound ? 'sets it' : '') + '</td></tr>').join('');
  const sums = {};
  terms.forEach(t => { sums[t.limit] = (sums[t.limit] || 0) + t.cycles_per_element; });
  const totals = Object.keys(sums).map(l => esc(l) + ' ' + num(sums[l], 4)).join(', ');
  return '<table class="terms"><tr><th>term</th><th>limit</th><th>count/el</th><th></th><th>cost/op</th><th></th>' +
    '<th>cycles/el</th><th></th></tr>' + rows + '</table><p class="hint">Each limit\'s parts add up: ' + totals +
    '; the largest is the bound. Costs in core cycles per operation (bandwidth: per byte).</p>';
}
function repetitions(r){
  if (!r.reps.length) return '<h3>Repetitions</h3><p>The file keeps only the medians.</p>';
  return '<h3>Repetitions</h3><table class="reps"><tr><th>#</th><th>core cycles/el</th><th>verdict</th></tr>' + r.reps.map((p, i) =>
    '<tr><td class="n">' + i + '</td><td class="n">' + num(p.core, 4) + '</td><td>' + esc(p.verdict) + '</td></tr>').join('') + '</table>';
}
function render(r){
  let h = '<p>core cycles per element <b>' + num(r.core, 4) + '</b>; bound <b>' + num(r.bound, 4) + '</b>; efficiency <b>' +
       num(r.eff, 4) + '</b>; limit <b>' + esc(r.limit || '-') + '</b>' + (r.speedup ? '; speed-up ' + num(r.speedup, 2) : '') + '</p>';
  if (r.no_bounds) { return '<p>core cycles per element <b>' + num(r.core, 4) + '</b>; bounds and efficiencies are not ' +
    'compared across bound models: each run\'s own page shows its own.</p>' + repetitions(r); }
  if (r.bound !== null && r.bound !== undefined) { h += '<h3>Bound terms</h3>' + termsTable(r.terms); }
  else { h += '<p>This row has no bound: ' + esc(r.limit || 'none') + '.</p>'; }
  h += '<h3>Shortfall</h3><p class="shortfall">' + (r.shortfall ? esc(r.shortfall) : 'none: the row is not below the band') + '</p>';
  h += '<h3>llvm-mca</h3><p>' + (r.model ? num(r.model, 4) + ' core cycles per element; measured over it ' + num(r.over_model, 2) +
       (r.model_note ? '; ' + esc(r.model_note) : '; its note is printed in the console summary') : 'no figure for this row') + '</p>';
  h += repetitions(r);
  const extra = Object.keys(r.extra);
  if (extra.length) {
    h += '<h3>Other figures (median)</h3><table class="extra">' + extra.map(k => '<tr><td>' + esc(k) +
      '</td><td class="n">' + esc(r.extra[k]) + '</td></tr>').join('') + '</table>';
  }
  h += '<h3>Hot loop</h3><p>Its instructions and their classes: <code>python3 tools/loop_counts.py build/libvorn.a</code> ' +
       '(the counts with the instructions behind each) or <code>python3 tools/hot_loops.py build/libvorn.a</code>, in the build ' +
       'that made this run; the entry form is <code>vorn::' + esc(r.target) + '::' + esc(r.kernel) + '</code>.</p>';
  return h;
}
function show(name){
  const entry = data[name];
  if (!entry) return;
  document.querySelectorAll('.picked').forEach(e => e.classList.remove('picked'));
  document.querySelectorAll('[data-row="' + CSS.escape(name) + '"]').forEach(e => e.classList.add('picked'));
  let h = '<button id="close">close</button><h2 id="drill-name">' + esc(name) + '</h2>';
  // A comparison's row: each run's drill-down, under the run's letter and file.
  h += Array.isArray(entry) ? entry.map(r => '<section class="run"><h2>' + esc(r.run) + '</h2>' + render(r) + '</section>').join('')
                            : render(entry);
  drill.innerHTML = h;
  drill.classList.add('open');
  document.getElementById('close').onclick = () => drill.classList.remove('open');
}
document.querySelectorAll('[data-row]').forEach(e => e.addEventListener('click', () => show(e.dataset.row)));
const table = document.getElementById('table');
if (table) {
  const body = table.tBodies[0];
  table.querySelectorAll('th').forEach((th, column) => th.addEventListener('click', () => {
    const numeric = th.dataset.numeric === '1';
    const down = th.classList.contains('asc');
    table.querySelectorAll('th').forEach(o => o.classList.remove('asc', 'desc'));
    th.classList.add(down ? 'desc' : 'asc');
    const key = tr => { const v = tr.cells[column].dataset.value; return numeric ? (v === '' ? NaN : parseFloat(v)) : v; };
    const rows = Array.from(body.rows);
    rows.sort((a, b) => {
      const x = key(a), y = key(b);
      if (numeric) { if (isNaN(x)) return isNaN(y) ? 0 : 1; if (isNaN(y)) return -1; return down ? y - x : x - y; }
      return down ? String(y).localeCompare(String(x)) : String(x).localeCompare(String(y));
    });
    rows.forEach(r => body.appendChild(r));
  }));
  const selects = document.querySelectorAll('select[data-filter]');
  const shown = document.getElementById('shown');
  function filter(){
    let count = 0;
    Array.from(body.rows).forEach(tr => {
      const keep = Array.from(selects).every(s => s.value === '*' || tr.dataset[s.dataset.filter] === s.value);
      tr.style.display = keep ? '' : 'none';
      count += keep ? 1 : 0;
    });
    if (shown) shown.textContent = count + ' of ' + body.rows.length + ' rows';
  }
  selects.forEach(s => s.addEventListener('change', filter));
  filter();
}
})();
"""


def page(title, body, data):
    # "</" cannot end the data's script element early: JSON escapes it.
    payload = json.dumps(data, separators=(",", ":")).replace("</", "<\\/")
    return (f'<!DOCTYPE html><html lang="en"><head><meta charset="utf-8"><title>{esc(title)}</title>'
            f'<style>{STYLE}</style></head><body><h1>{esc(title)}</h1>{body}<aside id="drill"></aside>'
            f'<script type="application/json" id="rows-data">{payload}</script><script>{SCRIPT}</script></body></html>\n')


def report(paths):
    runs = [load_run(path) for path in paths]
    if len(runs) == 1:
        body, data = one_run_body(runs[0])
        title = f"vorn-matrix on {runs[0].processor}: {os.path.basename(paths[0])}"
    else:
        body, data = comparison_body(runs)
        title = "vorn-matrix: " + " vs ".join(os.path.basename(p) for p in paths)
    return page(title, body, data)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("runs", nargs="+", help="vorn-matrix JSON files; with more than one, the first is the one the others are held against")
    parser.add_argument("-o", "--output", required=True, help="the HTML file to write")
    args = parser.parse_args()
    text = report(args.runs)
    temporary = args.output + ".tmp"
    with open(temporary, "w", encoding="utf-8") as f:
        f.write(text)
    os.replace(temporary, args.output)
    return 0


if __name__ == "__main__":
    run_tool(main)

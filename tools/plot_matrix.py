#!/usr/bin/python3
"""Turns vorn-matrix's JSON (--benchmark_out=FILE --benchmark_out_format=json) into a PNG:
one row of panels per kernel family, cycles per element against the working set with the cache
sizes marked, one line per target next to the scalar loop it is compared with, each target's
bound dashed in its colour. Every target and peer has the same colour and marker in every
picture. With the rows of a --threads run, scaling panels follow: all threads' bytes per cycle
against the thread count at the largest working set."""

import argparse
import json
import math
import os
import re
import signal
import statistics
import subprocess
import sys
import tempfile
import zlib
from dataclasses import dataclass

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))  # sources.py, however the script is run
from sources import counter_names, families, kernels  # noqa: E402

# One row of panels per family of the kernel list; the sums share a panel with the scalar loop
# they are timed against.
FAMILIES = tuple((members, scalar) for _, members, scalar in families(kernels()))
# The JSON's counters, by the names vorn-matrix gives them.
COUNTERS = counter_names()

@dataclass(frozen=True)
class Style:
    colour: str
    marker: str
    line: str = "-"
    hollow: bool = False


# One style per target and peer, the same in every picture whichever targets a run has, so that
# two pictures compare at a glance. The peers are dotted with hollow markers.
STYLES = {
    "scalar": Style("#000000", "s"),
    "sse2": Style("#1f77b4", "o"),
    "sse4": Style("#2ca02c", "^"),
    "avx": Style("#ff7f0e", "v"),
    "avx2": Style("#d62728", "D"),
    "avx512": Style("#9467bd", "P"),
    "loops": Style("#17becf", "X", ":", True),
    "stdsimd": Style("#e377c2", "*", ":", True),
}
TARGETS = tuple(STYLES)
# A name outside STYLES takes one of these by a hash of the name, so it too keeps its style.
SPARE_COLOURS = ("#8c564b", "#bcbd22", "#7f7f7f", "#393b79", "#637939", "#843c39")
SPARE_MARKERS = ("h", "<", ">", "p", "d", "8")
VORN_PEERS = ("scalar", "loops", "stdsimd")
TARGET_LEGEND = {
    "scalar": "scalar: vorn's scalar loop, the sums' partner",
    "loops": "loops: plain loops over float[8] lane arrays, GCC -O3 -mavx2 -mfma",
    "stdsimd": "stdsimd: std::experimental::simd",
}
SIZE_UNITS = {"KiB": 1 << 10, "MiB": 1 << 20, "GiB": 1 << 30}
# Core cycles where the matrix measured them: they do not drift with the host's clock as TSC cycles do.
UNITS = ((COUNTERS.core_cycles_per_element, COUNTERS.core_bound, "core cycles"),
         (COUNTERS.cycles_per_element, COUNTERS.bound, "TSC cycles"))
# The kernels whose scaling is drawn: the memory kernels and a blocked sum.
SCALING_KERNELS = ("read_vector", "read_gather", "write_vector", "write_scatter", "soa_sum")
THREADS_PREFIX = "threads:"
LEGEND_COLUMNS, LEGEND_ROW_INCHES, HEADING_INCHES = 3, 0.22, 0.7
MISSING_MATPLOTLIB_STATUS = 2
DEBIAN_PYTHON = "/usr/bin/python3"
# Medians closer than this lie on top of each other at the picture's scale.
COINCIDENT = 0.03
# Google Benchmark's names of the caches that bound a working set: level 1 data, then unified.
CACHE_TYPES = ("Data", "Unified")
FAILED_STATUS = 1
NEW_FILE_MODE = 0o666  # before the umask, as any program creates a file


@dataclass(frozen=True)
class Point:
    kernel: str
    target: str
    size: str
    measured: float
    bound: float | None


def size_bytes(label):
    for suffix, factor in SIZE_UNITS.items():
        if label.endswith(suffix):
            return int(label[: -len(suffix)]) * factor
    raise ValueError(f"unknown working-set label {label!r}")


def median_counters(benchmarks):
    """Per row, Google Benchmark's median aggregate where it reported one, else the median of the
    row's repetitions."""
    medians, repetitions = {}, {}
    for b in benchmarks:
        if b.get("error_occurred"):
            continue
        name = b.get("run_name", b["name"])
        if b.get("run_type") == "aggregate":
            if b.get("aggregate_name") == "median":
                medians[name] = b
        else:
            repetitions.setdefault(name, []).append(b)
    for name, runs in repetitions.items():
        if name not in medians:
            counters = {key for run in runs for key, value in run.items() if isinstance(value, (int, float))}
            medians[name] = {key: statistics.median(run[key] for run in runs if key in run) for key in counters}
    return medians


def thread_count(name):
    """The thread count of a --threads row (kernel/target/size/threads:N), None for the others."""
    parts = name.split("/")
    if len(parts) == 4 and parts[3].startswith(THREADS_PREFIX):
        return int(parts[3][len(THREADS_PREFIX):])
    return None


def scaling_panels(rows):
    """(kernel, size, {target: [(threads, bytes per cycle)]}) for the scaling kernels, at the largest
    working set each has threaded rows for."""
    threaded = {}
    for name, row in rows.items():
        threads = thread_count(name)
        if threads is not None and COUNTERS.bytes_per_cycle in row:
            kernel, target, size = name.split("/")[:3]
            threaded.setdefault(kernel, []).append((size, target, threads, row[COUNTERS.bytes_per_cycle]))
    layout = []
    for kernel in SCALING_KERNELS:
        if kernel not in threaded:
            continue
        largest = max((size for size, *_ in threaded[kernel]), key=size_bytes)
        series = {}
        for size, target, threads, bandwidth in threaded[kernel]:
            if size == largest:
                series.setdefault(target, []).append((threads, bandwidth))
        layout.append((kernel, largest, {target: sorted(pts) for target, pts in series.items()}))
    return layout


def choose_unit(rows):
    """(cycles field, bound field, axis name): core cycles when every row has them."""
    for unit in UNITS:
        if rows and all(unit[0] in row for row in rows.values()):
            return unit
    return UNITS[-1]


def points(rows, unit):
    measured_key, bound_key, _ = unit
    for name, row in rows.items():
        if thread_count(name) is not None:
            continue  # drawn in the scaling panels
        kernel, target, size = name.split("/")[:3]
        bound = row.get(bound_key)
        if bound is None and COUNTERS.bound in row and row.get(COUNTERS.cycles_per_element):
            # A bound given only in TSC cycles, in the row's own ratio of core to TSC cycles.
            bound = row[COUNTERS.bound] * row[measured_key] / row[COUNTERS.cycles_per_element]
        yield Point(kernel, target, size, row[measured_key], bound)


def panels(all_points):
    """Rows of (kernel, points) in family order; kernels outside the families follow, a row each."""
    by_kernel = {}
    for p in all_points:
        by_kernel.setdefault(p.kernel, []).append(p)
    partners = {partner for _, partner in FAMILIES if partner}
    known = {kernel for kernels, _ in FAMILIES for kernel in kernels} | partners
    families = list(FAMILIES) + [((kernel,), None) for kernel in sorted(set(by_kernel) - known)]
    layout = []
    for kernels, partner in families:
        row = []
        for kernel in kernels:
            own = by_kernel.get(kernel, [])
            sizes = {p.size for p in own}
            scalar = [p for p in by_kernel.get(partner, []) if p.size in sizes]
            if own:
                row.append((kernel, scalar + own))
        if row:
            layout.append(row)
    return layout


def style(target):
    """The target's style: its own in STYLES, otherwise one its name picks."""
    if target in STYLES:
        return STYLES[target]
    pick = zlib.crc32(target.encode())
    return Style(SPARE_COLOURS[pick % len(SPARE_COLOURS)], SPARE_MARKERS[pick // len(SPARE_COLOURS) % len(SPARE_MARKERS)])


def model_processor(context):
    """The processor the model column was computed for, as llvm-mca names it; "none" for no model."""
    model = context.get("model", "")
    if model.startswith("no model"):
        return "none"
    found = re.search(r" for (\S+)", model)
    return found.group(1) if found else None


def variants(targets):
    """vorn's variants among the targets of the run's rows."""
    return sorted((t for t in targets if t not in VORN_PEERS), key=target_rank)


def title(context, targets=()):
    processor = context.get("processor") or context.get("host_name") or "this machine"
    date = context.get("date", "").replace("T", " ").split(" ")[0]
    first = f"vorn-matrix on {processor}" + (f", {date}" if date else "")
    facts = []
    if context.get("target_level"):
        dispatched = context.get("dispatched_variants")
        number = context.get("target_level_number")
        level = f"{number} ({context['target_level']})" if number else context["target_level"]
        facts.append(f"detected level {level}" + (f" (calls {dispatched})" if dispatched else ""))
    run = variants(targets)
    if run:
        facts.append("variants run " + ", ".join(run))
    model = model_processor(context)
    if model:
        version = re.match(r"llvm-mca (\S+) for ", context.get("model", ""))
        tool = f"llvm-mca {version.group(1)}" if version else "llvm-mca"
        facts.append("model: no model" if model == "none" else f"model: {tool} for {model}")
    return "\n".join([first, "; ".join(facts)]) if facts else first


def cache_sizes(context):
    """[(name, bytes)] of the caches that bound the working sets, smallest first, from the
    context's caches: vorn's text of the caches its working sets were chosen from ("L1d 48 KiB,
    L2 1 MiB, L3 unknown"), or Google Benchmark's list."""
    caches = context.get("caches", [])
    sizes = []
    if isinstance(caches, str):
        for name, number, unit in re.findall(r"(L\d\w*) (\d+) ([KMG]iB)", caches):
            sizes.append((name, int(number) * SIZE_UNITS[unit]))
    else:
        for cache in caches:
            if cache.get("type") in CACHE_TYPES and cache.get("size"):
                sizes.append((f"L{cache['level']}" + ("d" if cache["type"] == "Data" else ""), int(cache["size"])))
    return sorted(set(sizes), key=lambda entry: entry[1])


def cache_positions(caches, labels):
    """[(name, bytes, x)] for the caches that fall between the smallest and the largest working
    set, x interpolated on a log scale between the evenly spaced working sets around it."""
    sizes = [size_bytes(label) for label in labels]
    marks = []
    for name, bytes_ in caches:
        for i in range(len(sizes) - 1):
            low, high = sizes[i], sizes[i + 1]
            if low < bytes_ <= high:
                marks.append((name, bytes_, i + math.log(bytes_ / low) / math.log(high / low)))
    return marks


def size_text(bytes_):
    for suffix, factor in reversed(SIZE_UNITS.items()):
        if bytes_ >= factor and bytes_ % factor == 0:
            return f"{bytes_ // factor} {suffix}"
    return f"{bytes_} B"


def coincident(pts):
    """Groups of two or more targets whose medians lie within COINCIDENT of each other at every
    working set they share, so that the picture can name the lines it draws on top of each other."""
    by_target = {}
    for p in pts:
        by_target.setdefault(p.target, {})[p.size] = p.measured
    def together(a, b):
        shared = set(by_target[a]) & set(by_target[b])
        return shared and all(abs(by_target[a][s] / by_target[b][s] - 1) <= COINCIDENT for s in shared)
    groups = []
    for target in sorted(by_target, key=target_rank):
        for group in groups:
            if all(together(target, other) for other in group):
                group.append(target)
                break
        else:
            groups.append([target])
    return [group for group in groups if len(group) > 1]


def target_rank(target):
    return TARGETS.index(target) if target in TARGETS else len(TARGETS)


def missing_matplotlib(executable, debian_python, debian_has_matplotlib):
    """What to do when this interpreter cannot import matplotlib: Debian's python3-matplotlib
    serves Debian's own python3, which another python3 first on PATH (a pyenv, a venv) is not."""
    message = f"plot_matrix.py needs matplotlib, which {executable} cannot import: "
    is_debian = os.path.realpath(executable) == os.path.realpath(debian_python)
    if is_debian or not os.path.exists(debian_python):
        return message + "apt-get install python3-matplotlib"
    if debian_has_matplotlib:
        return message + f"run it with {debian_python}, which has it (python3-matplotlib)"
    return message + f"apt-get install python3-matplotlib, then run it with {debian_python}"


def can_import_matplotlib(python):
    try:
        return subprocess.run([python, "-c", "import matplotlib"], capture_output=True).returncode == 0
    except OSError:
        return False


def figure(layout, axis_unit, heading, scaling=(), caches=()):
    """The picture as a matplotlib figure; each line's gid is kernel/target/what it shows."""
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    from matplotlib.lines import Line2D
    from matplotlib.ticker import FuncFormatter, LogLocator

    # Working sets at even steps, smallest first: they are cache levels, not a continuous axis.
    labels = sorted({p.size for row in layout for _, pts in row for p in pts}, key=size_bytes)
    position = {label: i for i, label in enumerate(labels)}
    columns = max(len(row) for row in layout)
    scaling_rows = [list(scaling[i:i + columns]) for i in range(0, len(scaling), columns)]
    marks = cache_positions(caches, labels)
    targets = sorted({p.target for row in layout for _, pts in row for p in pts} |
                     {t for _, _, series in scaling for t in series}, key=target_rank)
    handles = [Line2D([], [], **line_style(t), label=TARGET_LEGEND.get(t, f"{t}: vorn's variant")) for t in targets]
    handles += [Line2D([], [], color="grey", marker="o", label="solid: measured median"),
                Line2D([], [], color="grey", linestyle="--", marker="_", markersize=14,
                       label="dashed: bound, the fewest cycles the slowest resource allows")]
    if marks:
        handles.append(Line2D([], [], color="grey", linestyle="-.", linewidth=0.8,
                              label="dash-dot: a cache's size on the working-set axis"))
    legend_inches = LEGEND_ROW_INCHES * (math.ceil(len(handles) / LEGEND_COLUMNS) + 1)
    height = 3.6 * (len(layout) + len(scaling_rows)) + legend_inches + HEADING_INCHES
    fig, axes = plt.subplots(len(layout) + len(scaling_rows), columns, figsize=(5.2 * columns, height),
                             squeeze=False, sharey="row")
    for line, row in zip(axes, layout):
        for ax, (kernel, pts) in zip(line, row):
            draw_panel(ax, kernel, pts, position, marks)
            ax.yaxis.set_major_locator(LogLocator(subs=(1.0, 2.0, 3.0, 5.0)))
            ax.yaxis.set_major_formatter(FuncFormatter(lambda value, _: f"{value:g}"))
            ax.yaxis.set_minor_formatter(FuncFormatter(lambda *_: ""))
        line[0].set_ylabel(f"{axis_unit} per element")
        for ax in line[len(row):]:
            ax.set_visible(False)
    for line, row in zip(axes[len(layout):], scaling_rows):
        for ax, panel in zip(line, row):
            draw_scaling_panel(ax, *panel)
        # Once the row's panels are drawn, so that the shared axis reaches the highest of them.
        line[0].set_ylim(bottom=0)
        line[0].set_ylabel("bytes per TSC cycle, all threads")
        for ax in line[len(row):]:
            ax.set_visible(False)
    fig.legend(handles=handles, loc="lower center", ncol=LEGEND_COLUMNS, fontsize="small", frameon=False)
    fig.suptitle(f"{heading}\n{axis_unit} per element on a log scale: the same gap is the same speed-up")
    fig.tight_layout(rect=(0, legend_inches / height, 1, 1 - HEADING_INCHES / height))
    return fig


def save_whole(fig, out):
    """Writes the picture under a temporary name beside `out` and renames it into place only once
    it is whole, so that a failed or interrupted write leaves an earlier picture as it was."""
    directory, name = os.path.split(os.path.abspath(out))
    picture_format = os.path.splitext(name)[1][1:] or "png"
    descriptor, temporary = tempfile.mkstemp(prefix=f".{name}.", dir=directory)
    try:
        with os.fdopen(descriptor, "wb") as f:
            fig.savefig(f, dpi=100, format=picture_format)
            f.flush()
            os.fsync(f.fileno())
        # mkstemp makes the file private; the picture gets the mode the earlier one had, or a new file's.
        os.chmod(temporary, os.stat(out).st_mode & 0o7777 if os.path.exists(out) else NEW_FILE_MODE & ~umask())
        os.replace(temporary, out)
    except BaseException:
        os.unlink(temporary)
        raise


def umask():
    mask = os.umask(0)
    os.umask(mask)
    return mask


def line_style(target):
    s = style(target)
    return {"color": s.colour, "marker": s.marker, "linestyle": s.line,
            "markerfacecolor": "none" if s.hollow else s.colour}


def target_shift(target, spread):
    """Each target's fixed place beside a working set, so that equal figures do not hide each
    other and a target stands at the same place in every picture."""
    slot = target_rank(target) if target in STYLES else len(STYLES) - 1
    return spread * (slot / (len(STYLES) - 1) - 0.5)


def draw_panel(ax, kernel, pts, position, marks):
    sizes = sorted({position[p.size] for p in pts})
    targets = sorted({p.target for p in pts}, key=target_rank)
    # A panel with a single size spreads the targets over its whole width.
    spread, dash = (0.6, 24) if len(sizes) == 1 else (0.36, 12)
    for target in targets:
        shift = target_shift(target, spread)
        series = sorted((position[p.size], p) for p in pts if p.target == target)
        xs = [x + shift for x, _ in series]
        ax.plot(xs, [p.measured for _, p in series], **line_style(target), gid=f"{kernel}/{target}/measured")
        bounded = [(x, p.bound) for x, (_, p) in zip(xs, series) if p.bound]
        if bounded:
            ax.plot(*zip(*bounded), "_--", color=style(target).colour, alpha=0.6, markersize=dash,
                    gid=f"{kernel}/{target}/bound")
    ax.set_yscale("log")
    ax.margins(y=0.1)
    ax.set_xticks(sizes, [label for label, x in position.items() if x in sizes])
    ax.set_xlim(sizes[0] - 0.5, sizes[-1] + 0.5)
    if len(sizes) > 1:
        for name, bytes_, x in marks:
            ax.axvline(x, color="grey", linestyle="-.", linewidth=0.8, gid=f"{kernel}/{name}/cache")
            ax.annotate(f"{name} {size_text(bytes_)}", (x, 1), xycoords=("data", "axes fraction"),
                        xytext=(2, -2), textcoords="offset points", va="top", fontsize="x-small", color="grey")
    groups = coincident(pts)
    if groups:
        ax.text(0.02, 0.02, "on top of each other: " + "; ".join(" = ".join(g) for g in groups),
                transform=ax.transAxes, fontsize="x-small", va="bottom")
    ax.set_title(kernel)
    ax.set_xlabel("working set")
    ax.grid(axis="y", which="both", alpha=0.3)


def draw_scaling_panel(ax, kernel, size, series):
    counts = sorted({threads for pts in series.values() for threads, _ in pts})
    for target in sorted(series, key=target_rank):
        xs, ys = zip(*series[target])
        ax.plot(xs, ys, **line_style(target), gid=f"{kernel}/{target}/threads")
    ax.set_xscale("log", base=2)
    ax.set_xticks(counts, [str(c) for c in counts])
    ax.minorticks_off()
    ax.set_title(f"{kernel}, {size}: every thread at once")
    ax.set_xlabel("threads, each on a CPU of its own")
    ax.grid(which="both", alpha=0.3)


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("json", help="vorn-matrix --benchmark_out file")
    parser.add_argument("png", help="picture to write")
    parser.add_argument("--title", help="defaults to the processor, the date, the level, the variants and the model")
    args = parser.parse_args()
    try:
        import matplotlib  # noqa: F401
    except ImportError:
        print(missing_matplotlib(sys.executable, DEBIAN_PYTHON, can_import_matplotlib(DEBIAN_PYTHON)), file=sys.stderr)
        sys.exit(MISSING_MATPLOTLIB_STATUS)
    with open(args.json) as f:
        data = json.load(f)
    rows = median_counters(data.get("benchmarks", []))
    rows = {name: row for name, row in rows.items() if COUNTERS.cycles_per_element in row}
    single = {name: row for name, row in rows.items() if thread_count(name) is None}
    if not single:
        sys.exit("no vorn-matrix results in the JSON")
    unit = choose_unit(single)
    context = data.get("context", {})
    all_points = list(points(single, unit))
    heading = args.title or title(context, {p.target for p in all_points})
    # SIGTERM ends the script as SIGINT does, through the clean-up of a picture half written.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(128 + signal.SIGTERM))
    try:
        save_whole(figure(panels(all_points), unit[2], heading, scaling_panels(rows), cache_sizes(context)), args.png)
    except (OSError, ValueError) as error:
        print(f"plot_matrix.py: {args.png} could not be written: {error}", file=sys.stderr)
        sys.exit(FAILED_STATUS)


if __name__ == "__main__":
    main()

#!/usr/bin/python3
"""Turns vorn-matrix's JSON (--benchmark_out=FILE --benchmark_out_format=json) into a PNG:
one row of panels per kernel family, cycles per element against the working set, one line per
target next to the scalar loop it is compared with, each target's bound dashed in its colour.
With the rows of a --threads run, scaling panels follow: all threads' bytes per cycle against
the thread count at the largest working set."""

import argparse
import json
import os
import signal
import statistics
import sys
import tempfile
from dataclasses import dataclass

# One row of panels per family; the sums share a panel with the scalar loop they are timed against.
FAMILIES = (
    (("read_vector", "read_gather"), None),
    (("write_vector", "write_scatter"), None),
    (("aos_sum_coalesced", "aos_sum_swizzle", "aos_sum_offset"), "scalar_aos_sum"),
    (("soa_sum", "varying_sum"), "scalar_soa_sum"),
)
TARGETS = ("scalar", "sse2", "sse4", "avx", "avx2", "loops", "stdsimd")
TARGET_LEGEND = {
    "scalar": "scalar: vorn's scalar loop, the sums' partner",
    "loops": "loops: plain loops over float[8] lane arrays, GCC -O3 -mavx2 -mfma",
    "stdsimd": "stdsimd: std::experimental::simd",
}
SIZE_UNITS = {"KiB": 1 << 10, "MiB": 1 << 20, "GiB": 1 << 30}
# Core cycles where the matrix measured them: they do not drift with the host's clock as TSC cycles do.
UNITS = (("core_cycles_per_element", "core_bound", "core cycles"), ("cycles_per_element", "bound", "TSC cycles"))
# The kernels whose scaling is drawn: the memory kernels and a blocked sum.
SCALING_KERNELS = ("read_vector", "read_gather", "write_vector", "write_scatter", "soa_sum")
THREADS_PREFIX = "threads:"
LEGEND_INCHES, HEADING_INCHES = 0.9, 0.5
MISSING_MATPLOTLIB = "plot_matrix.py needs matplotlib: apt-get install python3-matplotlib"
MISSING_MATPLOTLIB_STATUS = 2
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
        if threads is not None and "bytes_per_cycle" in row:
            kernel, target, size = name.split("/")[:3]
            threaded.setdefault(kernel, []).append((size, target, threads, row["bytes_per_cycle"]))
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
        if bound is None and "bound" in row and row.get("cycles_per_element"):
            # A bound given only in TSC cycles, in the row's own ratio of core to TSC cycles.
            bound = row["bound"] * row[measured_key] / row["cycles_per_element"]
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


def title(context):
    processor = context.get("processor") or context.get("host_name") or "this machine"
    date = context.get("date", "").replace("T", " ").split(" ")[0]
    return f"vorn-matrix on {processor}" + (f", {date}" if date else "")


def target_rank(target):
    return TARGETS.index(target) if target in TARGETS else len(TARGETS)


def draw(layout, axis_unit, heading, out, scaling=()):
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
    height = 3.6 * (len(layout) + len(scaling_rows)) + LEGEND_INCHES + HEADING_INCHES
    fig, axes = plt.subplots(len(layout) + len(scaling_rows), columns, figsize=(5.2 * columns, height),
                             squeeze=False, sharey="row")
    colours = plt.rcParams["axes.prop_cycle"].by_key()["color"]
    targets = sorted({p.target for row in layout for _, pts in row for p in pts} |
                     {t for _, _, series in scaling for t in series}, key=target_rank)
    colour = {t: colours[i % len(colours)] for i, t in enumerate(targets)}
    for line, row in zip(axes, layout):
        for ax, (kernel, pts) in zip(line, row):
            draw_panel(ax, kernel, pts, position, colour)
            ax.yaxis.set_major_locator(LogLocator(subs=(1.0, 2.0, 3.0, 5.0)))
            ax.yaxis.set_major_formatter(FuncFormatter(lambda value, _: f"{value:g}"))
            ax.yaxis.set_minor_formatter(FuncFormatter(lambda *_: ""))
        line[0].set_ylabel(f"{axis_unit} per element")
        for ax in line[len(row):]:
            ax.set_visible(False)
    for line, row in zip(axes[len(layout):], scaling_rows):
        for ax, panel in zip(line, row):
            draw_scaling_panel(ax, *panel, colour)
        # Once the row's panels are drawn, so that the shared axis reaches the highest of them.
        line[0].set_ylim(bottom=0)
        line[0].set_ylabel("bytes per TSC cycle, all threads")
        for ax in line[len(row):]:
            ax.set_visible(False)
    handles = [Line2D([], [], color=colour[t], marker="o", label=TARGET_LEGEND.get(t, f"{t}: vorn's variant"))
               for t in targets]
    handles += [Line2D([], [], color="grey", marker="o", label="solid: measured median"),
                Line2D([], [], color="grey", linestyle="--", marker="_", markersize=14,
                       label="dashed: bound, the fewest cycles the slowest resource allows")]
    fig.legend(handles=handles, loc="lower center", ncol=3, fontsize="small", frameon=False)
    fig.suptitle(f"{heading}\n{axis_unit} per element on a log scale: the same gap is the same speed-up")
    fig.tight_layout(rect=(0, LEGEND_INCHES / height, 1, 1 - HEADING_INCHES / height))
    save_whole(fig, out)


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


def draw_panel(ax, kernel, pts, position, colour):
    sizes = sorted({position[p.size] for p in pts})
    targets = sorted({p.target for p in pts}, key=target_rank)
    # Targets side by side around each size, so that equal figures do not hide each other; a
    # panel with a single size spreads them over its whole width.
    spread, dash = (0.6, 24) if len(sizes) == 1 else (0.12, 14)
    for i, target in enumerate(targets):
        shift = spread * (i / (len(targets) - 1) - 0.5) if len(targets) > 1 else 0.0
        series = sorted((position[p.size], p) for p in pts if p.target == target)
        xs = [x + shift for x, _ in series]
        ax.plot(xs, [p.measured for _, p in series], "o-", color=colour[target])
        bounded = [(x, p.bound) for x, (_, p) in zip(xs, series) if p.bound]
        if bounded:
            ax.plot(*zip(*bounded), "_--", color=colour[target], alpha=0.6, markersize=dash)
    ax.set_yscale("log")
    ax.margins(y=0.1)
    ax.set_xticks(sizes, [label for label, x in position.items() if x in sizes])
    ax.set_xlim(sizes[0] - 0.5, sizes[-1] + 0.5)
    ax.set_title(kernel)
    ax.set_xlabel("working set")
    ax.grid(axis="y", which="both", alpha=0.3)


def draw_scaling_panel(ax, kernel, size, series, colour):
    counts = sorted({threads for pts in series.values() for threads, _ in pts})
    for target in sorted(series, key=target_rank):
        xs, ys = zip(*series[target])
        ax.plot(xs, ys, "o-", color=colour[target])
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
    parser.add_argument("--title", help="defaults to the processor and the date named in the JSON")
    args = parser.parse_args()
    try:
        import matplotlib  # noqa: F401
    except ImportError:
        print(MISSING_MATPLOTLIB, file=sys.stderr)
        sys.exit(MISSING_MATPLOTLIB_STATUS)
    with open(args.json) as f:
        data = json.load(f)
    rows = median_counters(data.get("benchmarks", []))
    rows = {name: row for name, row in rows.items() if "cycles_per_element" in row}
    single = {name: row for name, row in rows.items() if thread_count(name) is None}
    if not single:
        sys.exit("no vorn-matrix results in the JSON")
    unit = choose_unit(single)
    # SIGTERM ends the script as SIGINT does, through the clean-up of a picture half written.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(128 + signal.SIGTERM))
    try:
        draw(panels(points(single, unit)), unit[2], args.title or title(data.get("context", {})), args.png,
             scaling_panels(rows))
    except (OSError, ValueError) as error:
        print(f"plot_matrix.py: {args.png} could not be written: {error}", file=sys.stderr)
        sys.exit(FAILED_STATUS)


if __name__ == "__main__":
    main()

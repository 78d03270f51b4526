#!/usr/bin/python3
"""Turns vorn-matrix's JSON (--benchmark_out=FILE --benchmark_out_format=json) into a PNG:
one row of panels per kernel family, cycles per element against the working set in bytes with
the cache sizes marked, one line per target next to the scalar loop it is compared with, each
target's bound dashed in its colour. Every target and peer has the same colour and marker in
every picture. With the rows of a --threads run, scaling panels follow: all threads' bytes per
cycle against the thread count at the largest working set. Given two or more runs, it draws them
in one figure: the first as it would alone, the others paler with hollow markers, without bounds."""

import argparse
import json
import math
import os
import re
import signal
import subprocess
import sys
import tempfile
import textwrap
import zlib
from dataclasses import dataclass

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))  # common/, however the script is run
from common.sources import context_names, counter_names, families, kernels  # noqa: E402
from common.matrix_runs import median_counters, unstable_count  # noqa: E402
from common.command import DEBIAN_PYTHON, run_tool  # noqa: E402

# One row of panels per family of the kernel list; the sums share a panel with the scalar loop
# they are timed against.
FAMILIES = tuple((members, scalar) for _, members, scalar in families(kernels()))
# The JSON's counters, by the names vorn-matrix gives them.
COUNTERS = counter_names()
CONTEXT = context_names()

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
LEGEND_COLUMNS, LEGEND_ROW_INCHES, HEADING_LINE_INCHES = 3, 0.22, 0.22
MISSING_MATPLOTLIB_STATUS = 2
# Medians closer than this lie on top of each other at the picture's scale.
COINCIDENT = 0.03
# How far, in octaves of the working-set axis, the targets stand apart beside each working set.
TARGET_SPREAD_OCTAVES, SINGLE_SIZE_SPREAD_OCTAVES = 0.5, 1.0
AXIS_MARGIN_OCTAVES = 0.6
# A cache whose line stands in the right part of a panel names itself to the left of the line.
RIGHT_PART = 0.7
RUN_LETTERS = "ABCDEFGH"
# The runs after the first: their colours mixed with this much white, their markers hollow.
PALE = 0.5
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
    run: int = 0  # which of the runs drawn


def size_bytes(label):
    for suffix, factor in SIZE_UNITS.items():
        if label.endswith(suffix):
            return int(label[: -len(suffix)]) * factor
    raise ValueError(f"unknown working-set label {label!r}")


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


def points(rows, unit, run=0):
    measured_key, bound_key, _ = unit
    for name, row in rows.items():
        if thread_count(name) is not None:
            continue  # drawn in the scaling panels
        kernel, target, size = name.split("/")[:3]
        bound = row.get(bound_key)
        if bound is None and COUNTERS.bound in row and row.get(COUNTERS.cycles_per_element):
            # A bound given only in TSC cycles, in the row's own ratio of core to TSC cycles.
            bound = row[COUNTERS.bound] * row[measured_key] / row[COUNTERS.cycles_per_element]
        yield Point(kernel, target, size, row[measured_key], bound, run)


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
    model = context.get(CONTEXT.model, "")
    if model.startswith("no model"):
        return "none"
    found = re.search(r" for (\S+)", model)
    return found.group(1) if found else None


def variants(targets):
    """vorn's variants among the targets of the run's rows."""
    return sorted((t for t in targets if t not in VORN_PEERS), key=target_rank)


def title(context, targets=(), unstable=None):
    """The run's processor, date, pinned CPU and unstable repetitions, then its level, variants and model;
    `unstable` is (unstable repetitions, repetitions)."""
    processor = context.get(CONTEXT.processor) or context.get(CONTEXT.host_name) or "this machine"
    date = context.get(CONTEXT.date, "").replace("T", " ").split(" ")[0]
    first = f"vorn-matrix on {processor}" + (f", {date}" if date else "")
    if context.get(CONTEXT.cpu):
        first += f", pinned to CPU {context[CONTEXT.cpu]}"
    if unstable and unstable[1]:
        first += f", {unstable[0]} of {unstable[1]} repetitions unstable"
    facts = []
    if context.get(CONTEXT.target_level):
        dispatched = context.get(CONTEXT.dispatched_variants)
        number = context.get(CONTEXT.target_level_number)
        level = f"{number} ({context[CONTEXT.target_level]})" if number else context[CONTEXT.target_level]
        facts.append(f"detected level {level}" + (f" (calls {dispatched})" if dispatched else ""))
    run = variants(targets)
    if run:
        facts.append("variants run " + ", ".join(run))
    model = model_processor(context)
    if model:
        version = re.match(r"llvm-mca (\S+) for ", context.get(CONTEXT.model, ""))
        tool = f"llvm-mca {version.group(1)}" if version else "llvm-mca"
        facts.append("model: no model" if model == "none" else f"model: {tool} for {model}")
    return "\n".join([first, "; ".join(facts)]) if facts else first


def cache_sizes(context):
    """[(name, bytes)] of the caches that bound the working sets, smallest first, from the
    context's caches: vorn's text of the caches its working sets were chosen from ("L1d 48 KiB,
    L2 1 MiB, L3 unknown"), or Google Benchmark's list."""
    caches = context.get(CONTEXT.caches, [])
    sizes = []
    if isinstance(caches, str):
        for name, number, unit in re.findall(r"(L\d\w*) (\d+) ([KMG]iB)", caches):
            sizes.append((name, int(number) * SIZE_UNITS[unit]))
    else:
        for cache in caches:
            if cache.get("type") in CACHE_TYPES and cache.get("size"):
                sizes.append((f"L{cache['level']}" + ("d" if cache["type"] == "Data" else ""), int(cache["size"])))
    return sorted(set(sizes), key=lambda entry: entry[1])


def caches_within(caches, sizes):
    """[(name, bytes)] of the caches that fall between the smallest and the largest of `sizes` (bytes)."""
    return [(name, bytes_) for name, bytes_ in caches if sizes and min(sizes) < bytes_ <= max(sizes)]


def size_text(bytes_):
    for suffix, factor in reversed(SIZE_UNITS.items()):
        if bytes_ >= factor and bytes_ % factor == 0:
            return f"{bytes_ // factor} {suffix}"
    return f"{bytes_} B"


def coincident(pts):
    """[(targets, sizes)]: the groups of two or more targets whose medians lie within COINCIDENT of
    each other, each with the consecutive working sets (smallest first) over which that group
    stays the same, so that the picture can name every set of lines it draws on top of each other."""
    by_size = {}
    for p in pts:
        by_size.setdefault(p.size, {})[p.target] = p.measured
    runs = []  # [group, sizes], the last of each group's runs still open while the next size has it
    open_groups = {}
    for size in sorted(by_size, key=size_bytes):
        groups = []
        for target in sorted(by_size[size], key=target_rank):
            value = by_size[size][target]
            for group in groups:
                if all(abs(value / by_size[size][other] - 1) <= COINCIDENT for other in group):
                    group.append(target)
                    break
            else:
                groups.append([target])
        now = {tuple(group): None for group in groups if len(group) > 1}
        still = {}
        for group in now:
            if group in open_groups:
                open_groups[group][1].append(size)
                still[group] = open_groups[group]
            else:
                still[group] = [list(group), [size]]
                runs.append(still[group])
        open_groups = still
    return [(group, sizes) for group, sizes in runs]


def coincidence_text(pts, run_names=None):
    """"on top of each other: avx = loops (12KiB to 12MiB); ...", or "" where no lines coincide."""
    parts = []
    for run in sorted({p.run for p in pts}):
        mine = [p for p in pts if p.run == run]
        every_size = {p.size for p in mine}
        for group, sizes in coincident(mine):
            where = "" if set(sizes) == every_size else (
                f" ({sizes[0]})" if len(sizes) == 1 else f" ({sizes[0]} to {sizes[-1]})")
            prefix = f"{RUN_LETTERS[run]}: " if run_names else ""
            parts.append(prefix + " = ".join(group) + where)
    return "on top of each other: " + "; ".join(parts) if parts else ""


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


def figure(layout, axis_unit, heading, scaling=(), caches=(), run_names=None):
    """The picture as a matplotlib figure; each line's gid is kernel/target/what it shows (and /run
    for the runs after the first). `run_names` names the runs where there are several; `caches`
    are the first run's."""
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    from matplotlib.lines import Line2D
    from matplotlib.ticker import FuncFormatter, LogLocator

    columns = max(len(row) for row in layout)
    scaling_rows = [list(scaling[i:i + columns]) for i in range(0, len(scaling), columns)]
    every_size = {size_bytes(p.size) for row in layout for _, pts in row for p in pts}
    marks = caches_within(caches, every_size)
    targets = sorted({p.target for row in layout for _, pts in row for p in pts} |
                     {t for _, _, series in scaling for t in series}, key=target_rank)
    handles = [Line2D([], [], **line_style(t), label=TARGET_LEGEND.get(t, f"{t}: vorn's variant")) for t in targets]
    if run_names:
        handles += [Line2D([], [], **line_style("scalar", run), label=f"{name}" + (
                           ": solid, with its bounds dashed" if run == 0 else ": pale, hollow markers"))
                    for run, name in enumerate(run_names)]
    else:
        handles.append(Line2D([], [], color="grey", marker="o", label="solid: measured median"))
    handles.append(Line2D([], [], color="grey", linestyle="--", marker="_", markersize=14,
                          label="dashed: bound, the fewest cycles the slowest resource allows"))
    if marks:
        handles.append(Line2D([], [], color="grey", linestyle="-.", linewidth=0.8,
                              label="dash-dot: a cache's size on the working-set axis" + (
                                  f" ({run_names[0]}'s)" if run_names else "")))
    legend_inches = LEGEND_ROW_INCHES * (math.ceil(len(handles) / LEGEND_COLUMNS) + 1)
    heading_inches = HEADING_LINE_INCHES * (heading.count("\n") + 2)
    height = 3.6 * (len(layout) + len(scaling_rows)) + legend_inches + heading_inches
    fig, axes = plt.subplots(len(layout) + len(scaling_rows), columns, figsize=(5.2 * columns, height),
                             squeeze=False, sharey="row")
    for line, row in zip(axes, layout):
        for ax, (kernel, pts) in zip(line, row):
            draw_panel(ax, kernel, pts, caches, run_names)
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
    fig.tight_layout(rect=(0, legend_inches / height, 1, 1 - heading_inches / height))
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


def pale(colour):
    """The colour mixed with PALE of white."""
    red, green, blue = (int(colour[i:i + 2], 16) for i in (1, 3, 5))
    return "#" + "".join(f"{round(c + (255 - c) * PALE):02x}" for c in (red, green, blue))


def line_style(target, run=0):
    """The target's line; the runs after the first pale, with hollow markers."""
    s = style(target)
    colour = s.colour if run == 0 else pale(s.colour)
    return {"color": colour, "marker": s.marker, "linestyle": s.line,
            "markerfacecolor": "none" if s.hollow or run else colour}


def target_shift(target, spread):
    """Each target's fixed place beside a working set, in octaves, so that equal figures do not
    hide each other and a target stands at the same place in every picture."""
    slot = target_rank(target) if target in STYLES else len(STYLES) - 1
    return spread * (slot / (len(STYLES) - 1) - 0.5)


def draw_panel(ax, kernel, pts, caches=(), run_names=None):
    """The panel's working-set axis is in bytes, log-scaled; each target stands a fixed fraction of
    an octave beside each working set, a later run beside the first."""
    sizes = sorted({size_bytes(p.size) for p in pts})
    labels = {size_bytes(p.size): p.size for p in pts}
    spread = SINGLE_SIZE_SPREAD_OCTAVES if len(sizes) == 1 else TARGET_SPREAD_OCTAVES
    runs = sorted({p.run for p in pts})
    for run in runs:
        for target in sorted({p.target for p in pts if p.run == run}, key=target_rank):
            octaves = target_shift(target, spread) + spread * run / (len(STYLES) * max(len(runs), 1))
            series = sorted((size_bytes(p.size), p) for p in pts if p.target == target and p.run == run)
            xs = [x * 2 ** octaves for x, _ in series]
            gid = f"{kernel}/{target}/measured" + (f"/{run}" if run else "")
            ax.plot(xs, [p.measured for _, p in series], **line_style(target, run), gid=gid)
            bounded = [(x, p.bound) for x, (_, p) in zip(xs, series) if p.bound]
            if bounded and run == 0:
                ax.plot(*zip(*bounded), "_--", color=style(target).colour, alpha=0.6,
                        markersize=24 if len(sizes) == 1 else 12, gid=f"{kernel}/{target}/bound")
    ax.set_xscale("log", base=2)
    ax.set_yscale("log")
    ax.margins(y=0.1)
    margin = 2 ** (AXIS_MARGIN_OCTAVES + (spread if len(sizes) == 1 else 0))
    low, high = sizes[0] / margin, sizes[-1] * margin
    ax.set_xlim(low, high)
    # Slanted: on a byte axis 384KiB and 768KiB stand an octave apart, closer than their names are long.
    ax.set_xticks(sizes, [labels[x] for x in sizes], rotation=30, ha="right", rotation_mode="anchor",
                  fontsize="small")
    ax.minorticks_off()
    if len(sizes) > 1:
        for name, bytes_ in caches_within(caches, sizes):
            ax.axvline(bytes_, color="grey", linestyle="-.", linewidth=0.8, gid=f"{kernel}/{name}/cache")
            # Near the right edge the name goes to the left of its line, so that it stays in the panel.
            left = math.log(bytes_ / low) > RIGHT_PART * math.log(high / low)
            ax.annotate(f"{name} {size_text(bytes_)}", (bytes_, 1), xycoords=("data", "axes fraction"),
                        xytext=(-2 if left else 2, -2), textcoords="offset points", va="top",
                        ha="right" if left else "left", fontsize="x-small", color="grey", gid=f"{kernel}/{name}/label")
    ax.set_title(kernel)
    together = coincidence_text(pts, run_names)
    ax.set_xlabel("working set" + ("\n" + "\n".join(textwrap.wrap(together, 80)) if together else ""),
                  fontsize="small")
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


def run_points(path, run):
    """(rows, single-thread rows, context, unstable) of the run at `path`; exits without any rows."""
    with open(path) as f:
        data = json.load(f)
    benchmarks = data.get("benchmarks", [])
    rows = {name: row for name, row in median_counters(benchmarks).items() if COUNTERS.cycles_per_element in row}
    single = {name: row for name, row in rows.items() if thread_count(name) is None}
    if not single:
        sys.exit(f"no vorn-matrix results in {path}")
    return rows, single, data.get("context", {}), unstable_count(benchmarks)


def run_name(context, run):
    return f"{RUN_LETTERS[run]}: {context.get(CONTEXT.processor) or context.get(CONTEXT.host_name) or 'run'}"


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("json", nargs="+", help="vorn-matrix --benchmark_out files, one or more (then one figure)")
    parser.add_argument("png", help="picture to write")
    parser.add_argument("--title", help="defaults to each run's processor, date, CPU, unstable repetitions, level, "
                                        "variants and model")
    args = parser.parse_args()
    try:
        import matplotlib  # noqa: F401
    except ImportError:
        print(missing_matplotlib(sys.executable, DEBIAN_PYTHON, can_import_matplotlib(DEBIAN_PYTHON)), file=sys.stderr)
        sys.exit(MISSING_MATPLOTLIB_STATUS)
    if len(args.json) > len(RUN_LETTERS):
        sys.exit(f"plot_matrix.py draws at most {len(RUN_LETTERS)} runs in one figure")
    runs = [run_points(path, run) for run, path in enumerate(args.json)]
    # Core cycles where every run has them: they compare across machines, whose clocks differ.
    unit = choose_unit({f"{run}/{name}": row for run, (_, single, _, _) in enumerate(runs) for name, row in single.items()})
    all_points = [p for run, (_, single, _, _) in enumerate(runs) for p in points(single, unit, run)]
    several = len(runs) > 1
    names = [run_name(context, run) for run, (_, _, context, _) in enumerate(runs)] if several else None
    headings = []
    for run, (_, single, context, unstable) in enumerate(runs):
        heading = title(context, {p.target for p in all_points if p.run == run}, unstable)
        headings.append(f"{RUN_LETTERS[run]}: {heading}" if several else heading)
    heading = args.title or "\n".join(headings)
    # SIGTERM ends the script as SIGINT does, through the clean-up of a picture half written.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(128 + signal.SIGTERM))
    rows, _, context, _ = runs[0]
    try:
        save_whole(figure(panels(all_points), unit[2], heading, scaling_panels(rows), cache_sizes(context), names),
                   args.png)
    except (OSError, ValueError) as error:
        print(f"plot_matrix.py: {args.png} could not be written: {error}", file=sys.stderr)
        sys.exit(FAILED_STATUS)


if __name__ == "__main__":
    run_tool(main)

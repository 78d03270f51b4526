#!/usr/bin/python3
"""Turns vorn-matrix's JSON (--benchmark_out=FILE --benchmark_out_format=json) into a PNG:
one panel per kernel, cycles per element against the working set, one line per target,
with each target's bound dashed in the same colour."""

import argparse
import json
import math
import sys

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402

TARGET_ORDER = ["scalar", "sse2", "sse4", "avx", "avx2", "loops", "stdsimd"]


def size_bytes(label):
    units = {"KiB": 1024, "MiB": 1024 * 1024}
    for suffix, factor in units.items():
        if label.endswith(suffix):
            return int(label[: -len(suffix)]) * factor
    raise ValueError(f"unknown working-set label {label!r}")


def summary_rows(benchmarks):
    """One row per kernel/target/size: the median when repetitions were run, else the run."""
    medians, singles = {}, {}
    for b in benchmarks:
        if "cycles_per_element" not in b:
            continue
        name = b.get("run_name", b["name"])
        if b.get("run_type") == "aggregate":
            if b.get("aggregate_name") == "median":
                medians[name] = b
        else:
            singles.setdefault(name, b)
    rows = {**singles, **medians}
    for name, b in rows.items():
        kernel, target, size = name.split("/")[:3]
        yield kernel, target, size, b["cycles_per_element"], b["bound"]


def plot(rows, title, out):
    kernels, sizes = {}, {}
    for kernel, target, size, measured, bound in rows:
        kernels.setdefault(kernel, {}).setdefault(target, []).append((size_bytes(size), measured, bound))
        sizes[size_bytes(size)] = size
    if not kernels:
        sys.exit("no vorn-matrix results in the JSON")
    # Working sets at even steps, smallest first: they are cache levels, not a continuous axis.
    position = {b: i for i, b in enumerate(sorted(sizes))}
    columns = min(3, len(kernels))
    lines = math.ceil(len(kernels) / columns)
    fig, axes = plt.subplots(lines, columns, figsize=(5.5 * columns, 4.0 * lines), squeeze=False)
    colours = plt.rcParams["axes.prop_cycle"].by_key()["color"]
    for ax, (kernel, targets) in zip(axes.flat, kernels.items()):
        for target in sorted(targets, key=lambda t: TARGET_ORDER.index(t) if t in TARGET_ORDER else 99):
            points = sorted(targets[target])
            colour = colours[TARGET_ORDER.index(target) % len(colours)] if target in TARGET_ORDER else None
            xs = [position[p[0]] for p in points]
            ax.plot(xs, [p[1] for p in points], "o-", color=colour, label=target)
            ax.plot(xs, [p[2] for p in points], "_--", color=colour, alpha=0.6, markersize=14)
        ax.set_xticks(range(len(sizes)), [sizes[b] for b in sorted(sizes)])
        ax.set_ylim(bottom=0)
        ax.set_title(kernel)
        ax.set_xlabel("working set")
        ax.set_ylabel("TSC cycles per element")
        ax.grid(axis="y", alpha=0.3)
        ax.legend(fontsize="small")
    for ax in list(axes.flat)[len(kernels):]:
        ax.set_visible(False)
    fig.suptitle(title + " (solid: measured median, dashed: bound)")
    fig.tight_layout()
    fig.savefig(out, dpi=100)


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("json", help="vorn-matrix --benchmark_out file")
    parser.add_argument("png", help="picture to write")
    parser.add_argument("--title", help="defaults to the processor named in the JSON")
    args = parser.parse_args()
    with open(args.json) as f:
        data = json.load(f)
    context = data.get("context", {})
    title = args.title or f"vorn-matrix on {context.get('processor', context.get('host_name', 'this machine'))}"
    plot(list(summary_rows(data.get("benchmarks", []))), title, args.png)


if __name__ == "__main__":
    main()

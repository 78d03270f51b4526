#!/usr/bin/python3
"""Puts two or more vorn-matrix runs (--benchmark_out=FILE --benchmark_out_format=json) side by
side, row by row: each row's median core cycles per element, their ratio to the first run's,
efficiency and speed-up, with each run's processor, level and model, and a Mann-Whitney U test
over the core cycles of the repetitions where both runs kept them. Core cycles, not time: the
clocks of two machines, or of one machine in two runs, differ.

Efficiencies are compared only where every run records one bound model: otherwise one line names
each run's, and the efficiency columns are left out. A different commit is noted. It warns when the
runs differ in their rows (only the rows they share are compared) and when one
ran with a narrower --benchmark_filter than another (its rows ran after other rows than in a full
run: docs/matrix.md says what that changes).

--trim IN OUT writes IN's context and medians alone, for a reference run kept in docs/."""

import argparse
import json
import math
import os
import re
import string
import sys
import textwrap

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))  # common/, however the script is run
from common.matrix_runs import CONTEXT, COUNTERS, MEDIAN, bound_model_refusal, commit_note, load_run, same_bound_model  # noqa: E402
from common.command import missing_module, run_tool  # noqa: E402

CYCLES = COUNTERS.core_cycles_per_element
MIN_REPETITIONS = 2  # the U test's least on each side
LETTERS = string.ascii_uppercase
FEW_ROWS = 4  # rows named one by one in a warning
WIDTH = 120
NO_FIGURE = "-"


def say(text, out, indent=4):
    """`text` in lines of at most WIDTH columns, the later ones indented."""
    print(textwrap.fill(text, WIDTH, subsequent_indent=" " * indent, break_on_hyphens=False), file=out)


def figure(value, decimals=4):
    return f"{value:.{decimals}f}" if isinstance(value, (int, float)) and value > 0 else NO_FIGURE


def ratio(value):
    return f"{value:.2f}" if value else NO_FIGURE


def run_line(letter, run):
    rows = len(run.medians)
    counts = {len(reps) for reps in run.repetitions.values()}
    repetitions = (f"{max(counts)} repetitions a row" if counts else "medians only")
    date = run.context.get(CONTEXT.date, "").split("T")[0]
    cpu = run.context.get(CONTEXT.cpu)
    recorded = run.filter
    row_filter = "all rows" if recorded is not None and run.full else (
        f"filter {recorded!r}" if recorded is not None else "filter not recorded")
    facts = [f"level {run.level}", f"CPU {cpu}" if cpu else "CPU unknown", run.model,
             f"vorn {run.commit}" if run.commit else "commit not recorded",
             f"bound model {run.bound_model}" if run.bound_model else "bound model not recorded",
             date, f"{rows} rows, {repetitions}", row_filter]
    return f"{letter}  {os.path.basename(run.path)}: {run.processor}; " + "; ".join(fact for fact in facts if fact)


def grouped(names):
    """"2: read_vector/avx2/384KiB, ..." for a few rows; "54 (at 192KiB 54)" or "55 (avx512 55)" for
    more: how many, and what a third or more of them share."""
    if len(names) <= FEW_ROWS:
        return f"{len(names)}: " + ", ".join(names)
    by_target, by_size = {}, {}
    for name in names:
        _, target, size = name.split("/")[:3]
        by_target[target] = by_target.get(target, 0) + 1
        by_size[size] = by_size.get(size, 0) + 1
    parts = [f"{target} {count}" for target, count in by_target.items() if count * 3 >= len(names)]
    parts += [f"at {size} {count}" for size, count in by_size.items() if count * 3 >= len(names)]
    return f"{len(names)}" + (f" ({', '.join(parts)})" if parts else "")


def shared_rows(runs):
    """The rows every run has, in the first run's order."""
    return [name for name in runs[0].medians if all(name in run.medians for run in runs[1:])]


def rows_warning(runs, letters):
    shared = set(shared_rows(runs))
    alone = [(letter, [name for name in run.medians if name not in shared]) for letter, run in zip(letters, runs)]
    if not any(names for _, names in alone):
        return None
    parts = [f"only in {letter}: {grouped(names)}" for letter, names in alone if names]
    return (f"warning: the runs differ in their rows: {len(shared)} in all of them; " + "; ".join(parts) +
            ". Only the shared rows are compared, and the mean below is over them alone.")


def could_have_run(run, name):
    """Whether the run ran the row's kernel and target, at one of its own working sets."""
    kernel, target, size = name.split("/")[:3]
    names = [n.split("/") for n in run.medians]
    return (any(n[0] == kernel for n in names) and any(n[1] == target for n in names) and
            size in (run.working_sets or {n[2] for n in names}))


def narrow_runs(runs):
    """The runs whose rows a narrower filter chose: by the filter they recorded, else by the rows they
    lack and could have run."""
    narrow = []
    for i, run in enumerate(runs):
        if run.filter is not None:
            if not run.full:
                narrow.append((i, f"filter {run.filter!r}"))
            continue
        others = {name for other in runs if other is not run for name in other.medians}
        missing = [name for name in others - set(run.medians) if could_have_run(run, name)]
        if missing:
            narrow.append((i, f"no filter recorded, but it lacks {len(missing)} rows that it could have run"))
    return narrow


def narrow_warning(runs, letters):
    narrow = narrow_runs(runs)
    if not narrow or len(narrow) == len(runs) and len({runs[i].filter for i, _ in narrow}) == 1:
        return None
    which = "; ".join(f"{letters[i]} ({why})" for i, why in narrow)
    return (f"warning: a narrower filter than another run's: {which}. A row's figures depend on what ran "
            "before it on the core and in the caches, and times on the clock, which drifts between runs: "
            "see docs/matrix.md#comparing-runs.")


def u_test(first, other):
    """The U test's p-value over the two rows' repetitions, None where either kept too few."""
    a = [r[CYCLES] for r in first if CYCLES in r]
    b = [r[CYCLES] for r in other if CYCLES in r]
    if len(a) < MIN_REPETITIONS or len(b) < MIN_REPETITIONS:
        return None
    from scipy.stats import mannwhitneyu
    return mannwhitneyu(a, b, alternative="two-sided").pvalue


def have_scipy():
    try:
        import scipy.stats  # noqa: F401
    except ImportError:
        return False
    return True


def table(runs, letters, rows, scipy):
    """The table's lines, a heading of two lines (the figure, then the run's letter) first, and each
    later run's geometric mean of its ratios to the first run's. Efficiencies only where the runs
    share their bound model."""
    others = list(zip(letters[1:], runs[1:]))
    efficiencies = same_bound_model(runs)
    groups = [("core/el", list(letters)), (f"X/{letters[0]}", [l for l, _ in others])]
    groups += [("eff", list(letters))] if efficiencies else []
    groups += [("speedup", list(letters)), ("p (U)", [l for l, _ in others])]
    lines, logs = [], {l: [] for l, _ in others}
    for name in rows:
        medians = [run.medians[name] for run in runs]
        cells = [name] + [figure(m.get(CYCLES)) for m in medians]
        for (letter, _), m in zip(others, medians[1:]):
            change = m.get(CYCLES, 0) / medians[0][CYCLES] if medians[0].get(CYCLES) and m.get(CYCLES) else None
            cells.append(ratio(change))
            if change:
                logs[letter].append(math.log(change))
        if efficiencies:
            cells += [figure(m.get(COUNTERS.efficiency), 2) for m in medians]
        cells += [ratio(m.get(COUNTERS.speedup)) for m in medians]
        for _, run in others:
            p = u_test(runs[0].repetitions.get(name, []), run.repetitions.get(name, [])) if scipy else None
            cells.append(f"{p:.3f}" if p is not None else NO_FIGURE)
        lines.append(cells)
    letters_row = ["row"] + [letter for _, members in groups for letter in members]
    widths = [max(len(row[c]) for row in [letters_row] + lines) for c in range(len(letters_row))]
    # Each figure's name stands over its runs' columns, which widen where the name is the wider.
    column, heading = 1, " " * widths[0]
    for label, members in groups:
        span = list(range(column, column + len(members)))
        shortfall = len(label) - (sum(widths[c] for c in span) + len(span) - 1)
        if span and shortfall > 0:
            widths[span[-1]] += shortfall
        if span:
            heading += " " + label.ljust(sum(widths[c] for c in span) + len(span) - 1)
        column += len(members)
    text = [heading.rstrip()] + [
        " ".join(cell.ljust(widths[0]) if c == 0 else cell.rjust(widths[c]) for c, cell in enumerate(row)).rstrip()
        for row in [letters_row] + lines]
    means = {letter: math.exp(sum(values) / len(values)) for letter, values in logs.items() if values}
    return text, means


def compare(paths, row_filter=None, out=sys.stdout):
    runs = [load_run(path) for path in paths]
    letters = LETTERS[:len(runs)]
    say("Runs (figures in core cycles per element, so that the clocks of the runs do not enter them):", out)
    for letter, run in zip(letters, runs):
        say(run_line(letter, run), out, 3)
    for warning in (rows_warning(runs, letters), narrow_warning(runs, letters), commit_note(letters, runs),
                    bound_model_refusal(letters, runs)):
        if warning:
            say(warning, out)
    rows = [name for name in shared_rows(runs) if not row_filter or re.search(row_filter, name)]
    if not rows:
        say("no row that the runs share" + (f" matches {row_filter!r}" if row_filter else ""), out)
        return 1
    scipy = have_scipy()
    lines, means = table(runs, letters, rows, scipy)
    print(file=out)
    for line in lines:
        print(line, file=out)
    print(file=out)
    for letter, mean in means.items():
        say(f"{letter}/A: geometric mean over the {len(rows)} rows compared: {mean:.3f} "
            f"({'fewer' if mean < 1 else 'more'} core cycles per element in {letter})", out)
    say("X/A: run X's median core cycles over run A's (below 1: X takes fewer); " +
        ("eff: bound over measured; " if same_bound_model(runs) else "") + "speedup: over the row's partner;", out)
    medians_only = [l for l, run in zip(letters, runs) if not run.repetitions]
    testable = bool(runs[0].repetitions) and any(run.repetitions for run in runs[1:])
    why = (f"; - where {', '.join(medians_only)} kept only medians" if medians_only else "") + (
        f"; - throughout: {missing_module('scipy', 'python3-scipy')}" if testable and not scipy else "")
    say(f"p (U): the Mann-Whitney U test's p-value over the repetitions' core cycles of A and X{why}", out)
    return 0


def trim(source, target):
    """The run's context and median aggregates alone: what compare_runs.py and plot_matrix.py read."""
    with open(source) as f:
        data = json.load(f)
    medians = [b for b in data["benchmarks"] if b.get("aggregate_name") == MEDIAN]
    # One row a line, so that a later reference run's changes read row by row.
    rows = ",\n".join("  " + json.dumps(b, separators=(",", ":")) for b in medians)
    with open(target, "w") as f:
        f.write('{"context": ' + json.dumps(data["context"], indent=1) + ',\n "benchmarks": [\n' + rows + "\n]}\n")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("runs", nargs="+", help="vorn-matrix JSON files, the first the one the others are held against")
    parser.add_argument("--rows", metavar="REGEX", help="compare only the rows whose names match")
    parser.add_argument("--trim", action="store_true", help="write the first file's context and medians to the second")
    args = parser.parse_args()
    if args.trim:
        if len(args.runs) != 2:
            parser.error("--trim takes IN and OUT")
        trim(*args.runs)
        return 0
    if len(args.runs) < 2:
        parser.error("two or more runs to compare")
    return compare(args.runs, args.rows)


if __name__ == "__main__":
    run_tool(main)

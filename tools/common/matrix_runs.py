"""What the matrix tools read of a vorn-matrix JSON file (--benchmark_out=FILE
--benchmark_out_format=json): each row's medians and repetitions, and what the run ran on."""

import json
import re
import statistics
from dataclasses import dataclass, field

from .sources import context_names, counter_names

# The JSON's counters, by the names vorn-matrix gives them.
COUNTERS = counter_names()
# The context's keys, by the names vorn-matrix and Google Benchmark give them.
CONTEXT = context_names()

# Google Benchmark's median aggregate names its row in run_name; a row is kernel/target/size.
MEDIAN = "median"
# The filter that selects every row: Google Benchmark's default, and what vorn records without one.
FULL_FILTERS = ("", ".", ".*", "all")
UNKNOWN = "unknown"  # what vorn records for a fact its build did not know


def median_counters(benchmarks):
    """Per row, Google Benchmark's median aggregate where it reported one, else the median of the
    row's repetitions (the repetition itself where it is one)."""
    medians, repetitions = {}, {}
    for b in benchmarks:
        if b.get("error_occurred"):
            continue
        name = b.get("run_name", b["name"])
        if b.get("run_type") == "aggregate":
            if b.get("aggregate_name") == MEDIAN:
                medians[name] = b
        else:
            repetitions.setdefault(name, []).append(b)
    for name, runs in repetitions.items():
        if name not in medians and len(runs) == 1:
            medians[name] = runs[0]  # texts and all: a single repetition is its own median
        elif name not in medians:
            counters = {key for run in runs for key, value in run.items() if isinstance(value, (int, float))}
            medians[name] = {key: statistics.median(run[key] for run in runs if key in run) for key in counters}
    return medians


def repetitions_of(benchmarks):
    """Per row, its repetitions (not the aggregates) in the order they ran."""
    repetitions = {}
    for b in benchmarks:
        if b.get("run_type") != "aggregate" and not b.get("error_occurred"):
            repetitions.setdefault(b.get("run_name", b["name"]), []).append(b)
    return repetitions


def unstable_count(benchmarks):
    """(unstable repetitions, repetitions) over every row: from the repetitions where the file holds
    them, else from each row's mean of the 0/1 flag times its repetitions."""
    repetitions = repetitions_of(benchmarks)
    if repetitions:
        runs = [run for row in repetitions.values() for run in row]
        return round(sum(run.get(COUNTERS.unstable, 0) for run in runs)), len(runs)
    unstable = total = 0
    for b in benchmarks:
        if b.get("aggregate_name") == "mean":
            unstable += round(b.get(COUNTERS.unstable, 0) * b.get("repetitions", 0))
            total += b.get("repetitions", 0)
    return unstable, total


@dataclass
class Run:
    path: str
    context: dict
    medians: dict
    repetitions: dict = field(default_factory=dict)

    @property
    def processor(self):
        return self.context.get(CONTEXT.processor) or self.context.get(CONTEXT.host_name) or "an unnamed processor"

    @property
    def level(self):
        """"6 (avx512_dq_cd_bw_vl), calls AVX2", or what of it the context holds."""
        number, name = self.context.get(CONTEXT.target_level_number), self.context.get(CONTEXT.target_level)
        level = f"{number} ({name})" if number and name else name or number or "level unknown"
        dispatched = self.context.get(CONTEXT.dispatched_variants)
        return f"{level}, calls {dispatched}" if dispatched else level

    @property
    def model(self):
        model = self.context.get(CONTEXT.model, "")
        found = re.match(r"(llvm-mca \S+ for \S+)", model)
        return found.group(1) if found else (model.split(":")[0] if model else "model unknown")

    @property
    def bound_model(self):
        """'"store streams in line" (97cf2d2d31d2b2d7)', None where the run does not record it."""
        digest = self.context.get(CONTEXT.bound_model_digest)
        return f'"{self.context.get(CONTEXT.bound_model, "unnamed")}" ({digest})' if digest else None

    @property
    def commit(self):
        """vorn's commit, None where the run does not record it or its build did not know it."""
        commit = self.context.get(CONTEXT.vorn_commit)
        return commit if commit and commit != UNKNOWN else None

    @property
    def filter(self):
        """The run's --benchmark_filter, None where the file does not record it."""
        return self.context.get(CONTEXT.benchmark_filter)

    @property
    def full(self):
        return self.filter in FULL_FILTERS

    @property
    def working_sets(self):
        """The working sets the run chose from its caches, whichever its filter kept."""
        return set(re.findall(r"(\d+[KMG]iB) \(", self.context.get(CONTEXT.working_sets, "")))


def load_run(path):
    with open(path) as f:
        data = json.load(f)
    benchmarks = data.get("benchmarks", [])
    medians = {name: row for name, row in median_counters(benchmarks).items() if COUNTERS.cycles_per_element in row}
    return Run(path, data.get("context", {}), medians, repetitions_of(benchmarks))


def same_bound_model(runs):
    """Whether every run records its bound model and all are the one model: only then do their
    efficiencies, each a bound over a measurement, compare."""
    models = {run.context.get(CONTEXT.bound_model_digest) for run in runs}
    return len(models) == 1 and None not in models


def bound_models_text(letters, runs):
    """'A "x" (digest), B "y" (digest)', each run's bound model or that it records none."""
    return ", ".join(f"{letter} {run.bound_model or 'not recorded'}" for letter, run in zip(letters, runs))


def bound_model_refusal(letters, runs):
    """The one line that says why efficiencies are not compared, None where they are."""
    if same_bound_model(runs):
        return None
    return ("efficiencies not compared: they are bounds over measurements, and the runs' bound models "
            f"{'differ' if all(run.bound_model for run in runs) else 'are not all recorded'}: "
            f"{bound_models_text(letters, runs)}")


def commit_note(letters, runs):
    """A line naming each run's commit where they differ or some are not recorded, else None."""
    commits = [run.commit for run in runs]
    if len(set(commits)) == 1 and commits[0]:
        return None
    why = "the runs are of different commits of vorn" if all(commits) else "not every run records its commit"
    return f"note: {why}: " + ", ".join(f"{letter} {commit or 'not recorded'}" for letter, commit in zip(letters, commits))

"""What the tools know of vorn, read from its sources rather than copied: the targets and their
lane widths (the target table), the kernels with their facts (the kernel list's columns), and the
counts a bound is made of (the fields of Counts) and the counters of vorn-matrix's JSON (the tables of
bench/results/counters.cpp).
"""

import re
from dataclasses import dataclass, replace
from functools import cache
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent.parent
KERNEL_LIST = ROOT / "core" / "kernel_list-inl.h"
LAYOUT = ROOT / "core" / "layout.h"
TARGET_TABLE = ROOT / "core" / "targets.h"
COUNTER_TABLES = ROOT / "bench" / "results" / "counters.cpp"
PROBE_QUANTITIES = ROOT / "bench" / "measure" / "calibrate.h"
CONTEXT_KEYS = ROOT / "bench" / "results" / "context_keys.h"
MODEL_TABLE = ROOT / "bench" / "model" / "model_table.h"

GANG = ROOT / "gang"
KERNEL_SOURCES = ROOT / "kernels"
BOUND_MODEL = ROOT / "bench" / "model" / "bound_model.h"
FUSED_MUL_ADD = re.compile(r"inline Floats mul_add\([^)]*\)\s*\{\s*return _mm\d*_fmadd_ps\(")
# The gang's operations that multiply and add in one: fused where the target's mul_add is.
FUSING_CALL = re.compile(r"\b(mul_add|squared_length)\(")
COUNTS = re.compile(r"^struct Counts \{\n(.*?)^\};", re.MULTILINE | re.DOTALL)
COUNT_FIELD = re.compile(r"^\s*double (\w+) = 0\.0;", re.MULTILINE)

TARGET_ENTRY = re.compile(r"\{Target::(\w+),\s*\"(\w+)\",\s*\"[^\"]*\",\s*(\d+),\s*(\d+)\}")
# VORN_KERNEL(name, type, family, unit, loads, stores, extent, partner, "description")
KERNEL_ENTRY = re.compile(r"^VORN_KERNEL\(" + r",\s*".join([r"(\w+)"] * 8) + r',\s*"([^"]*)"\)', re.MULTILINE)
NO_PARTNER = "none"
ELEMENT_FLOATS = re.compile(r"kElementFloats\s*=\s*(\d+)")
# {"name", &Figures::member, ..., Rows::kind, When::when}, {"name", &RowResult::member, Rows::kind},
# {"name", &ModelCell::member}, {"name", &Job::member, Rows::kind}: an entry's name and what it
# counts, then the rest of it.
COUNTER_ENTRY = re.compile(r'\{"(\w+)",\s*&(Figures|RowResult|ModelCell|Job)::(\w+)')
COUNTER_ROWS = re.compile(r"Rows::(\w+)")
COUNTER_WHEN = re.compile(r"When::(\w+)")
# When an entry without a When is carried: a ratio or a text where the row has one, the model's
# figures where the model is current, a job's fact where the job has it.
WHEN_OF_KIND = {"RowResult": "positive", "ModelCell": "current", "Job": "known"}
# {Side::side, "name", ...}: a probe's quantity beside the terms, carried as probed_<name> on every
# row where the bound took it (the loop over kSideQuantities in counters.cpp).
SIDE_ENTRY = re.compile(r'\{Side::(\w+),\s*"(\w+)"')
PROBED_PREFIX = "probed_"
# {ContextKey::key, "name"}: a key of vorn-matrix's JSON context, a prefix's name ending in "_";
# kLibraryContextKeys: Google Benchmark's own.
CONTEXT_ENTRY = re.compile(r'\{ContextKey::(\w+),\s*"(\w+)"\}')
LIBRARY_CONTEXT = re.compile(r"kLibraryContextKeys\[\] = \{(.*?)\};", re.DOTALL)
# {ModelColumn::column, "name", figure}: a column of the model table, in its order.
MODEL_COLUMN = re.compile(r'\{ModelColumn::\w+,\s*"(\w+)",\s*(true|false)\}')


@dataclass(frozen=True)
class Target:
    name: str  # the namespace of its entry forms, vorn::<name>
    lanes: int
    lowest_level: int  # the lowest detected level that runs its variants


@cache
def targets():
    """The targets every kernel is compiled for, lowest first."""
    if found := TARGET_ENTRY.findall(TARGET_TABLE.read_text()):
        return tuple(Target(name, int(lanes), int(level)) for _, name, lanes, level in found)
    raise LookupError(f"no target table found in {TARGET_TABLE}")


def target_names():
    return tuple(t.name for t in targets())


def lanes(target_name):
    return next(t.lanes for t in targets() if t.name == target_name)


@dataclass(frozen=True)
class Kernel:
    name: str
    entry_form_type: str
    family: str
    unit: str  # one_float or vector3
    loads: str  # none, contiguous, per_lane, coalesced or mixed
    stores: str
    extent: str  # counted or fixed
    partner: str  # a kernel, a scalar loop, or "" for none
    description: str


@cache
def kernel_facts():
    """Every kernel of the kernel list with its columns, in the list's order."""
    found = [Kernel(*columns) for columns in KERNEL_ENTRY.findall(KERNEL_LIST.read_text())]
    if not found:
        raise LookupError(f"no kernel found in {KERNEL_LIST}")
    return tuple(replace(k, partner="" if k.partner == NO_PARTNER else k.partner) for k in found)


def kernels():
    return tuple(k.name for k in kernel_facts())


def kernel(name):
    return next(k for k in kernel_facts() if k.name == name)


def row_order(names):
    """The matrix's order of rows: the kernel list's, each kernel's partner just before the first
    kernel that names it (bench/model/kernel_table.h orders its rows so)."""
    listed = [k for k in kernel_facts() if k.name in names]
    order = []
    for k in listed:
        if k.partner and k.partner not in order:
            order.append(k.partner)
        if k.name not in order:
            order.append(k.name)
    return tuple(order)


def families(names):
    """(family, kernels in row order, the scalar loop they share or None) of the named kernels,
    families in the order of their first row."""
    found = {}
    for name in row_order(names):
        if name in kernels():
            found.setdefault(kernel(name).family, []).append(name)
    result = []
    for family, members in found.items():
        partners = {kernel(m).partner for m in members} - set(kernels()) - {""}
        result.append((family, tuple(members), partners.pop() if len(partners) == 1 else None))
    return result


def split_entry_form(entry_form):
    """(target, kernel) of vorn::<target>::<kernel>."""
    _, target, kernel = entry_form.split("::")
    return target, kernel


def entry_forms():
    return [f"vorn::{target}::{kernel}" for target in target_names() for kernel in kernels()]


@cache
def element_floats():
    """Floats per element of each kernel: 1 for a float, 3 for an interleaved three-float vector."""
    vector_floats = int(ELEMENT_FLOATS.search(LAYOUT.read_text()).group(1))
    per_unit = {"one_float": 1, "vector3": vector_floats}
    return {k.name: per_unit[k.unit] for k in kernel_facts()}


def element_name(kernel):
    """The unit's name as the model table writes it."""
    return "float" if element_floats()[kernel] == 1 else "vector3"


@cache
def count_fields():
    """The fields of Counts in bench/model/bound_model.h, in their order: what a bound counts per element."""
    if (found := COUNTS.search(BOUND_MODEL.read_text())) and (fields := COUNT_FIELD.findall(found.group(1))):
        return tuple(fields)
    raise LookupError(f"no struct Counts with double fields found in {BOUND_MODEL}")


@cache
def fusing_targets():
    """The targets whose gang's mul_add is one fused multiply-add (gang/<target>.h)."""
    return tuple(t for t in target_names() if FUSED_MUL_ADD.search((GANG / f"{t}.h").read_text()))


@cache
def fusing_kernels():
    """The kernels defined in a source of kernels/ that multiplies and adds through the gang: the
    only ones that fuse, and only on the fusing targets (-ffp-contract=off fuses nothing else)."""
    texts = [path.read_text() for path in sorted(KERNEL_SOURCES.glob("*.cpp"))]
    fusing = [text for text in texts if FUSING_CALL.search(text)]
    return tuple(k.name for k in kernel_facts() if any(re.search(rf"\bvoid {k.name}\(", text) for text in fusing))


@dataclass(frozen=True)
class Counter:
    name: str  # in the JSON
    # what it counts: a member of Figures, RowResult (a ratio, or a text such as the shortfall),
    # ModelCell (the model's) or Job (a fact of the row's job, where it has one)
    figure: str
    rows: str  # which rows carry it: every, single (single-thread) or threaded
    # always, bounded (rows with a bound), positive (where above 0, or a text where there is one),
    # current (a current model) or known (where the job has it)
    when: str

    @property
    def after_run(self):
        """A ratio or the model's: put on a row's repetitions and median once the run is over."""
        return self.figure.startswith(("RowResult::", "ModelCell::"))

    def carried_by(self, threaded):
        return self.rows == "every" or (self.rows == "threaded") == threaded

    def expected_on(self, threaded, annotated, bounded=True):
        """Whether a run carries it: a repetition or median is `annotated` with the ratios after the
        run; None where that depends on the figure's value."""
        if not self.carried_by(threaded) or (self.after_run and not annotated) or (self.when == "bounded" and not bounded):
            return False
        return True if self.when in ("always", "bounded") else None


@cache
def counters():
    """Every counter of vorn-matrix's JSON, in the order of the tables, but those of the throughput
    terms (probed_<quantity>, each where the bound used it)."""
    text = COUNTER_TABLES.read_text()
    entries = list(COUNTER_ENTRY.finditer(text))
    found = []
    for entry, following in zip(entries, entries[1:] + [None]):
        rest = text[entry.end():following.start() if following else text.find("};", entry.end())]
        name, kind, member = entry.groups()
        rows = COUNTER_ROWS.search(rest)
        when = COUNTER_WHEN.search(rest)
        # A ratio is put on where it is above 0, the model's figures where the model is current.
        found.append(Counter(name, f"{kind}::{member}", rows[1],
                             when[1] if when else WHEN_OF_KIND[kind]))
    if not found:
        raise LookupError(f"no counter found in {COUNTER_TABLES}")
    sides = SIDE_ENTRY.findall(PROBE_QUANTITIES.read_text())
    if not sides:
        raise LookupError(f"no kSideQuantities found in {PROBE_QUANTITIES}")
    found += [Counter(PROBED_PREFIX + name, f"Side::{side}", "every", "positive") for side, name in sides]
    return tuple(found)


class Names:
    """Names as attributes, so that a name the tables lack fails where it is read."""

    def __init__(self, names, what, source):
        self._names, self._what, self._source = dict(names), what, source

    def __getattr__(self, attribute):
        if attribute.startswith("_") or attribute not in self._names:
            raise AttributeError(f"vorn-matrix has no {self._what} {attribute!r} ({self._source})")
        return self._names[attribute]


@cache
def counter_names():
    return Names(((c.name, c.name) for c in counters()), "counter", COUNTER_TABLES)


@cache
def model_columns():
    """The model table's columns in their order, as (name, whether llvm-mca's figure) pairs."""
    if found := MODEL_COLUMN.findall(MODEL_TABLE.read_text()):
        return tuple((name, figure == "true") for name, figure in found)
    raise LookupError(f"no kModelColumns found in {MODEL_TABLE}")


@cache
def model_column_names():
    return Names(((name, name) for name, _ in model_columns()), "model table column", MODEL_TABLE)


@cache
def context_keys():
    """The keys of vorn-matrix's JSON context in the order of its table (a prefix's name ends in
    "_"), as (key, name) pairs."""
    if found := CONTEXT_ENTRY.findall(CONTEXT_KEYS.read_text()):
        return tuple(found)
    raise LookupError(f"no kContextKeys found in {CONTEXT_KEYS}")


@cache
def library_context_keys():
    """The keys that Google Benchmark writes into the context itself."""
    if found := LIBRARY_CONTEXT.search(CONTEXT_KEYS.read_text()):
        return tuple(re.findall(r'"(\w+)"', found.group(1)))
    raise LookupError(f"no kLibraryContextKeys found in {CONTEXT_KEYS}")


@cache
def context_names():
    """The context's keys as attributes, vorn-matrix's by their C++ names and Google Benchmark's."""
    return Names([*context_keys(), *((k, k) for k in library_context_keys())], "context key", CONTEXT_KEYS)

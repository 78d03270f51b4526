"""What the tools know of vorn, read from its sources rather than copied: the targets and their
lane widths (the target table), and the kernels with their facts (the kernel list's columns).
"""

import re
from dataclasses import dataclass, replace
from functools import cache
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
KERNEL_LIST = ROOT / "core" / "kernel_list-inl.h"
LAYOUT = ROOT / "core" / "layout.h"
TARGET_TABLE = ROOT / "core" / "targets.h"

TARGET_ENTRY = re.compile(r"\{Target::(\w+),\s*\"(\w+)\",\s*\"[^\"]*\",\s*(\d+),\s*(\d+)\}")
# VORN_KERNEL(name, type, family, unit, loads, stores, extent, partner, "description")
KERNEL_ENTRY = re.compile(r"^VORN_KERNEL\(" + r",\s*".join([r"(\w+)"] * 8) + r',\s*"([^"]*)"\)', re.MULTILINE)
NO_PARTNER = "none"
ELEMENT_FLOATS = re.compile(r"kElementFloats\s*=\s*(\d+)")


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

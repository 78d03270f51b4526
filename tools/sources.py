"""What the tools know of vorn, read from its sources rather than copied: the targets and their
lane widths (the target table), the kernels (the kernel list) and the unit each kernel is
counted in (the matrix's kernel table).
"""

import re
from dataclasses import dataclass
from functools import cache
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
KERNEL_LIST = ROOT / "core" / "kernel_list-inl.h"
KERNEL_TABLE = ROOT / "bench" / "kernel_table.h"
LAYOUT = ROOT / "core" / "layout.h"
TARGET_TABLE = ROOT / "core" / "targets.h"

TARGET_ENTRY = re.compile(r"\{Target::(\w+),\s*\"(\w+)\",\s*\"[^\"]*\",\s*(\d+),")
KERNEL_ENTRY = re.compile(r"^VORN_KERNEL\((\w+),", re.MULTILINE)
# A kernel row names its kernel, then its unit, with no other row's braces between.
ROW_UNIT = re.compile(r"&EntryForms::(\w+),[^&{}]*?\b(kFloat|kVector3)\b")
UNTIMED_UNIT = re.compile(r"\{\"(\w+)\",\s*(kFloat|kVector3)\}")
ELEMENT_FLOATS = re.compile(r"kElementFloats\s*=\s*(\d+)")


@dataclass(frozen=True)
class Target:
    name: str  # the namespace of its entry forms, vorn::<name>
    lanes: int


@cache
def targets():
    """The targets every kernel is compiled for, lowest first."""
    if found := TARGET_ENTRY.findall(TARGET_TABLE.read_text()):
        return tuple(Target(name, int(lanes)) for _, name, lanes in found)
    raise LookupError(f"no target table found in {TARGET_TABLE}")


def target_names():
    return tuple(t.name for t in targets())


def lanes(target_name):
    return next(t.lanes for t in targets() if t.name == target_name)


@cache
def kernels():
    return tuple(KERNEL_ENTRY.findall(KERNEL_LIST.read_text()))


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
    per_unit = {"kFloat": 1, "kVector3": vector_floats}
    text = KERNEL_TABLE.read_text()
    found = {kernel: per_unit[unit] for kernel, unit in ROW_UNIT.findall(text) + UNTIMED_UNIT.findall(text)}
    missing = [k for k in kernels() if k not in found]
    if missing:
        raise LookupError(f"{KERNEL_TABLE} gives no unit for: " + ", ".join(missing))
    return found


def element_name(kernel):
    """The unit's name as the model table writes it."""
    return "float" if element_floats()[kernel] == 1 else "vector3"

#!/usr/bin/env python3
"""What `vorn-matrix --kernels` says of each kernel's accesses is what each target's hot loop in
libvorn.a makes, as the access audit tells them apart: a phrase of ACCESS_PHRASES in a kernel's
line claims its accesses on the targets in the parentheses after it, or on all its targets. Where
a line claims an access of a direction, every target has one, and the loop makes those and no other.

usage: check_kernel_accesses.py VORN_MATRIX LIBRARY OBJDUMP"""

import os
import re
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools"))
from audit_access import access  # noqa: E402
from common.hot_loops import hot_loops  # noqa: E402
from common.sources import target_names  # noqa: E402

# The words of the kernel lines, and the shapes of the access audit each stands for.
ACCESS_PHRASES = {
    r"whole-vector loads": ("load", {"contiguous"}),
    r"a load per lane": ("load", {"lane"}),
    r"hardware gathers?": ("load", {"gather", "wide gather"}),
    r"whole-vector stores": ("store", {"contiguous"}),
    r"a store per lane": ("store", {"lane"}),
    r"hardware scatters?": ("store", {"scatter"}),
}
TARGETS = target_names()
KERNEL_LINE = re.compile(r"^  (\w+) +(.+)\n +targets ([\w ]+);", re.MULTILINE)
PARENTHESES = re.compile(r"\(([^)]*)\)")


def targets_in(text):
    """"sse2 to avx" and "avx2, avx512": the targets named, in their order."""
    named = []
    for item in re.split(r",\s*|\s+and\s+", text.strip()):
        first, _, last = item.partition(" to ")
        if first not in TARGETS or (last and last not in TARGETS):
            raise ValueError(f"({text}): {item} is no target or range of targets")
        named += TARGETS[TARGETS.index(first):TARGETS.index(last or first) + 1]
    return named


def claims(description, targets):
    """{(target, direction): shapes the line claims} for one kernel's line."""
    found = sorted((m.start(), m.end(), phrase) for phrase in ACCESS_PHRASES
                   for m in re.finditer(phrase, description))
    claimed = {}
    for i, (_, end, phrase) in enumerate(found):
        until = found[i + 1][0] if i + 1 < len(found) else len(description)
        named = PARENTHESES.match(description[end:until].lstrip())
        direction, shapes = ACCESS_PHRASES[phrase]
        for target in targets_in(named.group(1)) if named else targets:
            claimed.setdefault((target, direction), set()).update(shapes)
    return claimed


def disagreements(kernel, description, targets, loops):
    claimed = claims(description, targets)
    found = []
    for direction in {direction for _, direction in claimed}:
        for target in targets:
            shapes = claimed.get((target, direction))
            if shapes is None:
                found.append(f"{kernel}: the line says nothing of {target}'s {direction}s")
                continue
            loop = loops[f"vorn::{target}::{kernel}"]
            made = {a[1] for a in map(access, loop.instructions) if a and a[0] == direction}
            if not made & shapes:
                found.append(f"{kernel}/{target}: the line says {' or '.join(sorted(shapes))} {direction}s; "
                             f"the hot loop makes {', '.join(sorted(made)) or 'none'}")
            elif made - shapes:
                found.append(f"{kernel}/{target}: the hot loop also makes {', '.join(sorted(made - shapes))} "
                             f"{direction}s, which the line does not say")
    return found


def main():
    matrix, library, objdump = sys.argv[1:4]
    listing = subprocess.run([matrix, "--kernels"], capture_output=True, text=True, check=True).stdout
    loops = hot_loops(library, objdump)
    problems, checked = [], 0
    for kernel, description, listed in KERNEL_LINE.findall(listing):
        targets = [target for target in listed.split() if target in TARGETS]
        if targets:
            problems += disagreements(kernel, description, targets, loops)
            checked += any(re.search(phrase, description) for phrase in ACCESS_PHRASES)
    for problem in problems:
        print(problem)
    if not checked:
        problems.append("no kernel line names an access")
    print(f"FAILED: {len(problems)} disagreement(s)" if problems else
          f"the {checked} kernel lines that name accesses say what each target's hot loop makes")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())

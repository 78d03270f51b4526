#!/usr/bin/env python3
"""Checks the memory accesses of every entry form's hot loop against the access shape its row of
the report stands for: hardware gathers, lane-by-lane loads, contiguous loads, lane-by-lane or
contiguous stores.

Usage: audit_access.py [--objdump PATH] LIBRARY
       audit_access.py --self-test

Accesses to the stack (temporaries) and to constants are left aside, and so are the tail gang's
lane loops and the setup, which lie outside the hot loop.
"""

import sys

from hot_loops import hot_loops, hot_loops_from_text, listing
from instructions import library_tool_arguments, report, report_self_test
from sources import target_names

VECTOR_TARGETS = target_names()
# The targets without a hardware gather: their gathers go lane by lane.
EMULATED_GATHER_TARGETS = ("sse2", "sse4", "avx")

# (targets, kernels, "load" or "store", shape that must occur, shapes that must not).
RULES = [
    (("avx2",), ("read_gather", "aos_sum_coalesced", "aos_sum_offset"), "load", "gather", ("contiguous", "lane")),
    (EMULATED_GATHER_TARGETS, ("read_gather", "aos_sum_offset"), "load", "lane", ("contiguous", "gather")),
    (VECTOR_TARGETS, ("read_vector", "soa_sum", "varying_sum", "aos_sum_swizzle"), "load", "contiguous",
     ("lane", "gather")),
    (EMULATED_GATHER_TARGETS, ("aos_sum_coalesced",), "load", "contiguous", ("lane", "gather")),
    (VECTOR_TARGETS, ("write_vector",), "store", "contiguous", ("lane",)),
    (VECTOR_TARGETS, ("write_scatter",), "store", "lane", ("contiguous",)),
]


def access(insn):
    """(\"load\" or \"store\", shape) of an instruction's access to data memory, or None."""
    found = insn.data_access()
    if found is None:
        return None
    direction, _ = found
    if insn.is_a("gather"):
        return direction, "gather"
    if insn.is_lane_access():
        return direction, "lane"
    return direction, "contiguous"


def loop_violations(name, loop):
    target, kernel = name.split("::")[1:3]
    found = []
    accesses = [(insn, access(insn)) for insn in loop.instructions]
    for targets, kernels, direction, required, forbidden in RULES:
        if target not in targets or kernel not in kernels:
            continue
        shapes = [(insn, a[1]) for insn, a in accesses if a and a[0] == direction]
        if not any(shape == required for _, shape in shapes):
            found.append(f"{name}: no {required} {direction} in the hot loop {loop.start:x}-{loop.end:x}")
        for insn, shape in shapes:
            if shape in forbidden:
                found.append(f"{name}: {insn.address:x}: {insn.text}  (a {shape} {direction}, expected {required})")
    return found


def audit(loops):
    violations = []
    for name, loop in loops.items():
        violations += loop_violations(name, loop)
    return violations


def self_test():
    """Canned hot loops: the shapes the report compares pass, planted ones fail."""
    back = "jne 0 <x>"
    cases = [
        ("lane-by-lane scatter", "vorn::sse2::write_scatter",
         ["movss %xmm0,(%rax,%rdi,1)", "extractps $0x1,%xmm0,(%rax,%rsi,1)", "add $0x10,%rax", back], False),
        ("a smart scatter storing a whole vector", "vorn::sse2::write_scatter",
         ["movss %xmm0,(%rax,%rdi,1)", "movups %xmm0,(%rax)", "add $0x10,%rax", back], True),
        ("contiguous stores", "vorn::avx::write_vector",
         ["vmovups %xmm0,(%rdi)", "vextractf128 $0x1,%ymm0,0x10(%rdi)", "add $0x20,%rdi", back], False),
        ("hardware gather", "vorn::avx2::read_gather",
         ["vgatherdps %ymm4,(%rax,%ymm2,1),%ymm1", "vaddps %ymm1,%ymm0,%ymm0", "add $0x20,%rax", back], False),
        ("an AVX2 gather that loads contiguously", "vorn::avx2::read_gather",
         ["vmovups (%rax),%ymm1", "vaddps %ymm1,%ymm0,%ymm0", "add $0x20,%rax", back], True),
        ("an AVX2 gather with a stray lane load", "vorn::avx2::aos_sum_offset",
         ["vgatherdps %ymm4,(%rax,%ymm2,1),%ymm1", "vmovss 0x4(%rax),%xmm2", "add $0x20,%rax", back], True),
        ("lane-by-lane offset loads", "vorn::sse4::aos_sum_offset",
         ["movss (%rax,%rcx,1),%xmm0", "insertps $0x10,(%rax,%rdx,1),%xmm0", "add $0x30,%rax", back], False),
        ("offset loads merged into one 8-byte load", "vorn::sse2::aos_sum_offset",
         ["movss (%rax,%rcx,1),%xmm0", "movsd (%rax,%rdx,1),%xmm1", "add $0x30,%rax", back], True),
        ("contiguous loads, spill to the stack aside", "vorn::sse2::read_vector",
         ["movups (%rdi),%xmm1", "movss %xmm1,-0x4(%rsp)", "addps %xmm1,%xmm0", "add $0x10,%rdi", back], False),
        ("a contiguous read that went lane by lane", "vorn::avx::read_vector",
         ["vmovss (%rdi),%xmm1", "vaddps %xmm1,%xmm0,%xmm0", "add $0x20,%rdi", back], True),
        ("a blocked sum without a contiguous load", "vorn::sse4::soa_sum",
         ["addps %xmm1,%xmm0", "add $0x60,%rdi", back], True),
    ]
    failures = []
    for title, name, body, should_fail in cases:
        loops = hot_loops_from_text(listing({f"{name}(float*)": body + ["ret"]}), [name])
        found = audit(loops)
        if bool(found) != should_fail:
            failures.append(f"{title}: expected {'a violation' if should_fail else 'none'}, got {found}")
    return report_self_test(failures, f"{len(cases)} canned cases behave")


def main():
    args = library_tool_arguments(__doc__)
    if args is None:
        return self_test()
    loops = hot_loops(args.library, args.objdump)
    return report(audit(loops), "access-shape violation(s)",
                  f"every hot loop of {len(loops)} entry forms makes the accesses of its row")


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""Checks the memory accesses of every entry form's hot loop against its kernel's loads and stores
columns in the kernel list: hardware gathers (512-bit ones on AVX-512), lane-by-lane loads,
contiguous loads, lane-by-lane, hardware-scattered or contiguous stores. A loop that scatters makes no vector
store, and no gather merges into a register carried over from the previous pass: each gather's
destination is written afresh earlier in the pass, by an instruction that does not merge. AVX
stores 16-byte halves from registers, never a 256-bit register to memory.

Usage: audit_access.py [--objdump PATH] LIBRARY
       audit_access.py --self-test

Accesses to the stack (temporaries) and to constants are left aside, and so are the tail gang's
lane loops and the setup, which lie outside the hot loop.
"""

from common.hot_loops import hot_loops, hot_loops_from_text, listing
from common.instructions import library_tool_arguments, misjudged, report, report_self_test
from common.sources import kernel, target_names
from common.command import run_tool

VECTOR_TARGETS = target_names()
# The targets without a hardware gather: their gathers go lane by lane.
EMULATED_GATHER_TARGETS = ("sse2", "sse4", "avx")
# The targets without a hardware scatter: their scatters go lane by lane.
LANE_SCATTER_TARGETS = ("sse2", "sse4", "avx", "avx2")
GATHERS = ("gather", "wide gather")
# The targets whose stores are two 16-byte halves from registers (gang/avx.h): the write stream
# that bounds them calibrates that form, and a 256-bit store (even one that the build's split flag
# turns into vmovups and vextractf128) is another instruction mix.
HALF_STORE_TARGETS = ("avx",)
HALF_BITS = 128

# For each access shape of the kernel list's loads and stores columns: (targets, "load" or
# "store", shape that must occur, shapes that must not). Shapes without rules (none, mixed) are not checked.
SHAPE_RULES = {
    ("load", "per_lane"): [
        (("avx2",), "gather", ("contiguous", "lane")),
        (("avx512",), "wide gather", ("contiguous", "lane", "gather")),
        (EMULATED_GATHER_TARGETS, "lane", ("contiguous",) + GATHERS),
    ],
    ("load", "coalesced"): [
        (("avx2",), "gather", ("contiguous", "lane")),
        (("avx512",), "wide gather", ("contiguous", "lane", "gather")),
        (EMULATED_GATHER_TARGETS, "contiguous", ("lane",) + GATHERS),
    ],
    ("load", "contiguous"): [(VECTOR_TARGETS, "contiguous", ("lane",) + GATHERS)],
    ("store", "contiguous"): [(VECTOR_TARGETS, "contiguous", ("lane", "scatter"))],
    ("store", "per_lane"): [
        (LANE_SCATTER_TARGETS, "lane", ("contiguous", "scatter")),
        (("avx512",), "scatter", ("contiguous", "lane")),
    ],
}


def rules_of(kernel_name):
    """(targets, "load" or "store", required shape, forbidden shapes) for one kernel's columns."""
    facts = kernel(kernel_name)
    return [(targets, direction, required, forbidden)
            for direction, shape in (("load", facts.loads), ("store", facts.stores))
            for targets, required, forbidden in SHAPE_RULES.get((direction, shape), [])]

def access(insn):
    """(\"load\" or \"store\", shape) of an instruction's access to data memory, or None."""
    found = insn.data_access()
    if found is None:
        return None
    direction, _ = found
    if insn.is_a("gather"):
        return direction, "wide gather" if insn.vector_width() == 512 else "gather"
    if insn.is_a("scatter"):
        return direction, "scatter"
    if insn.is_lane_access():
        return direction, "lane"
    return direction, "contiguous"


def scatter_violations(name, loop, accesses):
    """A loop that scatters stores nothing with a vector store."""
    stores = [(insn, a[1]) for insn, a in accesses if a and a[0] == "store"]
    if not any(shape == "scatter" for _, shape in stores):
        return []
    return [f"{name}: {insn.address:x}: {insn.text}  (a vector store in a loop that scatters)"
            for insn, shape in stores if shape == "contiguous"]


def half_store_violations(name, target, accesses):
    """On the targets that store halves, no store names a register wider than a half."""
    if target not in HALF_STORE_TARGETS:
        return []
    return [f"{name}: {insn.address:x}: {insn.text}  (a 256-bit store, expected two 16-byte halves)"
            for insn, a in accesses if a and a[0] == "store" and insn.vector_width() > HALF_BITS]


def carried_gather_violations(name, loop):
    """Gathers whose destination was last written, earlier in the pass, by nothing or by an
    instruction that merges: such a gather waits on the previous pass's register or on another
    gather."""
    found = []
    for position, insn in enumerate(loop.instructions):
        if not insn.is_a("gather"):
            continue
        register = insn.written_vector_register()
        last_write = next((earlier for earlier in reversed(loop.instructions[:position])
                           if earlier.written_vector_register() == register), None)
        if last_write is None:
            found.append(f"{name}: {insn.address:x}: {insn.text}  (merges into {insn.destination.register} as the "
                         "previous pass left it)")
        elif last_write.merges():
            found.append(f"{name}: {insn.address:x}: {insn.text}  (merges into {insn.destination.register} as "
                         f"{last_write.text} left it)")
    return found


def loop_violations(name, loop):
    target, kernel_name = name.split("::")[1:3]
    found = []
    accesses = [(insn, access(insn)) for insn in loop.instructions]
    for targets, direction, required, forbidden in rules_of(kernel_name):
        if target not in targets:
            continue
        shapes = [(insn, a[1]) for insn, a in accesses if a and a[0] == direction]
        if not any(shape == required for _, shape in shapes):
            found.append(f"{name}: no {required} {direction} in the hot loop {loop.start:x}-{loop.end:x}")
        for insn, shape in shapes:
            if shape in forbidden:
                found.append(f"{name}: {insn.address:x}: {insn.text}  (a {shape} {direction}, expected {required})")
    return (found + scatter_violations(name, loop, accesses) + half_store_violations(name, target, accesses)
            + carried_gather_violations(name, loop))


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
        ("contiguous stores in 16-byte halves", "vorn::avx::write_vector",
         ["vmovups %xmm2,0x10(%rdi)", "add $0x20,%rdi", "vmovups %xmm1,-0x20(%rdi)", back], False),
        ("an AVX store of one 256-bit register, split by the build", "vorn::avx::write_vector",
         ["vmovups %xmm0,(%rdi)", "vextractf128 $0x1,%ymm0,0x10(%rdi)", "add $0x20,%rdi", back], True),
        ("an AVX store of a whole 256-bit register", "vorn::avx::write_vector",
         ["vmovups %ymm0,(%rdi)", "add $0x20,%rdi", back], True),
        ("AVX2 stores a whole 256-bit register", "vorn::avx2::write_vector",
         ["vmovups %ymm0,(%rdi)", "add $0x20,%rdi", back], False),
        ("hardware gather into a zero copied in every pass", "vorn::avx2::read_gather",
         ["vmovaps %ymm4,%ymm1", "vmovaps %ymm3,%ymm5", "vgatherdps %ymm5,(%rax,%ymm2,1),%ymm1",
          "vaddps %ymm1,%ymm0,%ymm0", "add $0x20,%rax", back], False),
        ("hardware gather into a register zeroed in every pass", "vorn::avx2::read_gather",
         ["vxorps %xmm1,%xmm1,%xmm1", "vmovaps %ymm3,%ymm5", "vgatherdps %ymm5,(%rax,%ymm2,1),%ymm1",
          "vaddps %ymm1,%ymm0,%ymm0", "add $0x20,%rax", back], False),
        ("a gather merging into the previous pass's register", "vorn::avx2::read_gather",
         ["vmovaps %ymm3,%ymm4", "vgatherdps %ymm4,(%rax,%ymm2,1),%ymm1", "vaddps %ymm1,%ymm0,%ymm0",
          "add $0x20,%rax", back], True),
        ("a gather merging into the pass's earlier gather", "vorn::avx2::aos_sum_offset",
         ["vmovaps %ymm4,%ymm1", "vgatherdps %ymm5,(%rax,%ymm2,1),%ymm1", "vaddps %ymm1,%ymm0,%ymm0",
          "vgatherdps %ymm6,0x4(%rax,%ymm2,1),%ymm1", "vaddps %ymm1,%ymm7,%ymm7", "add $0x20,%rax", back], True),
        ("a gather whose register is written only after it", "vorn::avx2::read_gather",
         ["vgatherdps %ymm5,(%rax,%ymm2,1),%ymm1", "vaddps %ymm1,%ymm0,%ymm0", "vmovaps %ymm4,%ymm1",
          "add $0x20,%rax", back], True),
        ("an AVX2 gather that loads contiguously", "vorn::avx2::read_gather",
         ["vmovups (%rax),%ymm1", "vaddps %ymm1,%ymm0,%ymm0", "add $0x20,%rax", back], True),
        ("an AVX2 gather with a stray lane load", "vorn::avx2::aos_sum_offset",
         ["vxorps %xmm1,%xmm1,%xmm1", "vgatherdps %ymm4,(%rax,%ymm2,1),%ymm1", "vmovss 0x4(%rax),%xmm2",
          "add $0x20,%rax", back], True),
        ("a 512-bit gather into a fresh zero", "vorn::avx512::read_gather",
         ["vmovaps %zmm3,%zmm1", "kmovw %k1,%k2", "vgatherdps (%rax,%zmm2,1),%zmm1{%k2}", "vaddps %zmm1,%zmm0,%zmm0",
          "add $0x40,%rax", back], False),
        ("an AVX-512 gather 256 bits wide", "vorn::avx512::aos_sum_coalesced",
         ["vmovaps %ymm3,%ymm1", "vmovaps %ymm4,%ymm5", "vgatherdps %ymm5,(%rax,%ymm2,1),%ymm1",
          "vaddps %zmm1,%zmm0,%zmm0", "add $0x40,%rax", back], True),
        ("a 512-bit gather merging into the previous pass's register", "vorn::avx512::aos_sum_offset",
         ["kmovw %k1,%k2", "vgatherdps (%rax,%zmm2,1),%zmm1{%k2}", "vaddps %zmm1,%zmm0,%zmm0", "add $0x40,%rax",
          back], True),
        ("a 512-bit gather into a register that a masked add merged into", "vorn::avx512::read_gather",
         ["vaddps %zmm6,%zmm7,%zmm1{%k3}", "kmovw %k1,%k2", "vgatherdps (%rax,%zmm2,1),%zmm1{%k2}",
          "vaddps %zmm1,%zmm0,%zmm0", "add $0x40,%rax", back], True),
        ("an AVX-512 scatter", "vorn::avx512::write_scatter",
         ["kmovw %k1,%k2", "vscatterdps %zmm1,(%rax,%zmm0,1){%k2}", "add $0x40,%rax", back], False),
        ("an AVX-512 scatter gone lane by lane", "vorn::avx512::write_scatter",
         ["vmovss %xmm1,(%rax,%rdi,1)", "vextractps $0x1,%xmm1,(%rax,%rsi,1)", "add $0x40,%rax", back], True),
        ("an AVX-512 scatter beside a vector store", "vorn::avx512::write_scatter",
         ["kmovw %k1,%k2", "vscatterdps %zmm1,(%rax,%zmm0,1){%k2}", "vmovups %zmm1,(%rax)", "add $0x40,%rax", back],
         True),
        ("AVX-512 rescale results by scatter", "vorn::avx512::aos_rescale",
         ["vmovaps %zmm3,%zmm1", "kmovw %k1,%k2", "vgatherdps (%rax,%zmm5,1),%zmm1{%k2}", "vdivps %zmm0,%zmm1,%zmm1",
          "kmovw %k1,%k3", "vscatterdps %zmm1,(%rax,%zmm5,1){%k3}", "add $0xc0,%rax", back], False),
        ("AVX-512 rescale results by a masked vector store", "vorn::avx512::aos_rescale",
         ["vmovaps %zmm3,%zmm1", "kmovw %k1,%k2", "vgatherdps (%rax,%zmm5,1),%zmm1{%k2}", "vdivps %zmm0,%zmm1,%zmm1",
          "vmovups %zmm1,(%rax){%k3}", "add $0xc0,%rax", back], True),
        ("a scatter on a target that has none", "vorn::avx2::write_scatter",
         ["vscatterdps %zmm1,(%rax,%zmm0,1){%k2}", "add $0x20,%rax", back], True),
        ("rescale results lane by lane", "vorn::sse4::aos_rescale",
         ["movups (%rax),%xmm1", "divps %xmm0,%xmm1", "movss %xmm1,(%rax)", "extractps $0x1,%xmm1,0xc(%rax)",
          "add $0x30,%rax", back], False),
        ("rescale results by a vector store where there is no scatter", "vorn::avx2::aos_rescale_offset",
         ["vgatherdps %ymm5,(%rax,%ymm2,1),%ymm1", "vdivps %ymm0,%ymm1,%ymm1", "vmovups %ymm1,(%rax)",
          "add $0x60,%rax", back], True),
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
    judged = [(title, audit(hot_loops_from_text(listing({f"{name}(float*)": body + ["ret"]}), [name])), should_fail)
              for title, name, body, should_fail in cases]
    return report_self_test(misjudged(judged), f"{len(cases)} canned cases behave")


def main():
    args = library_tool_arguments(__doc__)
    if args is None:
        return self_test()
    loops = hot_loops(args.library, args.objdump)
    return report(audit(loops), "access-shape violation(s)",
                  f"every hot loop of {len(loops)} entry forms makes the accesses of its row")


if __name__ == "__main__":
    run_tool(main)

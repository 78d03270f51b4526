"""The Highway peers as the tools read them: each function vorn::peers::highway::N_<TARGET>::<kernel>
that foreach_target.h compiled into the peers' library (bench/rows/peers_hwy.cpp), for the x86
targets, its kernel from the list in bench/rows/peers_hwy.h, and the hot loop of each, or why
there is none.
"""

import re
from functools import cache

from .hot_loops import find_hot_loop, functions_by_name
from .instructions import disassemble
from .sources import ROOT

PEERS_HEADER = ROOT / "bench" / "rows" / "peers_hwy.h"
PREFIX = "vorn::peers::highway::N_"
# Highway's x86 targets as the rows name them, lowest first; N_SCALAR and N_EMU128 are no x86 target.
TARGETS = ("ssse3", "sse4", "avx2", "avx3", "avx3_dl")
PEER_KERNEL = re.compile(r"\{&EntryForms::(\w+),\s*&Kernels::\w+\}")
NAME = re.compile(r"^vorn::peers::highway::N_(\w+)::(\w+)$")
# What each target's code needs beyond the one below, as the compiler's -march macros name it. GCC's
# -march names no AES for any processor (Highway's SSE4 needs it too), so it is not asked for.
TARGET_MACROS = {"ssse3": ("__SSSE3__",), "sse4": ("__SSE4_2__", "__PCLMUL__"),
                 "avx2": ("__AVX2__", "__FMA__", "__BMI2__", "__F16C__"),
                 "avx3": ("__AVX512F__", "__AVX512VL__", "__AVX512DQ__", "__AVX512BW__"),
                 "avx3_dl": ("__AVX512VNNI__", "__VPCLMULQDQ__", "__AVX512VBMI2__", "__VAES__",
                             "__AVX512VPOPCNTDQ__", "__AVX512BITALG__")}


@cache
def peer_kernels():
    """The kernels that have a Highway peer, in the order of kKernels."""
    if found := PEER_KERNEL.findall(PEERS_HEADER.read_text()):
        return tuple(found)
    raise LookupError(f"no kKernels list found in {PEERS_HEADER}")


def peer_name(target, kernel):
    return f"{PREFIX}{target.upper()}::{kernel}"


def split_peer(name):
    """(target, kernel) of a Highway peer's qualified name, or None for another function."""
    m = NAME.match(name)
    if not m or m.group(1).lower() not in TARGETS or m.group(2) not in peer_kernels():
        return None
    return m.group(1).lower(), m.group(2)


def runs_target(target, defined):
    """Whether a processor whose -march macros are `defined` runs the target's code."""
    needed = TARGETS[:TARGETS.index(target) + 1]
    return all(macro in defined for t in needed for macro in TARGET_MACROS[t])


def loop_width(loop):
    """The widest vector register the loop names, in bits: the width of its accesses."""
    return max((insn.vector_width() for insn in loop.instructions), default=0)


def peer_loops_from_text(text):
    """{qualified name: Loop or the reason there is none} of every Highway peer in the disassembly,
    in the order of TARGETS and then of the kernels."""
    by_name = functions_by_name(text)
    found = {}
    for target in TARGETS:
        for kernel in peer_kernels():
            name = peer_name(target, kernel)
            function = by_name.get((None, name))
            if function is None:
                continue  # a target this build did not compile
            loop = find_hot_loop(name, function, by_name)
            if loop is None:
                found[name] = "the tools find no loop in its code"
            elif loop.function != name:
                found[name] = f"its loop lies in another function, {loop.function}"
            elif loop.floats_per_iteration is None:
                found[name] = "the tools find no stride in its loop"
            else:
                found[name] = loop
    return found


def peer_loops(library, objdump="objdump"):
    return peer_loops_from_text(disassemble(objdump, library))

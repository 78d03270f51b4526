#!/usr/bin/env python3
"""Checks vorn-matrix's hot-loop counts against the hot loops of the library that is timed.

Usage: check_matrix_counts.py [--objdump PATH] LIBRARY COUNTS_PROGRAM
       check_matrix_counts.py --self-test

COUNTS_PROGRAM prints the table's counts (bench/matrix_counts.cpp); each variant's hot loop
(tools/hot_loops.py) is classified instruction by instruction, by the rules of bench/BOUNDS.md,
and divided by the elements one pass handles. Any difference is a failure: the bound would
describe other code than the code that runs.
"""

import subprocess
import sys
from collections import Counter
from fractions import Fraction

from audit_isa import library_tool_arguments
from hot_loops import hot_loops, listing, hot_loops_from_text

CLASSES = ("chain_adds", "gathers", "lane_loads", "lane_stores", "shuffles", "lane_moves", "blends", "loop_passes",
           "instructions")
FLOATS_PER_ELEMENT = {"float": 1, "Float3": 3}
ADDS = {"addps", "addss", "vaddps", "vaddss"}
GATHERS = {"vgatherdps"}
LANE_MOVES = {"vinsertf128", "vextractf128", "vperm2f128"}
BLENDS = {"blendps", "vblendps"}
SCALAR_MOVES = {"movss", "vmovss"}
SHUFFLES = {"shufps", "vshufps", "unpcklps", "unpckhps", "vunpcklps", "vunpckhps", "movlhps", "movhlps",
            "vmovlhps", "vmovhlps", "palignr", "vpalignr", "insertps", "vinsertps", "extractps", "vextractps",
            "vpermilps", "pshufd", "vpshufd"}
# Lane extractions that write memory: a shuffle and a lane store.
STORING_SHUFFLES = {"extractps", "vextractps"}


def split_operands(text):
    """AT&T operands, split at the commas outside parentheses; the destination is the last."""
    parts, depth, current = [], 0, ""
    for ch in text:
        if ch == "," and depth == 0:
            parts.append(current)
            current = ""
            continue
        depth += ch == "("
        depth -= ch == ")"
        current += ch
    if current:
        parts.append(current)
    return [p.strip() for p in parts]


def is_memory(operand):
    return "(" in operand


def classify(mnemonic, operands):
    """The classes one instruction counts in, and the accumulator it adds into (or None)."""
    ops = split_operands(operands)
    classes = []
    accumulator = None
    # Two-operand SSE adds always add into their destination; VEX forms when it is also a source.
    if mnemonic in ADDS and not is_memory(ops[-1]) and (len(ops) == 2 or ops[-1] in ops[:-1]):
        accumulator = ops[-1]
    if mnemonic in GATHERS:
        classes.append("gathers")
    elif mnemonic in LANE_MOVES:
        classes.append("lane_moves")
    elif mnemonic in BLENDS:
        classes.append("blends")
    elif mnemonic in SCALAR_MOVES:
        if is_memory(ops[0]):
            classes.append("lane_loads")
        elif is_memory(ops[-1]):
            classes.append("lane_stores")
        else:
            classes.append("blends")  # a register merge of element 0
    elif mnemonic in SHUFFLES:
        classes.append("shuffles")
        if mnemonic in STORING_SHUFFLES and is_memory(ops[-1]):
            classes.append("lane_stores")
    return classes, accumulator


def loop_counts(instructions, floats_per_element, floats_per_iteration):
    """Counts per element of one hot loop, as exact fractions."""
    totals = Counter()
    chains = Counter()
    for insn in instructions:
        classes, accumulator = classify(insn.mnemonic, insn.operands)
        totals.update(classes)
        if accumulator:
            chains[accumulator] += 1
    elements = Fraction(floats_per_iteration, floats_per_element)
    counts = {name: Fraction(totals[name]) / elements for name in CLASSES
              if name not in ("chain_adds", "loop_passes", "instructions")}
    counts["chain_adds"] = Fraction(max(chains.values(), default=0)) / elements
    counts["loop_passes"] = 1 / elements  # the hot loop ends in its one backward branch
    counts["instructions"] = (len(instructions) - 1) / elements  # its compare and branch fuse
    return counts


def parse_table(text):
    """{entry form: (element, {class: Fraction})} from the counts program's lines."""
    table = {}
    for line in text.splitlines():
        name, element, *fields = line.split()
        values = dict(field.split("=") for field in fields)
        table[name] = (element, {c: Fraction(values[c]).limit_denominator(1000) for c in CLASSES})
    return table


def fraction_text(f):
    return str(f.numerator) if f.denominator == 1 else f"{f.numerator}/{f.denominator}"


def mismatches(table, loops):
    found = []
    for name, (element, expected) in table.items():
        loop = loops[name]
        if loop.floats_per_iteration is None:
            found.append(f"{name}: the hot loop's stride is unknown")
            continue
        got = loop_counts(loop.instructions, FLOATS_PER_ELEMENT[element], loop.floats_per_iteration)
        for c in CLASSES:
            if got[c] != expected[c]:
                found.append(f"{name}: {c} is {fraction_text(expected[c])} in the table, "
                             f"{fraction_text(got[c])} in the library's hot loop")
    return found


def self_test():
    """A canned SSE4 gathering loop: its counts, and a table that disagrees by one count."""
    loop = {"vorn::sse4::read_gather(float*)": [
        "movss (%rax,%rsi,1),%xmm2", "movss (%rax,%r8,1),%xmm0", "add $0x10,%rax", "insertps $0x10,%xmm2,%xmm0",
        "movss -0x10(%rax,%rcx,1),%xmm2", "insertps $0x20,%xmm2,%xmm0", "movss -0x10(%rax,%rdx,1),%xmm2",
        "insertps $0x30,%xmm2,%xmm0", "addps %xmm0,%xmm1", "cmp %rax,%r11", "jne 0 <vorn::sse4::read_gather(float*)>"]}
    loops = hot_loops_from_text(listing(loop), ["vorn::sse4::read_gather"])
    right = ("vorn::sse4::read_gather float chain_adds=0.25 gathers=0 lane_loads=1 lane_stores=0 shuffles=0.75 "
             "lane_moves=0 blends=0 loop_passes=0.25 instructions=2.5")
    wrong = right.replace("shuffles=0.75", "shuffles=0.5")
    failures = 0
    if mismatches(parse_table(right), loops):
        failures += 1
        print("self-test: the right table was refused: " + "; ".join(mismatches(parse_table(right), loops)))
    if not mismatches(parse_table(wrong), loops):
        failures += 1
        print("self-test: a table one shuffle short was accepted")
    print(f"self-test: {2 - failures} of 2 canned tables judged right")
    return 1 if failures else 0


def main():
    args = library_tool_arguments(__doc__, [("counts_program", "the program that prints the table's counts")])
    if args is None:
        return self_test()
    if len(args.counts_program) != 1:
        print("one counts program is required", file=sys.stderr)
        return 2
    table = parse_table(subprocess.run(args.counts_program, check=True, capture_output=True, text=True).stdout)
    loops = hot_loops(args.library, args.objdump, list(table))
    found = mismatches(table, loops)
    for line in found:
        print(line)
    if found:
        print(f"FAILED: {len(found)} count(s) differ from the library's hot loops")
        return 1
    print(f"the counts of {len(table)} variants match the library's hot loops")
    return 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""Checks how vorn-matrix times: every reading of the time-stamp counter in vorn::bench waits for
the instructions before it (an lfence just before each rdtsc), and in every function that times
a repetition's calls (one that ends a chunk, ChunkTimer::end_chunk) each call through a pointer
drains before anything else is called (an lfence on every path from it to the next call).

Usage: audit_timing.py [--objdump PATH] PROGRAM
       audit_timing.py --self-test

Neither fence changes a result that a test could compare: without them a reading or a call only
overlaps the work queued before it, which the bounds do not describe (docs/bounds.md, "The clock").
"""

from common.hot_loops import listing
from common.instructions import disassemble, library_tool_arguments, misjudged, parse_disassembly, qualified_name
from common.instructions import report, report_self_test, successors
from common.command import run_tool

NAMESPACE = "vorn::bench::"
CHUNK_END = "vorn::bench::ChunkTimer::end_chunk"
FENCE = "lfence"


def bench_functions(text):
    return [f for f in parse_disassembly(text) if qualified_name(f.name).startswith(NAMESPACE)]


def undrained_readings(function):
    instructions = function.instructions
    return [f"{function.name}: {insn.address:x}: rdtsc without an lfence just before it"
            for i, insn in enumerate(instructions)
            if insn.mnemonic == "rdtsc" and (i == 0 or instructions[i - 1].mnemonic != FENCE)]


def calls(insn, name=None):
    """Whether the instruction is a call (to the function `name`, where given)."""
    if insn.mnemonic != "call":
        return False
    return name is None or f"<{name}(" in insn.operands


def is_indirect_call(insn):
    return calls(insn) and insn.operands.startswith("*")


def next_call_unfenced(function, index, position):
    """Whether some path from the instruction after `index` reaches a call with no lfence on the way."""
    seen = set()
    work = [n for n in successors(function, index, position) if n is not None]
    while work:
        n = work.pop()
        if n in seen:
            continue
        seen.add(n)
        insn = function.instructions[n]
        if insn.mnemonic == FENCE:
            continue
        if calls(insn):
            return True
        work.extend(m for m in successors(function, n, position) if m is not None)
    return False


def undrained_calls(function):
    if not any(calls(insn, CHUNK_END) for insn in function.instructions):
        return []
    position = {insn.address: i for i, insn in enumerate(function.instructions)}
    return [f"{function.name}: {insn.address:x}: {insn.text}  (a timed call not drained before the next call)"
            for i, insn in enumerate(function.instructions)
            if is_indirect_call(insn) and next_call_unfenced(function, i, position)]


def audit(functions):
    violations = []
    for function in functions:
        violations += undrained_readings(function) + undrained_calls(function)
    if not any(insn.mnemonic == "rdtsc" for f in functions for insn in f.instructions):
        violations.append("no rdtsc in vorn::bench: not vorn-matrix?")
    if not any(calls(insn, CHUNK_END) for f in functions for insn in f.instructions):
        violations.append(f"no function calls {CHUNK_END}: no timed calls found")
    return violations


def self_test():
    """Canned functions: drained readings and calls pass, planted undrained ones fail."""
    end_chunk = f"call 0 <{CHUNK_END}()>"
    reading = {"vorn::bench::read_clock(vorn::bench::Clock const&)": ["lfence", "rdtsc", "ret"]}
    timed = {"vorn::bench::call_kernel(vorn::bench::Job const&)": [
        "call *0x88(%rbp)",  # 0x0: one kernel call
        "lfence",  # 0x4
        "cmp %rax,%rbx",
        "jl 14 <x+0x14>",
        end_chunk,
        "sub $0x1,%r12",  # 0x14
        "je 24 <x+0x24>",
        "jmp 0 <x>",
        "call *0x88(%rbp)",  # 0x20: the other form, jumping back to the fence
        "jmp 4 <x+0x4>",
    ]}
    observer = {"vorn::bench::benchmark_calls(benchmark::State&)": [
        "call *0x88(%rax)", "lfence", end_chunk, "call *0x18(%rbp)", "ret"]}
    cases = [
        ("a drained reading", reading, False),
        ("a reading without its lfence", {"vorn::bench::read_clock(vorn::bench::Clock const&)": ["rdtsc", "ret"]},
         True),
        ("a plain reading outside vorn::bench", {"vorn::timer_start()": ["rdtsc", "ret"]}, False),
        ("timed calls drained on every path", timed, False),
        ("one path of the timed calls undrained", {name: body[:-1] + ["jmp 8 <x+0x8>"] for name, body in timed.items()},
         True),
        ("timed calls without the fence", {name: [i for i in body if i != "lfence"] for name, body in timed.items()},
         True),
        ("a call after the timed ones that returns", observer, False),
        ("a call through a pointer where no chunk ends", {"vorn::bench::f()": ["call *%rax", "call 0 <g()>", "ret"]},
         False),
    ]
    # The timed calls come first in every listing: their jumps name addresses from 0.
    judged = [(title, audit(bench_functions(listing(timed | reading | functions))), should_fail)
              for title, functions, should_fail in cases]
    return report_self_test(misjudged(judged), f"{len(cases)} canned cases behave")


def main():
    args = library_tool_arguments(__doc__)
    if args is None:
        return self_test()
    functions = bench_functions(disassemble(args.objdump, args.library))
    return report(audit(functions), "timing violation(s)",
                  f"every rdtsc and every timed call of {len(functions)} functions of vorn::bench is drained")


if __name__ == "__main__":
    run_tool(main)

"""Finds the hot loop of every entry form vorn::<target>::<kernel> in the built library.

Usage: hot_loops.py [--objdump PATH] LIBRARY [ENTRY_FORM...]
       hot_loops.py --self-test

The hot loop is the full-gang body loop: the innermost loop of the entry form with the lowest
header address, which is where the compiler places the body ahead of the tail gang's lane loops;
blocks of it placed out of line count as part of it. An entry form without a loop of its own is
followed into the helper it calls or jumps to.

As a module: hot_loops(library, objdump) -> {entry form: Loop}, or hot_loops_from_text(text)
for a disassembly already at hand.
"""

import re
import sys
from dataclasses import dataclass

from .instructions import disassemble, library_tool_arguments, parse_disassembly, qualified_name, report_self_test
from .instructions import successors
from .sources import entry_forms

FLOAT_BYTES = 4


@dataclass
class Loop:
    entry_form: str
    function: str  # qualified name of the function holding the loop: the entry form or its helper
    start: int  # lowest address of the loop's instructions
    end: int  # highest address of the loop's instructions
    instructions: list
    bytes_per_iteration: int | None  # the stride of the loop's advancing base or index register

    @property
    def floats_per_iteration(self):
        return None if self.bytes_per_iteration is None else self.bytes_per_iteration // FLOAT_BYTES

    def mnemonics(self):
        return [insn.mnemonic for insn in self.instructions]


def control_flow(function):
    """Successor lists of the function's instructions, ways out of the function left out."""
    position = {insn.address: i for i, insn in enumerate(function.instructions)}
    flow = []
    for index, insn in enumerate(function.instructions):
        targets = [] if callee_name(insn, function) and insn.mnemonic == "jmp" else successors(function, index, position)
        flow.append([n for n in targets if n is not None])
    return flow


def dominators(flow):
    """For each instruction reachable from the entry, the set of instructions that dominate it."""
    order = []
    seen = {0}
    work = [(0, iter(flow[0]))]
    while work:  # depth-first post-order, without recursion
        node, children = work[-1]
        child = next(children, None)
        if child is None:
            order.append(node)
            work.pop()
        elif child not in seen:
            seen.add(child)
            work.append((child, iter(flow[child])))
    order.reverse()
    predecessors = {n: [] for n in order}
    for n in order:
        for m in flow[n]:
            predecessors[m].append(n)
    dom = {n: set(order) for n in order}
    dom[0] = {0}
    changed = True
    while changed:
        changed = False
        for n in order[1:]:
            incoming = [dom[p] for p in predecessors[n]]
            new = set.intersection(*incoming) | {n} if incoming else {n}
            if new != dom[n]:
                dom[n], changed = new, True
    return dom, predecessors


def natural_loops(function):
    """{header index: body indices} of every loop; a body holds every instruction that can go
    round to the header again, out-of-line blocks of the loop included."""
    if not function.instructions:
        return {}
    flow = control_flow(function)
    dom, predecessors = dominators(flow)
    loops = {}
    for source in dom:
        for header in flow[source]:
            # A jump back to code that does not dominate it (a shared exit, say) closes no loop.
            if header in dom[source]:
                body = loops.setdefault(header, {header})
                work = [source]
                while work:
                    n = work.pop()
                    if n not in body:
                        body.add(n)
                        work.extend(predecessors[n])
    return loops


def innermost(loops):
    return {h: body for h, body in loops.items() if not any(other != h and other in body for other in loops)}


def immediate(operand):
    """The value of an immediate operand ($0x10, $-8), or None."""
    text = operand.text
    if not text.startswith("$"):
        return None
    return int(text[1:], 16) if "0x" in text else int(text[1:])


def displacement(operand):
    text = operand.text.split("(", 1)[0] or "0"
    return int(text, 16) if "0x" in text else int(text)


def register_step(insn):
    """(register, step) of an instruction that advances a register by a constant, or None:
    add $imm,%r / sub $imm,%r / lea imm(%r),%r."""
    ops = insn.parsed
    if insn.mnemonic in ("add", "sub") and len(ops) == 2 and ops[1].register:
        step = immediate(ops[0])
        if step is not None:
            return ops[1].register, -step if insn.mnemonic == "sub" else step
    if insn.mnemonic == "lea" and len(ops) == 2 and ops[1].register:
        source = ops[0]
        if source.base == ops[1].register and source.index is None and not source.text.startswith("("):
            return source.base, displacement(source)
    return None


def register_steps(instructions):
    """Each register advanced by exactly one constant step in the loop, by its step."""
    steps = {}
    for insn in instructions:
        if found := register_step(insn):
            register, step = found
            steps[register] = None if register in steps else step
    return {r: s for r, s in steps.items() if s}


def bytes_per_iteration(instructions):
    """The largest stride, in bytes, of a register that addresses memory in the loop."""
    steps = register_steps(instructions)
    strides = []
    for insn in instructions:
        for operand in insn.parsed:
            if operand.base in steps:
                strides.append(abs(steps[operand.base]))
            if operand.index in steps:
                strides.append(abs(steps[operand.index]) * operand.scale)
    return max(strides) if strides else None


def callee_name(insn, function):
    """The qualified name of what a call or a direct jump out of `function` goes to."""
    if insn.mnemonic not in ("call", "jmp"):
        return None
    if insn.relocation_symbol:
        return qualified_name(insn.relocation_symbol)
    m = re.match(r"^[0-9a-f]+ <(.*)>$", insn.operands)
    if m and m.group(1) != function.name and not re.search(r"\+0x[0-9a-f]+$", m.group(1)):
        return qualified_name(m.group(1))
    return None


def first_body_loop(function):
    """The instructions, in address order, of the innermost loop with the lowest header."""
    loops = innermost(natural_loops(function))
    if not loops:
        return None
    return [function.instructions[i] for i in sorted(loops[min(loops)])]


def find_hot_loop(entry_form, function, by_name, visited=()):
    body = first_body_loop(function)
    if body is not None:
        return Loop(entry_form, qualified_name(function.name), body[0].address, body[-1].address, body,
                    bytes_per_iteration(body))
    for insn in function.instructions:
        name = callee_name(insn, function)
        helper = by_name.get((function.member, name)) or by_name.get((None, name))
        if helper is not None and name not in visited:
            found = find_hot_loop(entry_form, helper, by_name, visited + (name,))
            if found:
                return found
    return None


def functions_by_name(text):
    """The disassembly's functions by (archive member, qualified name), and by (None, qualified
    name) for the first of that name: where find_hot_loop looks a helper up."""
    by_name = {}
    for f in parse_disassembly(text):
        if "[clone" not in f.name:
            by_name[(f.member, qualified_name(f.name))] = f
            by_name.setdefault((None, qualified_name(f.name)), f)
    return by_name


def hot_loops_from_text(text, names=None):
    """Maps each entry form (all 44 unless `names` is given) to its Loop; raises if one is missing."""
    by_name = functions_by_name(text)
    loops = {}
    missing = []
    for name in names or entry_forms():
        function = by_name.get((None, name))
        loop = find_hot_loop(name, function, by_name) if function else None
        if loop is None:
            missing.append(name)
        else:
            loops[name] = loop
    if missing:
        raise LookupError("no hot loop found for: " + ", ".join(missing))
    return loops


def hot_loops(library, objdump="objdump", names=None):
    return hot_loops_from_text(disassemble(objdump, library), names)


def listing(functions):
    """A disassembly text of {name: [instruction text, ...]}, as objdump writes it, for tests: the
    functions follow each other, every instruction 4 bytes long."""
    lines = ["x.o:     file format elf64-x86-64"]
    address = 0
    for name, body in functions.items():
        lines += ["", f"{address:016x} <{name}>:"]
        for insn in body:
            lines.append(f"  {address:x}:\t{insn}")
            address += 4
    return "\n".join(lines) + "\n"


def self_test():
    """Canned disassemblies: where each hot loop is, and its stride."""
    loop_then_tail = {
        "vorn::sse2::read_vector(float*)": [
            "xor %eax,%eax",
            "movups (%rdi),%xmm1",  # 0x4: the body loop
            "add $0x10,%rdi",
            "addps %xmm1,%xmm0",
            "cmp %rsi,%rdi",
            "jne 4 <x+0x4>",
            "movss (%rdi,%rax,4),%xmm1",  # 0x18: the tail's lane loop
            "add $0x1,%rax",
            "jne 18 <x+0x18>",
            "ret",
        ]}
    shared_exit = {
        "vorn::avx2::read_gather(float*)": [
            "jle 1c <x+0x1c>",
            "vgatherdps %ymm5,(%rax,%ymm9,1),%ymm6",  # 0x4: the body loop
            "add $0xc0,%rax",
            "cmp %rsi,%rax",
            "jne 4 <x+0x4>",
            "vzeroupper",  # 0x14: the one exit, jumped back to from below
            "ret",
            "vaddps %ymm0,%ymm1,%ymm1",  # 0x1c
            "jmp 14 <x+0x14>",
        ]}
    helper = {
        "vorn::sse4::(anonymous namespace)::sum_whole_blocks(float const*)": [
            "movups (%rdi),%xmm1",  # 0x0
            "add $0x8,%eax",
            "add $0x60,%rdi",
            "cmp %eax,%ecx",
            "jg 0 <vorn::sse4::(anonymous namespace)::sum_whole_blocks(float const*)>",
            "ret",
        ],
        "vorn::sse4::soa_sum(float*)": [
            "mov %rcx,%rdx",
            "jmp 0 <vorn::sse4::(anonymous namespace)::sum_whole_blocks(float const*)>",
        ]}
    scaled_index = {
        "vorn::avx::write_vector(float*)": [
            "vmovups %xmm0,(%rdi,%rax,4)",
            "vmovups %xmm1,0x10(%rdi,%rax,4)",
            "add $0x8,%rax",
            "cmp %rax,%rsi",
            "jmp 0 <vorn::avx::write_vector(float*)>",
            "ret",
        ]}
    out_of_line = {
        "vorn::sse2::write_scatter(float*)": [
            "movss %xmm0,(%rax,%rdi,1)",  # 0x0: the loop's header
            "test %eax,%eax",
            "je 1c <x+0x1c>",
            "add $0x10,%rax",  # 0xc
            "cmp %rsi,%rax",
            "jne 0 <vorn::sse2::write_scatter(float*)>",
            "ret",
            "movups %xmm0,(%rax)",  # 0x1c: a block of the loop placed out of line
            "jmp c <x+0xc>",
        ]}
    cases = [
        ("body loop ahead of the tail's lane loop", loop_then_tail, "vorn::sse2::read_vector", 0x4, 0x14, 16),
        ("backward jump to a shared exit is no loop", shared_exit, "vorn::avx2::read_gather", 0x4, 0x10, 192),
        ("tail jump into the helper", helper, "vorn::sse4::soa_sum", 0x0, 0x10, 96),
        ("stride of a scaled index", scaled_index, "vorn::avx::write_vector", 0x0, 0x10, 32),
        ("a block placed out of line belongs to the loop", out_of_line, "vorn::sse2::write_scatter", 0x0, 0x20, 16),
    ]
    failures = []
    for title, functions, name, start, end, stride in cases:
        try:
            loop = hot_loops_from_text(listing(functions), [name])[name]
            got = (loop.start, loop.end, loop.bytes_per_iteration)
        except LookupError as error:
            got = str(error)
        if got != (start, end, stride):
            failures.append(f"{title}: expected {(start, end, stride)}, got {got}")
    try:
        hot_loops_from_text(listing({"vorn::sse2::write_vector(float*)": ["jmp 0 <x>"]}), ["vorn::sse2::read_gather"])
        failures.append("a missing entry form raised nothing")
    except LookupError:
        pass
    return report_self_test(failures, f"{len(cases) + 1} canned cases behave")


def main():
    args = library_tool_arguments(__doc__, [("entry_forms", "vorn::<target>::<kernel>; all of them by default")])
    if args is None:
        return self_test()
    try:
        loops = hot_loops(args.library, args.objdump, args.entry_forms or None)
    except LookupError as error:
        print(error, file=sys.stderr)
        return 1
    for name, loop in loops.items():
        floats = loop.floats_per_iteration
        per_iteration = f"{floats} floats per iteration" if floats is not None else "stride unknown"
        print(f"{name}: {loop.function} {loop.start:x}-{loop.end:x}, {len(loop.instructions)} instructions, "
              f"{per_iteration}")
        for insn in loop.instructions:
            print(f"  {insn.address:x}:\t{insn.text}")
    return 0


"""The loop-carried dependency graph of one pass of a loop, from its machine code.

Each instruction is a node whose result is ready a latency after its inputs are: the latency of its
class (the enumerators of Latency in bench/model/dependencies.h), which vorn-matrix calibrates on
the processor at hand. An edge says that one node waits for another of the same pass (distance 0)
or of the pass before (distance 1), and which latency the wait adds. A memory operand of an
instruction that also computes is a node of its own, a load. Dependencies run through registers
and through memory: a load of bytes that a store of this pass or of the pass before wrote takes
them forwarded from that store where the store holds them all, and otherwise waits until the store
reaches the cache, which it does only after every older instruction has completed (instructions
retire in order): a chain of retirement nodes, one after each instruction, carries that order.

The longest cycle of the graph per pass, each edge weighing its latency, is the dependency term of
the loop's bound; vorn-matrix works it out from the calibrated latencies (bench/model/dependencies.cpp).
"""

import re
from dataclasses import dataclass
from fractions import Fraction
from functools import cache
from pathlib import Path

from .instructions import Instruction, split_mnemonic

DEPENDENCIES = Path(__file__).resolve().parent.parent.parent / "bench" / "model" / "dependencies.h"
LATENCY_ENUM = re.compile(r"^enum class Latency : std::uint8_t \{\n(.*?)^\};", re.MULTILINE | re.DOTALL)
ENUMERATOR = re.compile(r"^\s*(\w+),", re.MULTILINE)

GENERAL = {}
for _n in "abcd":
    GENERAL.update({f"%r{_n}x": f"r{_n}x", f"%e{_n}x": f"r{_n}x", f"%{_n}x": f"r{_n}x", f"%{_n}l": f"r{_n}x"})
for _n in ("si", "di", "bp", "sp"):
    GENERAL.update({f"%r{_n}": f"r{_n}", f"%e{_n}": f"r{_n}", f"%{_n}": f"r{_n}", f"%{_n}l": f"r{_n}"})
for _n in range(8, 16):
    GENERAL.update({f"%r{_n}{s}": f"r{_n}" for s in ("", "d", "w", "b")})
VECTOR = re.compile(r"^%[xyz]mm(\d+)$")
MASK = re.compile(r"^%k([0-7])$")
LANE_BYTES = 4


@cache
def latency_names():
    """The enumerators of Latency, in their order."""
    if m := LATENCY_ENUM.search(DEPENDENCIES.read_text()):
        return tuple(ENUMERATOR.findall(m.group(1)))
    raise LookupError(f"no enum class Latency in {DEPENDENCIES}")


def register_name(register):
    """One name for each architectural register, whatever the width it is named at; None for others."""
    if register is None:
        return None
    if m := VECTOR.match(register):
        return f"v{m.group(1)}"
    if m := MASK.match(register):
        return f"k{m.group(1)}"
    return GENERAL.get(register)


def is_nop(insn):
    ops = insn.parsed
    same_exchange = insn.mnemonic == "xchg" and len(ops) == 2 and ops[0].register == ops[1].register
    return insn.mnemonic.startswith("nop") or same_exchange or insn.is_a("upper_clear")


def is_zero_idiom(insn):
    registers = [o.register for o in insn.parsed]
    return ((insn.is_a("logic") and "xor" in insn.mnemonic or insn.mnemonic in ("vpcmpeqd", "pcmpeqd"))
            and all(registers) and len(set(registers)) == 1 and len(registers) >= 2)


def is_pure_load(insn):
    """An instruction whose only work is the load: a move, a broadcast or a gather from memory."""
    access = insn.data_access()
    if not access or access[0] != "load":
        return False
    return (insn.is_a("gather") or insn.is_a("plain_move") or insn.is_a("scalar_move") or insn.mnemonic == "mov"
            or insn.mnemonic.startswith("movs") or insn.mnemonic.startswith("movz") or "broadcast" in insn.mnemonic)


def add_width(insn):
    if re.search(r"s[sd]$", insn.mnemonic):
        return "scalar_add"
    return {512: "zmm_add", 256: "wide_add"}.get(insn.vector_width(), "vector_add")


def operation_latency(insn):
    """The latency class of what the instruction computes, its memory operand's load aside."""
    m = insn.mnemonic
    if is_nop(insn) or is_zero_idiom(insn) or insn.is_a("compare") or insn.is_a("vector_test") or m.startswith("j"):
        return "none"
    if insn.is_a("divide"):
        return "division"
    if re.fullmatch(r"v?(add|sub)[ps][sd]", m):
        return add_width(insn)
    if re.fullmatch(r"v?mul[ps][sd]", m) or insn.is_a("fma"):
        return "multiply"
    if re.fullmatch(r"v?insertps", m):
        return "insert"
    if insn.is_a("lane_extract"):
        return "extract"
    if insn.is_a("lane_move"):
        return "lane_move"
    if insn.is_a("blend") or (insn.is_a("scalar_move") and not any(o.is_memory for o in insn.parsed)):
        return "blend"
    if insn.is_a("shuffle") or insn.is_a("permute"):
        return "shuffle"
    access = insn.data_access()
    if access and access[0] == "store":
        return "none"  # a store's data is ready when its source is
    if insn.is_a("plain_move") or m in ("mov", "movslq", "movsxd"):
        return "none"  # the renamer takes register copies
    return "single"


# Two-operand SSE forms that write their destination whole, without reading it.
WRITES_WHOLE = re.compile(r"pshuf[dlh]w?|cvt\w*p[sd]|cvt\w*dq|(sqrt|rcp|rsqrt|round)p[sd]|pmov[sz]x\w+|extractps|pextr\w")


def reads_its_destination(insn):
    """Two-operand SSE forms and FMA read the register they write, so do merges under a mask and
    gathers; VEX forms, moves, zero idioms and the SSE forms that write their destination whole do
    not, nor does a three-operand integer form."""
    m = insn.mnemonic
    if insn.merges() or insn.is_a("fma"):
        return True
    if WRITES_WHOLE.fullmatch(m) or (m.startswith("imul") and len(insn.parsed) == 3):
        return False
    if m.startswith("v") or m.startswith("mov") or m == "lea" or is_zero_idiom(insn):
        return m in ("movss", "movsd") and not any(o.is_memory for o in insn.parsed)  # a merge of element 0
    return len(insn.parsed) >= 2 or m in ("dec", "inc", "neg", "not")


@dataclass
class Access:
    node: int
    position: int  # of the instruction in the pass
    key: tuple  # base, index and scale
    start: int  # bytes from where the base and index point at the pass's start
    size: int


def access_bytes(insn):
    if insn.is_lane_access():
        return LANE_BYTES
    if insn.is_a("half_access"):
        return 16
    return max(insn.vector_width() // 8, 8 if insn.mnemonic == "mov" else 0)


class Places:
    """Where memory operands point, relative to their registers' values at the pass's start."""

    def __init__(self):
        self.advanced = {}

    def step(self, insn):
        ops = insn.parsed
        if insn.mnemonic in ("add", "sub") and len(ops) == 2 and ops[1].register and ops[0].text.startswith("$"):
            step = int(ops[0].text[1:], 0)
            name = register_name(ops[1].register)
            self.advanced[name] = self.advanced.get(name, 0) + (step if insn.mnemonic == "add" else -step)

    def of(self, operand):
        base, index = register_name(operand.base), register_name(operand.index)
        text = operand.text.split("(", 1)[0] or "0"
        start = int(text, 0) + self.advanced.get(base, 0) + self.advanced.get(index, 0) * operand.scale
        return (base, index, operand.scale), start

    def pass_step(self, key):
        base, index, scale = key
        return self.advanced.get(base, 0) + self.advanced.get(index, 0) * scale


class Graph:
    def __init__(self):
        self.nodes = 0
        self.edges = set()  # (from, to, distance, latency)

    def node(self):
        self.nodes += 1
        return self.nodes - 1

    def edge(self, source, target, distance, latency):
        self.edges.add((source, target, distance, latency))


def memory_operand_registers(operand):
    return [r for r in (register_name(operand.base), register_name(operand.index)) if r]


def dependency_graph(instructions):
    """The graph of one pass: (nodes, sorted edges). Nodes come in program order, each
    instruction's load before it and its retirement after it, so that an edge within a pass always
    runs from a lower node to a higher one."""
    graph = Graph()
    places = Places()
    reads = []  # (node, registers read, latency) of every node that reads registers
    writes = []  # (position, node, registers written)
    stores, loads, retired, operations = [], [], [], []
    for position, insn in enumerate(instructions):
        access = insn.data_access()
        memory = access[1] if access else None
        sources = [register_name(o.register) for o in insn.parsed[:-1] if o.register]
        destination = insn.destination
        written = []
        if destination is not None and destination.register and not (is_nop(insn) or insn.is_a("compare")
                                                                      or insn.is_a("vector_test")):
            written.append(register_name(destination.register))
        if destination is not None and destination.register and reads_its_destination(insn):
            sources.append(register_name(destination.register))
        if destination is not None and destination.mask:
            sources.append(register_name(destination.mask))
        if insn.is_a("gather") or insn.is_a("scatter"):
            mask = register_name(destination.mask) if destination.mask else register_name(insn.parsed[0].register)
            written.append(mask)
        if memory is not None and memory.mask and memory is destination:
            sources.append(register_name(memory.mask))
        if is_zero_idiom(insn):
            sources = []
        latency = operation_latency(insn)
        address = memory_operand_registers(insn.memory) if insn.memory is not None and insn.mnemonic != "lea" else []
        if insn.mnemonic == "lea":
            sources += memory_operand_registers(insn.memory)
        if access and access[0] == "load" and is_pure_load(insn):
            node = graph.node()
            reads.append((node, address + sources, "load"))
            if not insn.is_a("gather"):
                loads.append(Access(node, position, *places.of(memory), access_bytes(insn)))
        elif access and access[0] == "load":
            load = graph.node()
            reads.append((load, address, "load"))
            loads.append(Access(load, position, *places.of(memory), access_bytes(insn)))
            node = graph.node()
            graph.edge(load, node, 0, latency)
            reads.append((node, sources, latency))
        else:
            node = graph.node()
            reads.append((node, sources + (address if access else []), latency))
            if access and access[0] == "store" and not insn.is_a("scatter"):
                stores.append(Access(node, position, *places.of(memory), access_bytes(insn)))
        operations.append(node)
        retired.append(graph.node())
        writes.append((position, node, [w for w in written if w]))
        places.step(insn)
    link_registers(graph, reads, writes)
    if link_memory(graph, stores, loads, places, retired):
        for position, node in enumerate(operations):
            graph.edge(node, retired[position], 0, "none")
            previous = retired[position - 1]
            graph.edge(previous, retired[position], 1 if position == 0 else 0, "none")
    return graph.nodes, sorted(graph.edges)


def link_registers(graph, reads, writes):
    """Each register a node reads, from the last node before it in the pass that writes it, else
    from the last that writes it in the pass before."""
    last = {}
    for _, node, registers in writes:
        for r in registers:
            last[r] = node
    by_node = {node: registers for _, node, registers in writes}
    for node, registers, latency in reads:
        for r in set(r for r in registers if r):
            writer = next((n for n in sorted(by_node, reverse=True) if n < node and r in by_node[n]), None)
            if writer is not None:
                graph.edge(writer, node, 0, latency)
            elif r in last:
                graph.edge(last[r], node, 1, latency)


def overlap(a_start, a_size, b_start, b_size):
    return a_start < b_start + b_size and b_start < a_start + a_size


def link_memory(graph, stores, loads, places, retired):
    """Each load from the youngest older store that overlaps it, of this pass or the pass before:
    forwarded where that store holds every byte of the load, else waiting for the store to reach the
    cache. Whether any load waits so."""
    waits = False
    for load in loads:
        candidates = [(0, s, s.start) for s in reversed(stores) if s.position < load.position]
        candidates += [(1, s, s.start - places.pass_step(s.key)) for s in reversed(stores)]
        for distance, store, start in candidates:
            if store.key != load.key or not overlap(start, store.size, load.start, load.size):
                continue
            if start <= load.start and load.start + load.size <= start + store.size:
                graph.edge(store.node, load.node, distance, "forward")
            else:
                graph.edge(retired[store.position], load.node, distance, "reload")
                waits = True
            break
    return waits


def elements_per_pass(floats_per_iteration, floats_per_element):
    return Fraction(floats_per_iteration, floats_per_element)


def longest_cycle(nodes, edges, latency):
    """The longest cycle per pass of the graph, each edge weighing latency[its class]: the largest
    ratio of a cycle's weight to its passes, by bisection; for the self-tests."""
    def grows(ratio):
        height = [0.0] * nodes
        for _ in range(nodes + 1):
            changed = False
            for source, target, distance, cls in edges:
                value = height[source] + latency.get(cls, 0.0) - ratio * distance
                if value > height[target] + 1e-9:
                    height[target], changed = value, True
            if not changed:
                return False
        return True
    low, high = 0.0, sum(latency.get(e[3], 0.0) for e in edges) + 1.0
    for _ in range(60):
        middle = (low + high) / 2
        low, high = (middle, high) if grows(middle) else (low, middle)
    return low


def graph_of_texts(texts):
    return dependency_graph([Instruction(0, *split_mnemonic(text), text) for text in texts])


def only(cls, value=1.0):
    return {cls: value}


def self_test_failures():
    """Known passes and the longest cycle each must have; each case also fails with a dependency
    dropped or a latency doubled."""
    adds = ["addps %xmm1,%xmm0"] * 4 + ["dec %rdi", "jne 0 <x>"]
    accumulators = ["addps %xmm4,%xmm0", "addps %xmm4,%xmm1", "addps %xmm4,%xmm2", "add $0x10,%rax", "jne 0 <x>"]
    reload = ["movss %xmm0,0x4(%rsi)", "movups (%rsi),%xmm0", "dec %rdi", "jne 0 <x>"]
    forwarded = ["movss %xmm0,0x4(%rsi)", "movss 0x4(%rsi),%xmm0", "dec %rdi", "jne 0 <x>"]
    rescale = ["movups (%rax),%xmm1", "add $0x30,%rax", "divps %xmm0,%xmm1", "movss %xmm1,-0x2c(%rax)",
               "shufps $0x55,%xmm1,%xmm1", "movss %xmm1,-0x20(%rax)", "movups -0x2c(%rax),%xmm2",
               "divps %xmm0,%xmm2", "movss %xmm2,-0x28(%rax)", "cmp %rax,%rsi", "jne 0 <x>"]
    carried = ["movups (%rax),%xmm1", "addps %xmm2,%xmm1", "movups %xmm1,0x10(%rax)", "add $0x10,%rax", "jne 0 <x>"]
    latencies = {"vector_add": 3.0, "division": 10.0, "reload": 15.0, "forward": 7.0, "shuffle": 1.0, "load": 4.0,
                 "single": 1.0}
    cases = [
        ("four dependent adds", adds, latencies, 12.0),
        ("independent accumulators", accumulators, latencies, 3.0),  # no one add is the only cycle
        ("a lane stored, then a wider load over it", reload, latencies, 15.0),
        ("a lane stored, then loaded again whole", forwarded, latencies, 7.0),
        # The second division's reload waits for the first's stores, and the next pass's first
        # store for every older instruction to retire: a reload and a division a pass.
        ("a rescale pass", rescale, latencies, 25.0),
        ("a store that the next pass loads again", carried, latencies, 10.0),
    ]
    failures = []
    for title, texts, weights, expected in cases:
        nodes, edges = graph_of_texts(texts)
        got = longest_cycle(nodes, edges, weights)
        if abs(got - expected) > 1e-6:
            failures.append(f"{title}: longest cycle {got:g} a pass, expected {expected:g}")
            continue
        dropped = [e for e in edges if abs(longest_cycle(nodes, [f for f in edges if f != e], weights) - got) > 1e-6]
        doubled = {cls: 2 * value for cls, value in weights.items()}
        if (not dropped and title != "independent accumulators") or abs(longest_cycle(nodes, edges, doubled) - 2 * got) > 1e-6:
            failures.append(f"{title}: a dropped dependency or a doubled latency goes unseen")
    nodes, edges = graph_of_texts(["vxorps %xmm0,%xmm0,%xmm0", "addps %xmm0,%xmm0", "jne 0 <x>"])
    if longest_cycle(nodes, edges, latencies) != 0.0:
        failures.append("a zero idiom carries a dependency from the pass before")
    unknown = set(cls for _, _, _, cls in edges) - set(latency_names())
    if unknown:
        failures.append(f"latency classes that bench/model/dependencies.h lacks: {unknown}")
    return failures

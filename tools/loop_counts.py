#!/usr/bin/env python3
"""The bounds' counts, taken from the hot loops of the library that is timed.

Usage: loop_counts.py [--objdump PATH] --output HEADER LIBRARY
       loop_counts.py [--objdump PATH] --check HEADER LIBRARY
       loop_counts.py [--objdump PATH] LIBRARY
       loop_counts.py [--objdump PATH] --calibration --output HEADER LIBRARY
       loop_counts.py [--objdump PATH] --highway [--output HEADER] LIBRARY
       loop_counts.py --self-test

Each entry form's hot loop (tools/common/hot_loops.py) is classified instruction by instruction, by the
rules of docs/bounds.md, and divided by the elements one pass handles. --output writes the
counts as the C++ table that vorn-matrix compiles (bench/model/kernel_table.h includes it); --check
fails, naming the variant, the class and both values, where a header differs from the library;
with neither, the counts are printed with the mnemonics behind each. --calibration counts the
calibration loops of vorn-matrix's library instead (each vorn::bench::loops:: function), per pass,
so that a test can hold each bound term to the operations its loop makes. --highway counts the
Highway peers of the peers' library instead (each vorn::peers::highway::N_<TARGET>::<kernel>), with
the width of each loop's vectors, and for a peer whose loop the tools cannot find, why.
"""

import os
import re
from collections import Counter
from fractions import Fraction

from common.hot_loops import hot_loops, hot_loops_from_text, listing
from common.instructions import accumulator_chains, disassemble, parse_disassembly, qualified_name, report
from common.instructions import report_self_test, tool_parser, vector_register_number, write_whole
from common.dependencies import dependency_graph
from common.dependencies import self_test_failures as dependency_failures
from common.highway import loop_width, peer_loops, peer_loops_from_text, split_peer
from common.sources import count_fields, element_floats, entry_forms, split_entry_form
from common.command import run_tool

# The classes counted: the fields of Counts, in their order. Four are counts of the whole loop (the
# accumulators a count of the loop, not per element); every other is the instructions that
# classify() puts in it.
CLASSES = count_fields()
OF_THE_LOOP = ("chain_adds", "loop_passes", "instructions", "accumulators")
PER_INSTRUCTION = tuple(c for c in CLASSES if c not in OF_THE_LOOP)
LANE_BYTES = 4
FULL_WIDTH = 512  # the one width at which scatters and masked stores are calibrated


def is_masked_store(insn):
    access = insn.data_access()
    return bool(access and access[0] == "store" and access[1].mask)


def is_zero_idiom(insn):
    registers = [o.register for o in insn.parsed]
    return insn.is_a("logic") and "xor" in insn.mnemonic and all(registers) and len(set(registers)) == 1


def takes_fp_slot(insn):
    """Whether the instruction takes a slot of the floating-point pipes: every vector arithmetic,
    logic and rearranging operation, not a plain load, store or register copy, a zero idiom (the
    renamer takes it), a gather or scatter (the load and store units) or a mask operation."""
    if insn.is_a("gather") or insn.is_a("scatter") or insn.is_a("upper_clear") or is_zero_idiom(insn):
        return False
    if insn.is_a("shuffle") or insn.is_a("lane_move") or insn.is_a("blend") or insn.is_a("permute"):
        return True
    if insn.is_a("scalar_move"):
        return not any(o.is_memory for o in insn.parsed)  # a register merge of element 0
    destination = insn.destination
    return (destination is not None and vector_register_number(destination.register) is not None
            and not insn.is_a("plain_move"))


def classify(insn):
    """The classes one instruction counts in."""
    ops = insn.parsed
    classes = ["fp_slots"] if takes_fp_slot(insn) else []
    if insn.is_a("divide"):
        classes.append("zmm_divisions" if insn.vector_width() == FULL_WIDTH else "divisions")
    # Narrower scatters and masked stores cost less than the 64-byte forms, which alone are
    # calibrated: left uncounted they leave the bound a lower bound.
    if insn.is_a("gather"):
        classes.append("zmm_gathers" if insn.vector_width() == FULL_WIDTH else "gathers")
    elif insn.is_a("scatter"):
        if insn.vector_width() == FULL_WIDTH:
            classes.append("scatters")
    elif is_masked_store(insn):
        if insn.vector_width() == FULL_WIDTH:
            classes.append("masked_stores")
    elif insn.is_a("permute"):
        classes.append("permutes")
    elif insn.is_a("lane_move"):
        classes.append("lane_moves")
    elif insn.is_a("blend"):
        classes.append("blends")
    elif insn.is_a("scalar_move"):
        if ops[0].is_memory:
            classes.append("lane_loads")
        elif ops[-1].is_memory:
            classes.append("lane_stores")
        else:
            classes.append("blends")  # a register merge of element 0
    elif insn.is_a("shuffle"):
        classes.append("shuffles")
        if insn.is_a("lane_extract") and ops[-1].is_memory:
            classes.append("lane_stores")
    return classes


def access_bytes(insn):
    if insn.is_lane_access():
        return LANE_BYTES
    return 16 if insn.is_a("half_access") else insn.vector_width() // 8


def loop_counts(instructions, floats_per_element, floats_per_iteration):
    """Counts per element of one hot loop, as exact fractions."""
    totals = Counter()
    for insn in instructions:
        totals.update(classify(insn))
    elements = Fraction(floats_per_iteration, floats_per_element)
    counts = {name: Fraction(totals[name]) / elements for name in PER_INSTRUCTION}
    chains = accumulator_chains(instructions)
    counts["chain_adds"] = Fraction(max((len(links) for links in chains.values()), default=0)) / elements
    counts["loop_passes"] = 1 / elements  # the hot loop ends in its one backward branch
    counts["instructions"] = (len(instructions) - 1) / elements  # its compare and branch fuse
    counts["accumulators"] = Fraction(len(chains))  # of the loop, not per element
    return {name: counts[name] for name in CLASSES}


def graphs_of(loops):
    """{entry form: (nodes, edges, elements per pass)} of each loop's dependency graph."""
    return {name: (*dependency_graph(loop.instructions),
                   Fraction(loop.floats_per_iteration, element_floats()[split_entry_form(name)[1]]))
            for name, loop in loops.items()}


def counts_of(loops):
    """{entry form: {class: Fraction}} of the loops; raises where a stride is unknown."""
    table = {}
    for name, loop in loops.items():
        if loop.floats_per_iteration is None:
            raise ValueError(f"{name}: the hot loop's stride is unknown")
        table[name] = loop_counts(loop.instructions, element_floats()[split_entry_form(name)[1]], loop.floats_per_iteration)
    return table


def cxx_value(f):
    """A double that equals the fraction exactly rounded: IEEE division rounds correctly."""
    return f"{f.numerator}.0" if f.denominator == 1 else f"{f.numerator}.0 / {f.denominator}"


def header_text(table, library, graphs=None):
    return header_of(table, graphs or {}, [f"// Made by tools/loop_counts.py from the hot loops of {os.path.basename(library)}, "
                             "whenever the", "// library is made: each entry form's counts per element."])


def uncounted_header_text():
    """Every entry form with no count, for a build whose loops are not the ones vorn ships."""
    table = {name: {} for name in entry_forms()}
    return header_of(table, {}, ["// Made by tools/loop_counts.py for a sanitizer build: its instrumented loops are not the",
                             "// ones vorn ships, so no count describes them and the bounds keep the bandwidth alone."])


def graph_lines(array, nodes, edges):
    """The edges of one graph as a C++ array."""
    text = ", ".join(f"{{{a}, {b}, {d}, Latency::{c}}}" for a, b, d, c in edges) or "{0, 0, 0, Latency::none}"
    return [f"inline constexpr DependencyEdge {array}[] = {{{text}}};"]


def graph_table(name, graphs, entry):
    """A table of graphs: their edge arrays, then one line each, made by `entry`."""
    lines, entries = [], []
    for index, (key, (nodes, edges, elements)) in enumerate(graphs.items()):
        lines += graph_lines(f"kEdges{index}", nodes, edges)
        span = f"std::span<const DependencyEdge>(kEdges{index}, {len(edges)})"
        entries.append(f"    {{{entry(key)}, {{{span}, {nodes}, {cxx_value(elements)}}}}},")
    if not entries:
        return [f"inline constexpr {name[0]} {name[1]}[] = {{{{}}}};"]
    return lines + ["", f"inline constexpr {name[0]} {name[1]}[] = {{"] + entries + ["};"]


def header_of(table, graphs, about):
    lines = about + ["// Included by bench/model/kernel_table.h.", "#pragma once", "",
             f"inline constexpr std::size_t kCountedClasses = {len(CLASSES)};", "",
             "inline constexpr LoopCounts kLoopCounts[] = {"]
    for name, counts in table.items():
        target, kernel = split_entry_form(name)
        fields = ", ".join(f".{c} = {cxx_value(v)}" for c, v in counts.items() if v)
        lines.append(f'    {{"{kernel}", Target::{target}, {{{fields}}}}},')
    lines += ["};", ""]

    def entry(name):
        target, kernel = split_entry_form(name)
        return f'Target::{target}, "{kernel}"'  # target first: no line of the counts' table
    lines += graph_table(("LoopGraph", "kLoopGraphs"), graphs, entry)
    return "\n".join(lines + [""])


CALIBRATION_LOOPS = "vorn::bench::loops::"


def calibration_loop_names(text):
    """The calibration loops of a disassembly: the functions of vorn::bench::loops, not their helpers."""
    names = (qualified_name(f.name) for f in parse_disassembly(text))
    return sorted({n for n in names if n.startswith(CALIBRATION_LOOPS) and "{anonymous}" not in n})


def calibration_counts(text):
    """{loop name: {class: Fraction}} of one pass of each calibration loop."""
    names = calibration_loop_names(text)
    if not names:
        raise LookupError(f"no function of {CALIBRATION_LOOPS} found")
    loops = hot_loops_from_text(text, names)
    return {name[len(CALIBRATION_LOOPS):]: loop_counts(loops[name].instructions, 1, 1) for name in names}


def calibration_graphs(text):
    """{loop name: (nodes, edges, 1)} of one pass of each calibration loop."""
    names = calibration_loop_names(text)
    loops = hot_loops_from_text(text, names)
    return {name[len(CALIBRATION_LOOPS):]: (*dependency_graph(loops[name].instructions), Fraction(1)) for name in names}


def calibration_header_text(table, library, graphs=None):
    lines = [f"// Made by tools/loop_counts.py from the calibration loops of {os.path.basename(library)}, whenever",
             "// it is made: the operations of each loop's pass. Included by bench/model/test_bound_model.cpp.",
             "#pragma once", "", "inline constexpr CalibrationLoopCounts kCalibrationLoopCounts[] = {"]
    for name, counts in table.items():
        fields = ", ".join(f".{c} = {cxx_value(v)}" for c, v in counts.items() if v)
        lines.append(f'    {{"{name}", loops::{name}, {{{fields}}}}},')
    lines += ["};", ""]
    lines += graph_table(("CalibrationLoopGraph", "kCalibrationLoopGraphs"), graphs or {},
                         lambda name: f"loops::{name}")
    return "\n".join(lines + [""])


def highway_counts(found):
    """{peer: (vector bits, {class: Fraction}, reason)} of the Highway peers' loops."""
    table = {}
    for name, found_loop in found.items():
        if isinstance(found_loop, str):
            table[name] = (0, {}, found_loop)
        else:
            kernel = split_peer(name)[1]
            counts = loop_counts(found_loop.instructions, element_floats()[kernel], found_loop.floats_per_iteration)
            table[name] = (loop_width(found_loop), counts, "")
    return table


def highway_header_text(table, library):
    return highway_header_of(table, [
        f"// Made by tools/loop_counts.py from the Highway peers of {os.path.basename(library)}, whenever it",
        "// is made: each peer's vector width and counts per element, or why its loop has none."])


def highway_header_of(table, about):
    lines = about + ["// Included by bench/rows/rows.cpp.", "#pragma once", "",
                     f"inline constexpr std::array<HighwayLoopCounts, {len(table)}> kHighwayLoopCounts = {{{{"]
    for name, (bits, counts, reason) in table.items():
        target, kernel = split_peer(name)
        fields = ", ".join(f".{c} = {cxx_value(v)}" for c, v in counts.items() if v)
        lines.append(f'    {{"{target}", "{kernel}", {bits}, {{{fields}}}, "{reason}"}},')
    return "\n".join(lines + ["}};", ""])


def highway_explanation(found, table):
    loops = {name: loop for name, loop in found.items() if not isinstance(loop, str)}
    lines = [f"{name}: no counts: {loop}" for name, loop in found.items() if isinstance(loop, str)]
    return "\n".join(lines + [explanation(loops, {name: table[name][1] for name in loops})]) if loops else "\n".join(lines)


ENTRY = re.compile(r'^\s*\{"(\w+)", Target::(\w+), \{(.*)\}\},$', re.MULTILINE)
FIELD = re.compile(r"\.(\w+) = (\d+)\.0(?: / (\d+))?")


def parse_header(text):
    """{entry form: {class: Fraction}} of a header that header_text wrote."""
    table = {}
    for kernel, target, fields in ENTRY.findall(text):
        counts = {c: Fraction(0) for c in CLASSES}
        counts.update({c: Fraction(int(n), int(d or 1)) for c, n, d in FIELD.findall(fields)})
        table[f"vorn::{target}::{kernel}"] = counts
    return table


def fraction_text(f):
    return str(f.numerator) if f.denominator == 1 else f"{f.numerator}/{f.denominator}"


def mismatches(expected, got):
    found = [f"{name}: not in the table" for name in got if name not in expected]
    found += [f"{name}: no hot loop in the library" for name in expected if name not in got]
    for name in expected.keys() & got.keys():
        found += [f"{name}: {c} is {fraction_text(expected[name][c])} in the table, "
                  f"{fraction_text(got[name][c])} in the library's hot loop"
                  for c in CLASSES if expected[name][c] != got[name][c]]
    return sorted(found)


def explanation(loops, table):
    """Each entry form's counts, and the mnemonics that each class counts."""
    lines = []
    for name, loop in loops.items():
        by_class = {c: Counter() for c in CLASSES}
        for insn in loop.instructions:
            for c in classify(insn):
                by_class[c][insn.mnemonic] += 1
        parts = []
        for c, value in table[name].items():
            if value:
                mnemonics = ", ".join(f"{n} {m}" for m, n in sorted(by_class[c].items()))
                parts.append(f"{c} {fraction_text(value)}" + (f" ({mnemonics})" if mnemonics else ""))
        lines.append(f"{name}: " + "; ".join(parts))
    return "\n".join(lines)


def self_test():
    """A canned SSE4 gathering loop: its counts, a table that disagrees by one, and the header."""
    loop = {"vorn::sse4::read_gather(float*)": [
        "movss (%rax,%rsi,1),%xmm2", "movss (%rax,%r8,1),%xmm0", "add $0x10,%rax", "insertps $0x10,%xmm2,%xmm0",
        "movss -0x10(%rax,%rcx,1),%xmm2", "insertps $0x20,%xmm2,%xmm0", "movss -0x10(%rax,%rdx,1),%xmm2",
        "insertps $0x30,%xmm2,%xmm0", "addps %xmm0,%xmm1", "cmp %rax,%r11", "jne 0 <vorn::sse4::read_gather(float*)>"]}
    got = counts_of(hot_loops_from_text(listing(loop), ["vorn::sse4::read_gather"]))
    right = {c: Fraction(0) for c in CLASSES}
    right.update(chain_adds=Fraction(1, 4), lane_loads=Fraction(1), shuffles=Fraction(3, 4), fp_slots=Fraction(1),
                 loop_passes=Fraction(1, 4), instructions=Fraction(5, 2), accumulators=Fraction(1))
    wrong = dict(right, shuffles=Fraction(1, 2))
    failures = []
    if found := mismatches({"vorn::sse4::read_gather": right}, got):
        failures.append("the right table was refused: " + "; ".join(found))
    if not mismatches({"vorn::sse4::read_gather": wrong}, got):
        failures.append("a table one shuffle short was accepted")
    if parse_header(header_text(got, "libvorn.a")) != got:
        failures.append("the header does not read back as written:\n" + header_text(got, "libvorn.a"))
    if mismatches({}, got) != ["vorn::sse4::read_gather: not in the table"]:
        failures.append("a missing variant passed")
    failures += wide_class_failures() + calibration_failures() + dependency_failures() + highway_failures()
    return report_self_test(failures, "every canned table is judged right")


def highway_failures():
    """Canned Highway peers: an AVX2 loop counted with its width, a peer without a loop
    given its reason, and the scalar fallback, no x86 target, left out."""
    text = listing({
        "vorn::peers::highway::N_AVX2::read_vector(float*)": [
            "vxorps %xmm0,%xmm0,%xmm0", "vaddps (%rdi),%ymm0,%ymm0", "add $0x20,%rdi", "cmp %rsi,%rdi",
            "jne 4 <x+0x4>", "ret"],
        "vorn::peers::highway::N_SSE4::read_vector(float*)": ["addps (%rdi),%xmm0", "ret"],
        "vorn::peers::highway::N_SCALAR::read_vector(float*)": ["addss (%rdi),%xmm0", "jne 30 <x>", "ret"]})
    table = highway_counts(peer_loops_from_text(text))
    avx2, sse4 = "vorn::peers::highway::N_AVX2::read_vector", "vorn::peers::highway::N_SSE4::read_vector"
    failures = []
    if sorted(table) != sorted([avx2, sse4]):
        failures.append(f"Highway peers found: {sorted(table)}")
        return failures
    bits, counts, reason = table[avx2]
    if (bits, reason, counts["fp_slots"]) != (256, "", Fraction(1, 8)):
        failures.append(f"the AVX2 peer reads as {(bits, reason, counts['fp_slots'])}")
    if not table[sse4][2]:
        failures.append("a Highway peer without a loop was given no reason")
    return failures


def calibration_failures():
    """A canned calibration loop, with a helper in the anonymous namespace that is no loop of its own."""
    text = listing({"vorn::bench::loops::gathers(long, char*)": [
        "vmovdqa %ymm14,%ymm4", "vxorps %ymm0,%ymm0,%ymm0", "vgatherdps %ymm4,0x0(%rsi,%ymm15,1),%ymm0",
        "vmovdqa %ymm14,%ymm5", "vxorps %ymm1,%ymm1,%ymm1", "vgatherdps %ymm5,0x20(%rsi,%ymm15,1),%ymm1",
        "dec %rdi", "jne 0 <vorn::bench::loops::gathers(long, char*)>", "ret"],
        "void vorn::bench::loops::(anonymous namespace)::add_chain<1, 8>(long)": ["dec %rdi", "jne 20 <x>", "ret"]})
    got = calibration_counts(text)
    if list(got) != ["gathers"]:
        return [f"calibration loops found: {list(got)}, expected the gathers loop alone"]
    expected = {"gathers": Fraction(2), "loop_passes": Fraction(1), "instructions": Fraction(7)}
    return [f"the calibration loop counts {c} {fraction_text(got['gathers'][c])}, not {fraction_text(v)}"
            for c, v in expected.items() if got["gathers"][c] != v]


def wide_class_failures():
    """A canned AVX-512 loop of 16 floats a pass: each 16-lane class counted apart from its
    narrower forms, which no term costs (scatters, masked stores) or the 8-lane term does."""
    loop = {"vorn::avx512::write_scatter(float*)": [
        "kmovw %k1,%k2", "vgatherdps (%rax,%zmm2,1),%zmm1{%k2}", "vgatherdps (%rax,%ymm2,1),%ymm3{%k3}",
        "vscatterdps %zmm1,(%rax,%zmm0,1){%k2}", "vscatterdps %ymm1,(%rax,%ymm0,1){%k4}",
        "vmovups %zmm1,0x40(%rax){%k1}", "vmovups %ymm1,0x80(%rax){%k1}", "vmovups %zmm1,0xc0(%rax)",
        "vpermt2ps %zmm2,%zmm9,%zmm0", "vpermps %zmm1,%zmm8,%zmm0{%k2}", "vpermilps $0xd8,%xmm3,%xmm3",
        "add $0x40,%rax", "cmp %rax,%r11", "jne 0 <vorn::avx512::write_scatter(float*)>"]}
    got = counts_of(hot_loops_from_text(listing(loop), ["vorn::avx512::write_scatter"]))["vorn::avx512::write_scatter"]
    sixteenth = Fraction(1, 16)
    expected = {"gathers": sixteenth, "zmm_gathers": sixteenth, "scatters": sixteenth, "masked_stores": sixteenth,
                "permutes": 2 * sixteenth, "shuffles": sixteenth, "lane_stores": Fraction(0)}
    return [f"the AVX-512 loop counts {c} {fraction_text(got[c])}, not {fraction_text(v)}"
            for c, v in expected.items() if got[c] != v]


def arguments():
    parser = tool_parser(__doc__)
    parser.add_argument("--output")
    parser.add_argument("--check")
    parser.add_argument("--uncounted", action="store_true", help="with --output and no library: no counts")
    parser.add_argument("--calibration", action="store_true", help="with --output: the calibration loops' counts")
    parser.add_argument("--highway", action="store_true", help="the Highway peers' counts")
    args = parser.parse_args()
    if args.calibration and not (args.library and args.output):
        parser.error("--calibration writes --output from the library")
    if args.uncounted and (args.library or not args.output):
        parser.error("--uncounted writes --output, and reads no library")
    if not args.self_test and not args.uncounted and (not args.library or (args.output and args.check)):
        parser.error("give the library and at most one of --output or --check")
    return args


def main():
    args = arguments()
    if args.self_test:
        return self_test()
    if args.highway and args.uncounted:
        write_whole(args.output, highway_header_of({}, [
            "// Made by tools/loop_counts.py for a sanitizer build: its instrumented loops are not the",
            "// ones vorn ships, so no count describes the Highway peers' either."]))
        return 0
    if args.uncounted:
        write_whole(args.output, uncounted_header_text())
        return 0
    if args.highway:
        found = peer_loops(args.library, args.objdump)
        if not found:
            print(f"{args.library}: no Highway peer found", file=sys.stderr)
            return 1
        table = highway_counts(found)
        if args.output:
            write_whole(args.output, highway_header_text(table, args.library))
        else:
            print(highway_explanation(found, table))
        return 0
    if args.calibration:
        text = disassemble(args.objdump, args.library)
        write_whole(args.output, calibration_header_text(calibration_counts(text), args.library,
                                                         calibration_graphs(text)))
        return 0
    loops = hot_loops(args.library, args.objdump)
    table = counts_of(loops)
    if args.output:
        write_whole(args.output, header_text(table, args.library, graphs_of(loops)))
        return 0
    if not args.check:
        print(explanation(loops, table))
        return 0
    with open(args.check) as f:
        found = mismatches(parse_header(f.read()), table)
    return report(found, "count(s) differ from the library's hot loops",
                  f"the counts of {len(table)} variants match the library's hot loops")


if __name__ == "__main__":
    run_tool(main)

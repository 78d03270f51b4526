#!/usr/bin/env python3
"""Writes the model table: llvm-mca's prediction for the hot loop of every entry form.

Usage: mca_table.py [--objdump PATH] --llvm-mca PATH --mcpu CPU --output TABLE LIBRARY
       mca_table.py [--objdump PATH] --llvm-mca PATH --check TABLE LIBRARY
       mca_table.py --self-test

The table is tab-separated text: '# key: value' lines (the processor, llvm-mca's version), a
header line, then one row per entry form. Each row carries the loop's position relative to the
entry form's address, its length, the bytes that relocation fills in, and an FNV-1a hash of the
other bytes, so that vorn-matrix can hash the code it times and refuse a row made from other code.
--check exits with 77 where llvm-mca is missing.
"""

import json
import math
import os
import re
import subprocess
import sys

from hot_loops import hot_loops, hot_loops_from_text, listing
from instructions import FUNCTION_LINE, INSTRUCTION_LINE, JUMP_TARGET, MEMBER_LINE, SECTION_LINE, qualified_name
from instructions import report_self_test, tool_parser
from sources import element_floats, element_name, lanes, split_entry_form

SKIP_STATUS = 77
MCA_ITERATIONS = 1000
# A resource sets the pace when its pressure comes this close to the predicted cycles.
SATURATED = 0.95
PRESSURE_RESOURCES = 6  # the busiest resources the table lists
FNV_OFFSET = 0xcbf29ce484222325
FNV_PRIME = 0x100000001b3
FNV_MASK = (1 << 64) - 1

COLUMNS = ("entry_form", "element", "cycles_per_iteration", "elements_per_iteration", "cycles_per_element",
           "bottleneck", "pressure", "traits", "loop_offset", "loop_bytes", "relocated", "fingerprint")

RELOCATION = re.compile(r"^\s*([0-9a-f]+): (R_X86_64_\w+)\s")
RELOCATION_BYTES = {"R_X86_64_64": 8, "R_X86_64_PC64": 8, "R_X86_64_GOTOFF64": 8}
DEFAULT_RELOCATION_BYTES = 4
# Prefixes objdump prints that llvm-mca's assembler does not take (segment overrides on padding).
UNPARSED_PREFIXES = re.compile(r"^(cs|ds|es|ss|notrack|bnd|data16)\s+")


def elements_per_iteration(loop):
    """Elements one pass handles, from the loop's stride; a whole number of gangs or an error."""
    target, kernel = split_entry_form(loop.entry_form)
    floats = loop.floats_per_iteration
    unit = element_floats()[kernel]
    if floats is None or floats <= 0 or floats % unit or (floats // unit) % lanes(target):
        raise ValueError(f"{loop.entry_form}: a stride of {loop.bytes_per_iteration} bytes is not a whole number "
                         f"of {lanes(target)}-lane gangs of {unit}-float elements")
    return floats // unit


def label(address):
    return f".Lat_{address:x}"


def mca_assembly(loop):
    """The loop as AT&T assembly llvm-mca accepts: no addresses, branch targets as labels."""
    inside = {insn.address for insn in loop.instructions}
    targets = []
    lines = []
    for insn in loop.instructions:
        text = UNPARSED_PREFIXES.sub("", insn.text.split("#", 1)[0].strip())
        if insn.mnemonic.startswith("j") and (m := JUMP_TARGET.match(insn.operands)):
            targets.append(int(m.group(1), 16))
            text = f"{insn.mnemonic} {label(targets[-1])}"
        lines.append((insn.address, text))
    out = []
    for address, text in lines:
        if address in targets:
            out.append(f"{label(address)}:")
        out.append(f"  {text}")
    # Targets outside the loop still need a definition for the assembler.
    out += [f"{label(t)}:" for t in dict.fromkeys(targets) if t not in inside]
    return "\n".join(out) + "\n"


def raw_code(text):
    """{qualified name: (member index, section, start, {address: bytes}, [(address, size)])} from
    `objdump -d -r -C` with the instruction bytes shown."""
    functions = {}
    member = -1
    section = ""
    current = None
    for line in text.splitlines():
        if MEMBER_LINE.match(line):
            member += 1
            current = None
        elif m := SECTION_LINE.match(line):
            section, current = m.group(1), None
        elif m := FUNCTION_LINE.match(line):
            name = m.group(2)
            current = None if "[clone" in name else (member, section, int(m.group(1), 16), {}, [])
            if current:
                functions.setdefault(qualified_name(name), current)
        elif current is None:
            continue
        elif m := RELOCATION.match(line):
            current[4].append((int(m.group(1), 16), RELOCATION_BYTES.get(m.group(2), DEFAULT_RELOCATION_BYTES)))
        elif m := INSTRUCTION_LINE.match(line):
            encoded = m.group(2).split("\t", 1)[0]
            current[3][int(m.group(1), 16)] = bytes.fromhex(encoded.replace(" ", ""))
    return functions


def loop_code(loop, functions):
    """(offset from the entry form, bytes, relocated (offset, size) pairs) of the loop."""
    entry = functions[loop.entry_form]
    holder = functions[loop.function]
    if entry[:2] != holder[:2]:
        raise ValueError(f"{loop.entry_form}: its loop lies in another section than the entry form")
    if any(insn.address not in holder[3] for insn in loop.instructions):
        raise ValueError(f"{loop.entry_form}: {loop.function} names more than one function")
    end = loop.end + len(holder[3][loop.end])
    code = bytearray()
    for address in sorted(a for a in holder[3] if loop.start <= a < end):
        code += holder[3][address]
    relocated = [(address - loop.start, size) for address, size in holder[4] if loop.start <= address < end]
    return loop.start - entry[2], bytes(code), relocated


def fingerprint(code, relocated):
    """FNV-1a, 64-bit, over the code with its relocated bytes taken as zero."""
    masked = bytearray(code)
    for offset, size in relocated:
        masked[offset:offset + size] = bytes(size)
    value = FNV_OFFSET
    for byte in masked:
        value = ((value ^ byte) * FNV_PRIME) & FNV_MASK
    return value


def run_mca(llvm_mca, mcpu, assembly):
    result = subprocess.run([llvm_mca, "-mtriple=x86_64-unknown-linux-gnu", f"-mcpu={mcpu}",
                             f"-iterations={MCA_ITERATIONS}", "-json"],
                            input=assembly, capture_output=True, text=True)
    if result.returncode != 0:
        raise RuntimeError(f"llvm-mca failed on:\n{assembly}\n{result.stderr}")
    return json.loads(result.stdout)


def resource_name(raw):
    """llvm-mca's JSON names each unit of a grouped resource 'Name.' and a raw index byte."""
    if "." in raw:
        name, unit = raw.split(".", 1)
        return f"{name}.{ord(unit[0])}" if unit else name
    return raw


def prediction(report):
    """(cycles per iteration, bottleneck, [(resource, cycles per iteration)], {instruction index:
    resources it uses}) from llvm-mca's JSON."""
    region = report["CodeRegions"][0]
    summary = region["SummaryView"]
    cycles = summary["TotalCycles"] / summary["Iterations"]
    names = [resource_name(r) for r in report["TargetInfo"]["Resources"]]
    pressure = [0.0] * len(names)
    uses = {}
    per_iteration = len(region["Instructions"])
    for entry in region["ResourcePressureView"]["ResourcePressureInfo"]:
        index = entry["InstructionIndex"]
        if index < per_iteration:  # the last index is the per-iteration total
            pressure[entry["ResourceIndex"]] += entry["ResourceUsage"]
            uses.setdefault(index, set()).add(names[entry["ResourceIndex"]])
    ranked = sorted(((round(p, 2), n) for n, p in zip(names, pressure) if p >= 0.005), key=lambda x: (-x[0], x[1]))
    dispatch = summary["TotaluOps"] / summary["Iterations"] / summary["DispatchWidth"]
    if ranked and ranked[0][0] >= SATURATED * cycles:
        bottleneck = ranked[0][1]
    elif dispatch >= SATURATED * cycles:
        bottleneck = "dispatch"
    else:
        bottleneck = "dependency chain"
    return cycles, bottleneck, [(n, p) for p, n in ranked], uses


def accumulating_adds(instructions):
    """Indices of the adds that take their own result of the previous pass: the links of a chain."""
    found = []
    written = set()
    for index, insn in enumerate(instructions):
        destination = insn.destination.register if insn.destination else None
        # The two-operand SSE forms also read their destination.
        reads_destination = not insn.mnemonic.startswith("v") or any(
            o.register == destination for o in insn.parsed[:-1])
        if insn.is_a("add") and destination and reads_destination and destination not in written:
            found.append(index)
        if destination and not insn.is_a("compare"):
            written.add(destination)
    return found


def mca_puts_on_too_few_pipes(insn):
    """Lane moves and VEX scalar moves (of any kind: loads, stores, merges), which llvm-mca's Zen
    models run on fewer pipes than the processors do."""
    return insn.is_a("lane_move") or (insn.is_a("scalar_move") and insn.is_vex())


def loop_traits(instructions, saturated, uses):
    """What the loop does that llvm-mca is known to cost wrongly on some processors."""
    traits = []
    if any(insn.is_a("gather") for insn in instructions):
        traits.append("gather")
    if any(insn.is_a("scatter") for insn in instructions):
        traits.append("scatter")
    if any(insn.is_wide_access() for insn in instructions):
        traits.append("wide_access")
    if any(saturated & uses.get(index, set()) for index in accumulating_adds(instructions)):
        traits.append("chain_on_busy_pipe")
    if any(mca_puts_on_too_few_pipes(insn) for insn in instructions):
        traits.append("lane_moves")
    return traits


def table_row(loop, functions, llvm_mca, mcpu):
    _, kernel = split_entry_form(loop.entry_form)
    per_iteration = elements_per_iteration(loop)
    cycles, bottleneck, pressure, uses = prediction(run_mca(llvm_mca, mcpu, mca_assembly(loop)))
    saturated = {name for name, p in pressure if p >= SATURATED * cycles}
    offset, code, relocated = loop_code(loop, functions)
    return {
        "entry_form": loop.entry_form,
        "element": element_name(kernel),
        "cycles_per_iteration": f"{cycles:.4f}",
        "elements_per_iteration": str(per_iteration),
        "cycles_per_element": f"{cycles / per_iteration:.5f}",
        "bottleneck": bottleneck,
        "pressure": ",".join(f"{n}={p:.2f}" for n, p in pressure[:PRESSURE_RESOURCES]) or "-",
        "traits": ",".join(loop_traits(loop.instructions, saturated, uses)) or "-",
        "loop_offset": str(offset),
        "loop_bytes": str(len(code)),
        "relocated": ",".join(f"{o}+{s}" for o, s in relocated) or "-",
        "fingerprint": f"{fingerprint(code, relocated):016x}",
    }


def version_text(llvm_mca):
    return subprocess.run([llvm_mca, "--version"], capture_output=True, text=True, check=True).stdout


def mca_version(text):
    m = re.search(r"LLVM version (\S+)", text)
    return m.group(1) if m else "unknown"


# What llvm-mca prints as its host when it does not know the processor: no model fits it then.
UNKNOWN_HOSTS = {"", "(unknown)", "unknown", "generic"}


def host_cpu(text):
    """The processor llvm-mca takes this host for, or None when it does not know it."""
    m = re.search(r"Host CPU: (\S*)", text)
    name = m.group(1) if m else ""
    return None if name in UNKNOWN_HOSTS else name


def model_note(mcpu, version):
    """What a reader of the model column should know about how llvm-mca models this processor."""
    major = version.split(".")[0]
    if mcpu == "znver5" and major == "19":
        return "llvm-mca 19 schedules znver5 with its Zen 4 tables"
    return ""


def write_table(path, rows, mcpu, version, why=""):
    lines = [f"# cpu: {mcpu}", f"# llvm-mca: {version}", f"# iterations: {MCA_ITERATIONS}"]
    if why:
        lines.append(f"# why: {why}")
    note = model_note(mcpu, version)
    if note:
        lines.append(f"# note: {note}")
    lines += ["\t".join(COLUMNS)]
    lines += ["\t".join(row[c] for c in COLUMNS) for row in rows]
    temporary = path + ".tmp"
    with open(temporary, "w") as f:
        f.write("\n".join(lines) + "\n")
    os.replace(temporary, path)  # a half-written table never stands in for a whole one


NO_MODEL = "none"


def read_about(path):
    about = {}
    with open(path) as f:
        for line in f:
            key, colon, value = line[1:].partition(":")
            if line.startswith("#") and colon:
                about[key.strip()] = value.strip()
    return about


def read_table(path):
    with open(path) as f:
        lines = [line.rstrip("\n") for line in f if not line.startswith("#")]
    header = lines[0].split("\t")
    return [dict(zip(header, line.split("\t"))) for line in lines[1:] if line]


def disassemble_with_bytes(objdump, library):
    return subprocess.run([objdump, "-d", "-r", "-C", library], check=True, capture_output=True, text=True).stdout


def table_problems(rows, loops, functions):
    """Why the table does not describe the library's loops: missing forms, bad figures, stale rows."""
    problems = []
    by_form = {row.get("entry_form"): row for row in rows}
    for name, loop in loops.items():
        row = by_form.get(name)
        if row is None:
            problems.append(f"{name}: no row")
            continue
        for column in ("cycles_per_iteration", "elements_per_iteration", "cycles_per_element"):
            try:
                value = float(row.get(column, "nan"))
            except ValueError:
                value = math.nan
            if not (math.isfinite(value) and value > 0):
                problems.append(f"{name}: {column} is {row.get(column)}")
        offset, code, relocated = loop_code(loop, functions)
        if row.get("fingerprint") != f"{fingerprint(code, relocated):016x}" or row.get("loop_offset") != str(offset):
            problems.append(f"{name}: the row describes other code than the library's hot loop")
    return problems


def self_test():
    """Canned loops and an llvm-mca report: the assembly, the elements, the hash, the bottleneck."""
    failures = []
    text = listing({"vorn::avx2::aos_sum_offset(float*)": [
        "vgatherdps %ymm5,(%rax,%ymm1,1),%ymm7",
        "add $0xc0,%rax",
        "vaddps 0x0(%rip),%ymm3,%ymm3        # 10 <x+0x10>",
        "cmp %rcx,%rax",
        "jne 0 <vorn::avx2::aos_sum_offset(float*)>",
    ]})
    loop = hot_loops_from_text(text, ["vorn::avx2::aos_sum_offset"])["vorn::avx2::aos_sum_offset"]
    expected_assembly = (".Lat_0:\n  vgatherdps %ymm5,(%rax,%ymm1,1),%ymm7\n  add $0xc0,%rax\n"
                         "  vaddps 0x0(%rip),%ymm3,%ymm3\n  cmp %rcx,%rax\n  jne .Lat_0\n")
    if mca_assembly(loop) != expected_assembly:
        failures.append(f"assembly:\n{mca_assembly(loop)}")
    if elements_per_iteration(loop) != 16:
        failures.append(f"elements per iteration: {elements_per_iteration(loop)}, expected 16 (two gangs of 8)")
    loop.bytes_per_iteration = 0x60 - 12  # 7 vectors: no whole number of gangs
    try:
        elements_per_iteration(loop)
        failures.append("a stride of 7 vectors passed as whole gangs")
    except ValueError:
        pass
    # The same bytes and value as the C++ reader's test.
    code = bytes(range(1, 17))
    if fingerprint(code, [(4, 4)]) != fingerprint(code[:4] + bytes(4) + code[8:], []):
        failures.append("relocated bytes count in the hash")
    if f"{fingerprint(code, [(4, 4)]):016x}" != "a8a433a93e41dc55":
        failures.append(f"hash of the shared vector: {fingerprint(code, [(4, 4)]):016x}")
    report = {"TargetInfo": {"Resources": ["ALU", "FP.\x00", "FP.\x01"]},
              "CodeRegions": [{"Instructions": ["a", "b"],
                               "SummaryView": {"TotalCycles": 3000, "Iterations": 1000, "TotaluOps": 2000,
                                               "DispatchWidth": 6},
                               "ResourcePressureView": {"ResourcePressureInfo": [
                                   {"InstructionIndex": 0, "ResourceIndex": 1, "ResourceUsage": 1.0},
                                   {"InstructionIndex": 1, "ResourceIndex": 0, "ResourceUsage": 0.5},
                                   {"InstructionIndex": 2, "ResourceIndex": 1, "ResourceUsage": 1.0}]}}]}
    if prediction(report) != (3.0, "dependency chain", [("FP.0", 1.0), ("ALU", 0.5)], {0: {"FP.0"}, 1: {"ALU"}}):
        failures.append(f"latency-bound report: {prediction(report)}")
    report["CodeRegions"][0]["ResourcePressureView"]["ResourcePressureInfo"][0]["ResourceUsage"] = 3.0
    if prediction(report)[1] != "FP.0":
        failures.append(f"pipe-bound report: {prediction(report)}")
    trait_cases = [
        (["vmovups (%rax),%xmm1", "vinsertf128 $0x1,0x10(%rax),%ymm1,%ymm1", "vaddps %ymm1,%ymm0,%ymm0"],
         "dependency chain", {2: {"FP2"}}, ["lane_moves"]),
        (["vmovups %ymm0,(%rax)"], "FPSt", {0: {"FPSt"}}, ["wide_access"]),
        (["vmovss %xmm0,(%rax)", "movss %xmm1,0x4(%rax)"], "FPSt", {}, ["lane_moves"]),
        (["movss %xmm1,0x4(%rax)"], "FPSt", {}, []),
        (["vgatherdps %ymm4,(%rax,%ymm2,1),%ymm1", "vaddps %ymm1,%ymm0,%ymm0"], "dependency chain", {}, ["gather"]),
        (["kmovw %k1,%k2", "vscatterdps %zmm1,(%rax,%zmm0,1){%k2}"], "Store", {}, ["scatter"]),
        # The add chain on a saturated pipe; an add into a fresh register is no chain.
        (["shufps $0xec,%xmm3,%xmm7", "addps %xmm7,%xmm6"], "FP1", {0: {"FP1"}, 1: {"FP1"}}, ["chain_on_busy_pipe"]),
        (["shufps $0xec,%xmm3,%xmm7", "addps %xmm7,%xmm6"], "FP1", {0: {"FP1"}, 1: {"FP2"}}, []),
        (["vaddps %ymm1,%ymm2,%ymm3"], "FP1", {0: {"FP1"}}, []),
        (["movaps %xmm3,%xmm6", "addps %xmm7,%xmm6"], "FP1", {1: {"FP1"}}, []),
        (["addps (%rdi),%xmm6"], "FP1", {0: {"FP1"}}, ["chain_on_busy_pipe"]),
    ]
    for body, saturated, uses, expected in trait_cases:
        instructions = hot_loops_from_text(listing({"f(float*)": body + ["jne 0 <f(float*)>"]}), ["f"])["f"].instructions
        if loop_traits(instructions, {saturated}, uses) != expected:
            failures.append(f"traits of {body}: {loop_traits(instructions, {saturated}, uses)}, expected {expected}")
    host_cases = [("  Host CPU: znver5\n", "znver5"), ("  Host CPU: (unknown)\n", None),
                  ("  Host CPU: generic\n", None), ("no host line\n", None)]
    for text, expected in host_cases:
        if host_cpu(text) != expected:
            failures.append(f"host of {text!r}: {host_cpu(text)}, expected {expected}")
    return report_self_test(failures)


def arguments():
    parser = tool_parser(__doc__)
    parser.add_argument("--llvm-mca", default="llvm-mca")
    parser.add_argument("--mcpu")
    parser.add_argument("--output")
    parser.add_argument("--check")
    args = parser.parse_args()
    if not args.self_test and (not args.library or bool(args.output) == bool(args.check)):
        parser.error("give the library and one of --output or --check")
    return args


def main():
    args = arguments()
    if args.self_test:
        return self_test()
    if args.check and not (os.path.isfile(args.llvm_mca) and os.access(args.llvm_mca, os.X_OK)):
        print(f"llvm-mca not found ({args.llvm_mca}): no model table to check")
        return SKIP_STATUS
    loops = hot_loops(args.library, args.objdump)
    functions = raw_code(disassemble_with_bytes(args.objdump, args.library))
    if args.check:
        about = read_about(args.check)
        if about.get("cpu") == NO_MODEL:
            print(f"{args.check}: no model: {about.get('why', '')}")
            return SKIP_STATUS
        problems = table_problems(read_table(args.check), loops, functions)
        for problem in problems:
            print(problem)
        print(f"{args.check}: " + ("FAILED" if problems else f"a current, finite model for all {len(loops)} entry forms"))
        return 1 if problems else 0
    text = version_text(args.llvm_mca)
    version = mca_version(text)
    mcpu = args.mcpu or host_cpu(text)
    if not mcpu:
        why = (f"llvm-mca {version} does not know this processor; "
               "configure with -DVORN_MCA_CPU=<name> to model one by name")
        print(f"mca_table.py: {why}")
        write_table(args.output, [], NO_MODEL, version, why)
        return 0
    rows = [table_row(loop, functions, args.llvm_mca, mcpu) for loop in loops.values()]
    write_table(args.output, rows, mcpu, version)
    return 0


if __name__ == "__main__":
    sys.exit(main())

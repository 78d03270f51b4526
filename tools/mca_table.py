#!/usr/bin/env python3
"""Writes the model table: llvm-mca's prediction for the hot loop of every entry form.

Usage: mca_table.py [--objdump PATH] [--compiler CXX] --llvm-mca PATH [--mcpu CPU] --output TABLE LIBRARY
       mca_table.py [--objdump PATH] --llvm-mca PATH --check TABLE LIBRARY
       mca_table.py [--objdump PATH] [--compiler CXX] --sweep [--llvm-mca PATH...] LIBRARY
       mca_table.py --self-test

The table is tab-separated text: '# key: value' lines (the processor, llvm-mca's version), a
header line, then one row per entry form. Each row carries the loop's position relative to the
entry form's address, its length, the bytes that relocation fills in, and an FNV-1a hash of the
other bytes, so that vorn-matrix can hash the code it times and refuse a row made from other code.
A loop that llvm-mca cannot schedule on the processor, or that the processor cannot run, has no
figures but a reason in its no_model column; the other rows keep theirs, and the table is always
written. --check exits with 77 where llvm-mca is missing. --sweep writes the table for every
x86-64 processor that each llvm-mca lists (those given, and every llvm-mca and llvm-mca-N on the
PATH) and checks that every row has a figure or a reason.
"""

import json
import math
import os
import re
import subprocess
import shutil
import tempfile
from concurrent.futures import ThreadPoolExecutor
from dataclasses import dataclass

from common.hot_loops import hot_loops, hot_loops_from_text, listing
from common.instructions import FUNCTION_LINE, INSTRUCTION_LINE, JUMP_TARGET, MEMBER_LINE, SECTION_LINE, accumulator_chains
from common.instructions import qualified_name, report_self_test, tool_parser
from common.highway import peer_loops, runs_target, split_peer
from common.sources import element_floats, element_name, lanes, model_column_names, model_columns, split_entry_form
from common.command import run_tool

SKIP_STATUS = 77
MCA_MAJORS = (10, 40)  # the llvm-mca-N a sweep looks for on the PATH
MCA_ITERATIONS = 1000
# A resource sets the pace when its pressure comes this close to the predicted cycles.
SATURATED = 0.95
PRESSURE_RESOURCES = 6  # the busiest resources the table lists
FNV_OFFSET = 0xcbf29ce484222325
FNV_PRIME = 0x100000001b3
FNV_MASK = (1 << 64) - 1

# The table's columns, as bench/model/model_table.h names them, in its order.
COLUMN = model_column_names()
COLUMNS = tuple(name for name, _ in model_columns())
# The cells of a row without figures, and of a row without a reason.
NONE = "-"
FIGURE_COLUMNS = tuple(name for name, figure in model_columns() if figure)

RELOCATION = re.compile(r"^\s*([0-9a-f]+): (R_X86_64_\w+)\s")
RELOCATION_BYTES = {"R_X86_64_64": 8, "R_X86_64_PC64": 8, "R_X86_64_GOTOFF64": 8}
DEFAULT_RELOCATION_BYTES = 4
# Prefixes objdump prints that llvm-mca's assembler does not take (segment overrides on padding).
UNPARSED_PREFIXES = re.compile(r"^(cs|ds|es|ss|notrack|bnd|data16)\s+")


@dataclass(frozen=True)
class Form:
    """What the table needs of a loop's function: vorn's entry form or a Highway peer."""
    kernel: str
    lanes: int
    macros: tuple  # the compiler's -march macros of the instruction sets its code needs
    needs: str  # those instruction sets as a reader names them


def form_of(loop):
    if peer := split_peer(loop.entry_form):
        target, kernel = peer
        # Highway's emulated scatters store lane by lane in a loop of their own: its hot loop, one
        # element a pass, so a Highway loop is held to no whole number of vectors.
        return Form(kernel, 1, ("highway", target), f"Highway's {target.upper()}")
    target, kernel = split_entry_form(loop.entry_form)
    return Form(kernel, lanes(target), (TARGET_SETS[target][0],), TARGET_SETS[target][1])


def elements_per_iteration(loop):
    """Elements one pass handles, from the loop's stride; a whole number of gangs or an error."""
    form = form_of(loop)
    floats = loop.floats_per_iteration
    unit = element_floats()[form.kernel]
    if floats is None or floats <= 0 or floats % unit or (floats // unit) % form.lanes:
        raise ValueError(f"{loop.entry_form}: a stride of {loop.bytes_per_iteration} bytes is not a whole number "
                         f"of {form.lanes}-lane gangs of {unit}-float elements")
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


class NoModel(Exception):
    """Why llvm-mca gives no figure for one loop: the row's reason, not a failure of the table."""


# llvm-mca names the instruction it has no scheduling data for on a line of its own.
UNSUPPORTED = re.compile(r"unsupported instruction")
UNSUPPORTED_INSTRUCTION = re.compile(r"^note: instruction:\s*(\S+)\s*(.*)$", re.MULTILINE)
AVX512_OPERAND = re.compile(r"%(zmm\d+|k[0-7]\b|[xy]mm(1[6-9]|2\d|3[01])\b)|\{%k|\{z\}")


def failure_reason(stderr, returncode, mca):
    """The row's reason for llvm-mca's failure on one loop, in one line."""
    m = UNSUPPORTED_INSTRUCTION.search(stderr)
    if UNSUPPORTED.search(stderr) and m:
        if AVX512_OPERAND.search(m.group(2)):
            return f"{mca} has no AVX-512 scheduling data"
        return f"{mca} has no scheduling data for {m.group(1)}"
    first = next((line.strip() for line in stderr.splitlines() if line.strip()), f"exit status {returncode}")
    return f"{mca} failed: {first}"


def run_mca(llvm_mca, mcpu, assembly, mca):
    """llvm-mca's JSON report of one loop; NoModel where it cannot give one. `mca` names the model
    in reasons: "llvm-mca 19.1.7's znver3"."""
    try:
        result = subprocess.run([llvm_mca, "-mtriple=x86_64-unknown-linux-gnu", f"-mcpu={mcpu}",
                                 f"-iterations={MCA_ITERATIONS}", "-json"],
                                input=assembly, capture_output=True, text=True)
    except OSError as error:
        raise NoModel(f"{mca} could not run: {error.strerror}") from error
    if result.returncode != 0:
        raise NoModel(failure_reason(result.stderr, result.returncode, mca))
    try:
        return json.loads(result.stdout)
    except ValueError as error:
        raise NoModel(f"{mca} printed no JSON report") from error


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
    links = (index for chain in accumulator_chains(instructions).values() for index in chain)
    if any(saturated & uses.get(index, set()) for index in links):
        traits.append("chain_on_busy_pipe")
    if any(mca_puts_on_too_few_pipes(insn) for insn in instructions):
        traits.append("lane_moves")
    return traits


def figures(loop, llvm_mca, mcpu, mca):
    """The row's model columns; NoModel where llvm-mca gives no finite prediction."""
    per_iteration = elements_per_iteration(loop)
    cycles, bottleneck, pressure, uses = prediction(run_mca(llvm_mca, mcpu, mca_assembly(loop), mca))
    if not (math.isfinite(cycles) and cycles > 0):
        raise NoModel(f"{mca} predicts {cycles} cycles")
    saturated = {name for name, p in pressure if p >= SATURATED * cycles}
    return {
        COLUMN.cycles_per_iteration: f"{cycles:.4f}",
        COLUMN.elements_per_iteration: str(per_iteration),
        COLUMN.cycles_per_element: f"{cycles / per_iteration:.5f}",
        COLUMN.bottleneck: bottleneck,
        COLUMN.pressure: ",".join(f"{n}={p:.2f}" for n, p in pressure[:PRESSURE_RESOURCES]) or NONE,
        COLUMN.traits: ",".join(loop_traits(loop.instructions, saturated, uses)) or NONE,
    }


def table_row(loop, functions, llvm_mca, mcpu, mca, runs):
    """One row: the loop's figures, or none and the reason. `runs` is the set of targets whose
    instructions the processor has, or None where that is not known."""
    form = form_of(loop)
    offset, code, relocated = loop_code(loop, functions)
    row = {COLUMN.entry_form: loop.entry_form, COLUMN.element: element_name(form.kernel)}
    try:
        if runs is not None and not runs.runs(form):
            raise NoModel(f"{mcpu} lacks {form.needs} ({runs.source})")
        row |= figures(loop, llvm_mca, mcpu, mca) | {COLUMN.no_model: NONE}
    except (NoModel, ValueError, KeyError, IndexError) as reason:
        # Any fault of one loop's model is that row's reason: the rest of the table stands.
        row |= {column: NONE for column in FIGURE_COLUMNS} | {COLUMN.no_model: one_line(str(reason))}
    return row | {
        COLUMN.loop_offset: str(offset),
        COLUMN.loop_bytes: str(len(code)),
        COLUMN.relocated: ",".join(f"{o}+{s}" for o, s in relocated) or NONE,
        COLUMN.fingerprint: f"{fingerprint(code, relocated):016x}",
    }


def one_line(text):
    """A reason as one cell of the table: no tabs or line breaks."""
    return " ".join(text.split()) or "no reason given"


# Each target's instruction set as the compiler's -march macros name it, and as a reader does.
TARGET_SETS = {"sse2": ("__SSE2__", "SSE2"), "sse4": ("__SSE4_1__", "SSE4.1"), "avx": ("__AVX__", "AVX"),
               "avx2": ("__AVX2__", "AVX2"), "avx512": ("__AVX512F__", "AVX-512")}


@dataclass
class Runs:
    defined: set  # the compiler's macros for the processor
    source: str  # how it is known: "g++ -march=haswell"

    def runs(self, form):
        if form.macros[0] == "highway":
            return runs_target(form.macros[1], self.defined)
        return all(macro in self.defined for macro in form.macros)


def targets_run_by(compiler, mcpu):
    """What `compiler -march=mcpu` enables, to tell which targets the processor runs, or None where the compiler
    does not know the processor. llvm-mca schedules some instructions on processors that lack
    them (llvm-mca 19's haswell takes zmm adds for ymm ones), and such a figure predicts nothing."""
    if not compiler:
        return None
    try:
        result = subprocess.run([compiler, f"-march={mcpu}", "-dM", "-E", "-x", "c++", "-"],
                                input="", capture_output=True, text=True)
    except OSError:
        return None
    if result.returncode != 0:
        return None
    defined = set(re.findall(r"^#define (\w+)", result.stdout, re.MULTILINE))
    return Runs(defined,
                f"{os.path.basename(compiler)} -march={mcpu}")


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


def unmodelled_summary(rows):
    """'11 of 55 loops: why; 2 of 55: why' for the rows without figures, or ''."""
    reasons = {}
    for row in rows:
        if row[COLUMN.no_model] != NONE:
            reasons[row[COLUMN.no_model]] = reasons.get(row[COLUMN.no_model], 0) + 1
    parts = [f"{count} of {len(rows)} loops: {why}" for why, count in reasons.items()]
    return "; ".join(parts)


def write_table(path, rows, mcpu, version, why=""):
    lines = [f"# cpu: {mcpu}", f"# llvm-mca: {version}", f"# iterations: {MCA_ITERATIONS}"]
    if why:
        lines.append(f"# why: {why}")
    note = model_note(mcpu, version)
    if note:
        lines.append(f"# note: {note}")
    unmodelled = unmodelled_summary(rows)
    if unmodelled:
        lines.append(f"# unmodelled: {unmodelled}")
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


def row_problems(name, row):
    """Why one row is neither a finite prediction nor a stated reason for having none."""
    reason = row.get(COLUMN.no_model)
    if reason is None:
        return [f"{name}: no no_model column"]
    if reason != NONE:
        figured = [c for c in FIGURE_COLUMNS if row.get(c) != NONE]
        return [f"{name}: figures {', '.join(figured)} beside the reason {reason!r}"] if figured else []
    problems = []
    for column in (COLUMN.cycles_per_iteration, COLUMN.elements_per_iteration, COLUMN.cycles_per_element):
        try:
            value = float(row.get(column, "nan"))
        except ValueError:
            value = math.nan
        if not (math.isfinite(value) and value > 0):
            problems.append(f"{name}: {column} is {row.get(column)}")
    return problems


def table_problems(rows, loops, functions):
    """Why the table does not describe the library's loops: missing forms, rows with neither a
    finite figure nor a reason, stale rows."""
    problems = []
    by_form = {row.get(COLUMN.entry_form): row for row in rows}
    for name, loop in loops.items():
        row = by_form.get(name)
        if row is None:
            problems.append(f"{name}: no row")
            continue
        problems += row_problems(name, row)
        offset, code, relocated = loop_code(loop, functions)
        moved = row.get(COLUMN.loop_offset) != str(offset)
        if row.get(COLUMN.fingerprint) != f"{fingerprint(code, relocated):016x}" or moved:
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
    mca = "llvm-mca 19.1.7's znver3"
    unsupported = ("error: found an unsupported instruction in the input assembly sequence, use "
                   "-skip-unsupported-instructions=lack-sched to ignore these on the input.\nnote: instruction: \t")
    reason_cases = [
        (unsupported + "vmovaps\t%zmm3, %zmm1\n", f"{mca} has no AVX-512 scheduling data"),
        (unsupported + "vaddps\t%ymm17, %ymm1, %ymm1\n", f"{mca} has no AVX-512 scheduling data"),
        (unsupported + "kmovw\t%k1, %k2\n", f"{mca} has no AVX-512 scheduling data"),
        (unsupported + "vinsertf128\t$1, %xmm1, %ymm0, %ymm0\n", f"{mca} has no scheduling data for vinsertf128"),
        ("'znver9' is not a recognized processor for this target (ignoring processor)\n",
         f"{mca} failed: 'znver9' is not a recognized processor for this target (ignoring processor)"),
        ("", f"{mca} failed: exit status 134"),
    ]
    for stderr, expected in reason_cases:
        if failure_reason(stderr, 134, mca) != expected:
            failures.append(f"reason for {stderr!r}: {failure_reason(stderr, 134, mca)!r}, expected {expected!r}")
    figured = {COLUMN.cycles_per_iteration: "3.0", COLUMN.elements_per_iteration: "8",
               COLUMN.cycles_per_element: "0.375", COLUMN.bottleneck: "FP0", COLUMN.pressure: NONE, COLUMN.traits: NONE}
    unfigured = {column: NONE for column in FIGURE_COLUMNS}
    row_cases = [(figured | {COLUMN.no_model: NONE}, 0), (unfigured | {COLUMN.no_model: "why"}, 0),
                 (unfigured | {COLUMN.no_model: NONE}, 3), (figured | {COLUMN.no_model: "why"}, 1),
                 (figured | {COLUMN.cycles_per_element: "inf", COLUMN.no_model: NONE}, 1), (figured, 1)]
    for row, expected in row_cases:
        if len(row_problems("f", row)) != expected:
            failures.append(f"problems of {row}: {row_problems('f', row)}, expected {expected}")
    summary = unmodelled_summary([{COLUMN.no_model: reason} for reason in ("a", NONE, "a", "b")])
    if summary != "2 of 4 loops: a; 1 of 4 loops: b":
        failures.append(f"unmodelled summary: {summary!r}")
    swept = [n for n in ("znver3", "x86-64-v4", "haswell", "sapphirerapids", "i686", "pentium4", "athlon64",
                         "bdver2", "skx", "corei7", "generic", "icelake_server") if SWEPT.match(n) and not NOT_SWEPT.match(n)]
    if swept != ["znver3", "x86-64-v4", "haswell", "sapphirerapids"]:
        failures.append(f"swept processors: {swept}")
    host_cases = [("  Host CPU: znver5\n", "znver5"), ("  Host CPU: (unknown)\n", None),
                  ("  Host CPU: generic\n", None), ("no host line\n", None)]
    for text, expected in host_cases:
        if host_cpu(text) != expected:
            failures.append(f"host of {text!r}: {host_cpu(text)}, expected {expected}")
    return report_self_test(failures)


# The processors a sweep models: AMD's Zen cores, Intel's 64-bit ones and the x86-64 levels. Not the
# 32-bit processors, other vendors' older cores, "generic", or the aliases llvm lists beside a name.
SWEPT = re.compile(r"^(znver\d+|x86-64(-v\d)?|[a-z][a-z0-9-]*)$")
NOT_SWEPT = re.compile(r"^(amdfam10|athlon.*|barcelona|bdver\d|btver\d|k6.*|k8.*|opteron.*|geode|c3.*|winchip.*"
                       r"|i[3-6]86|pentium.*|prescott|yonah|lakemont|generic"
                       r"|atom|corei7|corei7-avx|core-avx-i|core-avx2|skx|slm|knl|knm)$")


def listed_processors(llvm_mca):
    """The x86-64 processors llvm-mca lists under -mcpu=help, as a sweep takes them."""
    result = subprocess.run([llvm_mca, "-mtriple=x86_64-unknown-linux-gnu", "-mcpu=help"],
                            capture_output=True, text=True, stdin=subprocess.DEVNULL)
    text = result.stdout + result.stderr
    listing = text.split("Available CPUs for this target:", 1)[-1].split("Available features", 1)[0]
    names = [line.split()[0] for line in listing.splitlines() if line.strip()]
    return [n for n in names if SWEPT.match(n) and not NOT_SWEPT.match(n)]


def installed_mcas(given):
    """The llvm-mca programs given and found on the PATH, each once whatever its names."""
    names = list(given or []) + ["llvm-mca"] + [f"llvm-mca-{major}" for major in range(MCA_MAJORS[0], MCA_MAJORS[1])]
    found = {}
    for name in names:
        path = shutil.which(name)
        if path:
            found.setdefault(os.path.realpath(path), path)
    return list(found.values())


def model_name(version, mcpu):
    return f"llvm-mca {version}'s {mcpu}"


def build_rows(loops, functions, llvm_mca, mcpu, version, compiler, pool):
    mca = model_name(version, mcpu)
    runs = targets_run_by(compiler, mcpu)
    return list(pool.map(lambda loop: table_row(loop, functions, llvm_mca, mcpu, mca, runs), loops.values()))


def sweep(loops, functions, llvm_mcas, compiler):
    """Every processor of every llvm-mca: each table written and read back, each row a finite
    figure or a reason. One disassembly serves every table."""
    failures = 0
    with ThreadPoolExecutor(max_workers=os.cpu_count() or 2) as pool, tempfile.TemporaryDirectory() as scratch:
        for llvm_mca in llvm_mcas:
            version = mca_version(version_text(llvm_mca))
            processors = listed_processors(llvm_mca)
            if not processors:
                print(f"llvm-mca {version} ({llvm_mca}) lists no x86-64 processor")
                failures += 1
            for mcpu in processors:
                path = os.path.join(scratch, f"{version}-{mcpu}.tsv")
                write_table(path, build_rows(loops, functions, llvm_mca, mcpu, version, compiler, pool), mcpu, version)
                rows = read_table(path)
                problems = table_problems(rows, loops, functions)
                modelled = sum(row[COLUMN.no_model] == NONE for row in rows)
                unmodelled = read_about(path).get("unmodelled", "")
                print(f"llvm-mca {version} {mcpu}: {modelled} of {len(rows)} loops modelled"
                      + (f"; {unmodelled}" if unmodelled else ""))
                for problem in problems:
                    print(f"  {problem}")
                failures += bool(problems)
    print("sweep: " + (f"FAILED for {failures} tables" if failures else "every row of every table has a figure or a reason"))
    return 1 if failures else 0


def arguments():
    parser = tool_parser(__doc__)
    parser.add_argument("--llvm-mca", action="append")
    parser.add_argument("--mcpu")
    parser.add_argument("--compiler", help="the C++ compiler, to tell which targets a processor runs")
    parser.add_argument("--output")
    parser.add_argument("--check")
    parser.add_argument("--sweep", action="store_true")
    parser.add_argument("--highway", help="the Highway peers' library: its loops get rows too")
    args = parser.parse_args()
    modes = bool(args.output) + bool(args.check) + args.sweep
    if not args.self_test and (not args.library or modes != 1):
        parser.error("give the library and one of --output, --check or --sweep")
    if args.sweep:
        args.llvm_mca = installed_mcas(args.llvm_mca)
    elif not args.llvm_mca:
        args.llvm_mca = ["llvm-mca"]
    elif len(args.llvm_mca) > 1:
        parser.error("only --sweep takes more than one --llvm-mca")
    return args


def executable(path):
    return shutil.which(path) is not None


def main():
    args = arguments()
    if args.self_test:
        return self_test()
    llvm_mca = args.llvm_mca[0]
    if (args.check or args.sweep) and not (args.llvm_mca and all(executable(p) for p in args.llvm_mca)):
        print(f"llvm-mca not found ({', '.join(args.llvm_mca)}): no model table to check")
        return SKIP_STATUS
    loops = hot_loops(args.library, args.objdump)
    functions = raw_code(disassemble_with_bytes(args.objdump, args.library))
    if args.highway:
        # A peer whose loop the tools cannot find has no row; the matrix says why it has no bound.
        found = peer_loops(args.highway, args.objdump)
        loops |= {name: loop for name, loop in found.items() if not isinstance(loop, str)}
        functions |= raw_code(disassemble_with_bytes(args.objdump, args.highway))
    if args.sweep:
        return sweep(loops, functions, args.llvm_mca, args.compiler)
    if args.check:
        about = read_about(args.check)
        if about.get("cpu") == NO_MODEL:
            print(f"{args.check}: no model: {about.get('why', '')}")
            return SKIP_STATUS
        problems = table_problems(read_table(args.check), loops, functions)
        for problem in problems:
            print(problem)
        print(f"{args.check}: " + ("FAILED" if problems else f"a current figure or a reason for all {len(loops)} entry forms"))
        return 1 if problems else 0
    try:
        text = version_text(llvm_mca)
    except (OSError, subprocess.CalledProcessError) as error:
        # The table is optional: a broken llvm-mca leaves the model column empty, never the build broken.
        why = one_line(f"{llvm_mca} --version failed: {error}")
        print(f"mca_table.py: {why}")
        write_table(args.output, [], NO_MODEL, "unknown", why)
        return 0
    version = mca_version(text)
    mcpu = args.mcpu or host_cpu(text)
    if not mcpu:
        why = (f"llvm-mca {version} does not know this processor; "
               "configure with -DVORN_MCA_CPU=<name> to model one by name")
        print(f"mca_table.py: {why}")
        write_table(args.output, [], NO_MODEL, version, why)
        return 0
    with ThreadPoolExecutor(max_workers=os.cpu_count() or 2) as pool:
        rows = build_rows(loops, functions, llvm_mca, mcpu, version, args.compiler, pool)
    write_table(args.output, rows, mcpu, version)
    unmodelled = unmodelled_summary(rows)
    if unmodelled:
        print(f"mca_table.py: {model_name(version, mcpu)}: no model for {unmodelled}")
    return 0


if __name__ == "__main__":
    run_tool(main)

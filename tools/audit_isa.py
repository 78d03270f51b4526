#!/usr/bin/env python3
"""Checks that every function in the built library keeps to its target's instruction set.

Usage: audit_isa.py [--objdump PATH] LIBRARY
       audit_isa.py --self-test

Functions are classified by the namespace of their demangled name: vorn::sse2::, vorn::sse4::
(SSE3, SSSE3 and SSE4.1 allowed), vorn::avx::, vorn::avx2:: (helpers emitted out of line
included); the scalar loops; everything else must run on the x86-64 baseline. AVX and AVX2 functions must also execute vzeroupper
between any 256-bit instruction and a return or a jump out of the function.
"""

import argparse
import re
import subprocess
import sys
from dataclasses import dataclass, field

TARGET_NAMESPACES = ("sse2", "sse4", "avx", "avx2")
SCALAR_LOOPS = ("vorn::scalar_aos_sum", "vorn::scalar_soa_sum")

# The only functions allowed to fuse: the AVX2 rescale kernels use explicit FMA intrinsics.
FMA_ALLOWED_NAME_PARTS = {"avx2": ("aos_rescale",)}

# The AVX target splits unaligned 256-bit accesses into 128-bit halves: with a %ymm register, only
# these touch memory (16 bytes, 4 bytes, or the masked move).
AVX_YMM_MEMORY_OK = {"vinsertf128", "vextractf128", "vbroadcastss", "vmaskmovps"}

# The rescale kernels write their results with per-lane 32-bit stores only.
RESULT_STORE_NAME_PART = "aos_rescale"
WIDE_STORE = re.compile(r"^v?(mov(u|a)p[sd]|movdq[ua]|movlp[sd]|movhp[sd]|movq|movsd|maskmovp[sd])$")

PREFIXES = {"rep", "repz", "repe", "repnz", "repne", "lock", "notrack", "bnd", "data16", "addr32",
            "cs", "ds", "es", "ss", "fs", "gs", "xacquire", "xrelease"}

SSE3_AND_LATER = re.compile(
    r"^(addsubp[sd]|haddp[sd]|hsubp[sd]|movshdup|movsldup|movddup|lddqu|fisttp\w*|monitor|mwait"
    r"|pshufb|palignr|pabs[bwd]|phadd(w|d|sw)|phsub(w|d|sw)|pmaddubsw|pmulhrsw|psign[bwd]"
    r"|blendv?p[sd]|pblendw|pblendvb|dpp[sd]|extractps|insertps|mpsadbw|movntdqa|packusdw|pcmpeqq"
    r"|pextr[bdq]|pinsr[bdq]|pmaxs[bd]|pmaxu[wd]|pmins[bd]|pminu[wd]|pmovsx\w+|pmovzx\w+|pmuldq"
    r"|pmulld|ptest|round[ps][sd]|phminposuw|pcmpgtq|pcmp[ei]str[im]|crc32\w*)$")
SSE42 = re.compile(r"^(pcmpgtq|pcmp[ei]str[im]|crc32\w*)$")
# Not enabled by any of the four targets' flags.
NEVER_ENABLED = re.compile(
    r"^(andn|bextr|blsi|blsmsk|blsr|bzhi|mulx|pdep|pext|rorx|sarx|shlx|shrx|lzcnt|popcnt"
    r"|rdrand|adcx|adox|movbe)\w?$")

AVX2_ONLY = re.compile(
    r"^v(pbroadcast[bwdq]|broadcasti128|perm2i128|inserti128|extracti128|permd|permps|permq|permpd"
    r"|pmaskmov[dq]|ps[lr]lv[dq]|psrav[dq]|pblendd|p?gather\w+)$")
AVX1_INTEGER_NAMED_YMM_OPS = {"vpermilps", "vpermilpd", "vperm2f128", "vptest"}
AVX2_YMM_FORMS = {"vmovntdqa", "vmpsadbw"}
FMA = re.compile(r"^vfn?m(add|sub)\w*$")
F16C = re.compile(r"^vcvt(ph2ps|ps2ph)$")

EVEX_ONLY = re.compile(
    r"^(k(mov|and|andn|or|xor|xnor|not|shiftl|shiftr|ortest|test|unpck|add)\w*"
    r"|vpternlog[dq]|vperm[ti]2\w+|vperm[bw]|valign[dq]|vp?compress\w+|vp?expand\w+|vpmovm2\w|vpmov[bwdq]2m"
    r"|vfixupimm\w+|vgetexp\w+|vgetmant\w+|vrndscale\w+|vrcp(14|28)\w+|vrsqrt(14|28)\w+|vexp2\w+"
    r"|vscalef\w+|vpconflict\w|vplzcnt\w|vpro[lr]v?[dq]|vpabsq|vp(max|min)[su]q|vpmullq"
    r"|vinsert[fi](32x4|64x2|32x8|64x4)|vextract[fi](32x4|64x2|32x8|64x4)"
    r"|vbroadcast[fi](32x2|32x4|64x2|32x8|64x4)|vpmov(s|us)?(qd|qw|qb|dw|db|wb)|vdbpsadbw"
    r"|vp?scatter\w+|vpbroadcastm\w+|vpsh[lr]dv?\w|vcvt\w*(u?qq|udq|usi)\w*|vrange\w+|vreduce\w+"
    r"|vfpclass\w+|vpmultishiftqb|vpopcnt\w|vpshufbitqmb|vp2intersect\w+)$")
EVEX_OPERANDS = re.compile(r"%zmm|%k[0-7]\b|%[xy]mm(1[6-9]|2\d|3[01])\b|\{")

PACKED_ARITHMETIC = re.compile(
    r"^v?((add|sub|mul|div|min|max|sqrt|rcp|rsqrt|hadd|hsub|addsub|dp|round)p[sd]"
    r"|fn?m(add|sub)\w*p[sd]|p(add|sub|mul|madd|sad|avg|hadd|hsub)\w*)$")


@dataclass
class Instruction:
    address: int
    mnemonic: str
    operands: str
    text: str
    relocated: bool = False
    relocation_symbol: str = ""  # what the relocation on this instruction refers to, addend aside


@dataclass
class Function:
    name: str
    member: str
    instructions: list = field(default_factory=list)


def split_mnemonic(text):
    words = text.split("#", 1)[0].split()
    while len(words) > 1 and words[0] in PREFIXES:
        words = words[1:]
    if not words:
        return "", ""
    return words[0], " ".join(words[1:])


FUNCTION_LINE = re.compile(r"^([0-9a-f]+) <(.*)>:$")
INSTRUCTION_LINE = re.compile(r"^\s*([0-9a-f]+):\t(.*)$")
RELOCATION_LINE = re.compile(r"^\s*[0-9a-f]+: R_X86_64_\w+\s+(.*?)([+-]0x[0-9a-f]+)?$")
MEMBER_LINE = re.compile(r"^(\S+):\s+file format")


def parse_disassembly(text):
    """Splits `objdump -d -r --no-show-raw-insn -C` output into functions."""
    functions = []
    member = "?"
    current = None
    unlabeled = []  # code at a section's start before its first label joins the next function
    for line in text.splitlines():
        if m := MEMBER_LINE.match(line):
            member, current, unlabeled = m.group(1), None, []
        elif line.startswith("Disassembly of section"):
            current, unlabeled = None, []
        elif m := FUNCTION_LINE.match(line):
            current = Function(m.group(2), member, unlabeled)
            unlabeled = []
            functions.append(current)
        elif m := RELOCATION_LINE.match(line):
            owner = current.instructions if current else unlabeled
            if owner:
                owner[-1].relocated = True
                owner[-1].relocation_symbol = m.group(1)
        elif m := INSTRUCTION_LINE.match(line):
            mnemonic, operands = split_mnemonic(m.group(2))
            insn = Instruction(int(m.group(1), 16), mnemonic, operands, m.group(2).strip())
            (current.instructions if current else unlabeled).append(insn)
    return functions


def qualified_name(demangled):
    """The function's qualified name without return type, parameters or template arguments."""
    name = demangled.replace("(anonymous namespace)", "{anonymous}")
    depth = 0
    start = 0
    for i, c in enumerate(name):
        if c in "<{[":
            depth += 1
        elif c in ">}]":
            depth -= 1
        elif depth == 0 and c == " ":
            start = i + 1
        elif depth == 0 and c == "(":
            return name[start:i]
    return name[start:]


def classify(function):
    name = qualified_name(function.name)
    for target in TARGET_NAMESPACES:
        if name.startswith(f"vorn::{target}::"):
            return target
    if name in SCALAR_LOOPS:
        return "scalar"
    return "baseline"


def is_vex(insn):
    return (insn.mnemonic.startswith("v") and insn.mnemonic not in ("verr", "verw")) or "%ymm" in insn.operands


def evex_reason(insn):
    if EVEX_ONLY.match(insn.mnemonic) or EVEX_OPERANDS.search(insn.operands):
        return "AVX-512"
    return None


def baseline_reason(insn):
    if is_vex(insn):
        return "VEX-encoded"
    if SSE3_AND_LATER.match(insn.mnemonic):
        return "SSE3/SSSE3/SSE4"
    return None


# The SSE4 target may use SSE3, SSSE3 and SSE4.1, the three that detection requires for level 1.
def sse4_reason(insn):
    if is_vex(insn):
        return "VEX-encoded"
    if SSE42.match(insn.mnemonic):
        return "SSE4.2"
    return None


def avx_reason(insn):
    m = insn.mnemonic
    if FMA.match(m):
        return "FMA"
    if F16C.match(m):
        return "F16C"
    if AVX2_ONLY.match(m):
        return "AVX2"
    if m in ("vbroadcastss", "vbroadcastsd") and insn.operands.startswith("%xmm"):
        return "AVX2 (broadcast from a register)"
    ymm = "%ymm" in insn.operands
    if ymm and ((m.startswith("vp") and m not in AVX1_INTEGER_NAMED_YMM_OPS) or m in AVX2_YMM_FORMS):
        return "AVX2 (256-bit integer)"
    return None


def avx_split_reason(insn):
    if "%ymm" in insn.operands and "(" in insn.operands and insn.mnemonic not in AVX_YMM_MEMORY_OK:
        return "256-bit memory access not split into halves"
    return None


def wide_result_store_reason(insn):
    destination = insn.operands.rsplit(",", 1)[-1]
    if WIDE_STORE.match(insn.mnemonic) and "(" in destination and "%rsp" not in destination:
        return "a rescale result written by a vector store"
    return None


def avx2_reason(insn, fma_allowed):
    if FMA.match(insn.mnemonic) and not fma_allowed:
        return "FMA outside the rescale kernels"
    return None


def scalar_reason(insn):
    if PACKED_ARITHMETIC.match(insn.mnemonic):
        return "packed arithmetic in a scalar loop"
    return baseline_reason(insn)


def instruction_violations(function, kind):
    fma_allowed = any(part in function.name for part in FMA_ALLOWED_NAME_PARTS.get(kind, ()))
    checks = {
        "baseline": [baseline_reason],
        "scalar": [scalar_reason],
        "sse2": [baseline_reason],
        "sse4": [sse4_reason],
        "avx": [avx_reason, avx_split_reason],
        "avx2": [lambda insn: avx2_reason(insn, fma_allowed)],
    }[kind]
    if RESULT_STORE_NAME_PART in function.name:
        checks = checks + [wide_result_store_reason]
    checks = checks + [evex_reason, lambda insn: "never enabled" if NEVER_ENABLED.match(insn.mnemonic) else None]
    found = []
    for insn in function.instructions:
        for check in checks:
            reason = check(insn)
            if reason:
                found.append(f"{insn.address:x}: {insn.text}  ({reason})")
                break
    return found


JUMP_TARGET = re.compile(r"^([0-9a-f]+)( <.*>)?$")


def successors(function, index, position):
    """Yields next indices inside the function, or None for a way out of it."""
    insn = function.instructions[index]
    m = insn.mnemonic
    falls_through = index + 1 < len(function.instructions)
    if m.startswith("ret"):
        yield None
        return
    if m in ("ud2", "hlt", "int3"):
        return
    is_jump = m.startswith("j") or m.startswith("loop")
    if is_jump:
        target = JUMP_TARGET.match(insn.operands)
        inside = None
        if target and not insn.relocated:
            inside = position.get(int(target.group(1), 16))
        yield inside  # None: an indirect jump or one leaving the function
        if m == "jmp":
            return
    if falls_through:
        yield index + 1


def upper_state_violations(function):
    """Returns or jumps out of the function reachable from 256-bit code without vzeroupper."""
    position = {insn.address: i for i, insn in enumerate(function.instructions)}
    seen = set()
    work = [(0, False)] if function.instructions else []
    found = []
    while work:
        index, dirty = work.pop()
        if (index, dirty) in seen:
            continue
        seen.add((index, dirty))
        insn = function.instructions[index]
        if insn.mnemonic in ("vzeroupper", "vzeroall"):
            dirty = False
        elif "%ymm" in insn.operands:
            dirty = True
        for nxt in successors(function, index, position):
            if nxt is None:
                if dirty:
                    found.append(f"{insn.address:x}: {insn.text}  (leaves after 256-bit code without vzeroupper)")
            else:
                work.append((nxt, dirty))
    return sorted(set(found))


def audit(functions):
    violations = []
    counts = {kind: 0 for kind in TARGET_NAMESPACES + ("scalar", "baseline")}
    for function in functions:
        kind = classify(function)
        counts[kind] += 1
        found = instruction_violations(function, kind)
        if kind in ("avx", "avx2"):
            found += upper_state_violations(function)
        violations += [f"[{kind}] {function.name} in {function.member}: {v}" for v in found]
    for kind in TARGET_NAMESPACES + ("scalar",):
        if counts[kind] == 0:
            violations.append(f"no {kind} functions found: nothing was audited for that target")
    return violations, counts


def disassemble(objdump, library):
    return subprocess.run([objdump, "-d", "-r", "--no-show-raw-insn", "-C", library],
                          check=True, capture_output=True, text=True).stdout


def function_listing(name, body):
    lines = [f"0000000000000000 <{name}>:"]
    for i, insn in enumerate(body):
        lines.append(f"  {i * 4:x}:\t{insn}")
    return "\n".join(lines)


def self_test():
    """Canned disassemblies: each entry must give a violation or must not."""
    jump_back = "jne    4 <x+0x4>"
    cases = [
        ("vorn::sse2::k(float*)", ["movaps %xmm0,%xmm1", "ret"], False),
        ("vorn::sse2::k(float*)", ["haddps %xmm0,%xmm1", "ret"], True),
        ("void vorn::sse2::{anonymous}::h<4>(int)", ["pshufb %xmm0,%xmm1", "ret"], True),
        ("vorn::sse2::(anonymous namespace)::h(int)", ["vaddps %xmm0,%xmm1,%xmm2", "ret"], True),
        ("vorn::sse4::k(float*)", ["pblendw $0x1,%xmm0,%xmm1", "ret"], False),
        ("vorn::sse4::k(float*)", ["haddps %xmm0,%xmm1", "palignr $0x8,%xmm0,%xmm1", "ret"], False),
        ("vorn::sse4::k(float*)", ["pcmpgtq %xmm0,%xmm1", "ret"], True),
        ("vorn::sse4::k(float*)", ["vaddps %xmm0,%xmm1,%xmm2", "ret"], True),
        ("vorn::avx::k(float*)", ["vaddps %ymm0,%ymm1,%ymm2", "vzeroupper", "ret"], False),
        ("vorn::avx::k(float*)", ["vaddps %ymm0,%ymm1,%ymm2", "ret"], True),
        ("vorn::avx::k(float*)", ["vpaddd %ymm0,%ymm1,%ymm2", "vzeroupper", "ret"], True),
        ("vorn::avx::k(float*)", ["vpaddd %xmm0,%xmm1,%xmm2", "ret"], False),
        ("vorn::avx::k(float*)", ["vpermilps $0x1b,%ymm0,%ymm1", "vzeroupper", "ret"], False),
        ("vorn::avx::k(float*)", ["vfmadd231ps %ymm0,%ymm1,%ymm2", "vzeroupper", "ret"], True),
        ("vorn::avx::k(float*)", ["vbroadcastss %xmm0,%ymm1", "vzeroupper", "ret"], True),
        # 256-bit code on one branch only, vzeroupper on the other: the first branch returns dirty.
        ("vorn::avx2::k(float*)", ["je     c <x+0xc>", "vzeroupper", "ret", "vaddps %ymm0,%ymm1,%ymm2", "ret"], True),
        # A loop back over 256-bit code, then vzeroupper on the way out.
        ("vorn::avx2::k(float*)", ["nop", "vaddps %ymm0,%ymm1,%ymm2", jump_back, "vzeroupper", "ret"], False),
        ("vorn::avx2::k(float*)", ["vaddps %ymm0,%ymm1,%ymm2", "jmp    *%rax"], True),
        ("vorn::avx2::k(float*)", ["vfmadd231ps %ymm0,%ymm1,%ymm2", "vzeroupper", "ret"], True),
        ("vorn::avx2::aos_rescale(float*)", ["vfmadd231ps %ymm0,%ymm1,%ymm2", "vzeroupper", "ret"], False),
        ("vorn::avx2::k(float*)", ["vaddps %zmm0,%zmm1,%zmm2", "vzeroupper", "ret"], True),
        ("vorn::avx::k(float*)", ["vmovups (%rdi),%ymm0", "vzeroupper", "ret"], True),
        ("vorn::avx::k(float*)", ["vaddps 0x20(%rdi),%ymm0,%ymm0", "vzeroupper", "ret"], True),
        ("vorn::avx::k(float*)", ["vinsertf128 $0x1,0x10(%rdi),%ymm0,%ymm0", "vzeroupper", "ret"], False),
        ("vorn::avx2::k(float*)", ["vmovups (%rdi),%ymm0", "vzeroupper", "ret"], False),
        ("vorn::sse4::aos_rescale(float*)", ["movups %xmm0,(%rdi)", "ret"], True),
        ("vorn::sse4::aos_rescale(float*)", ["extractps $0x1,%xmm0,0x4(%rdi)", "movss %xmm0,(%rdi)", "ret"], False),
        ("vorn::avx2::aos_rescale_offset(float*)", ["vmaskmovps %ymm0,%ymm1,(%rdi)", "vzeroupper", "ret"], True),
        ("vorn::avx2::k(float*)", ["kmovw %k1,%eax", "ret"], True),
        ("vorn::scalar_aos_sum(float*)", ["addss (%rdi),%xmm0", "pxor %xmm1,%xmm1", "ret"], False),
        ("vorn::scalar_aos_sum(float*)", ["addps (%rdi),%xmm0", "ret"], True),
        ("vorn::read_vector(float*)", ["vmovaps %xmm0,%xmm1", "ret"], True),
        ("vorn::read_vector(float*)", ["notrack jmp *%rax"], False),
    ]
    failures = 0
    for name, body, should_fail in cases:
        functions = parse_disassembly("x.o:     file format elf64-x86-64\n" + function_listing(name, body))
        kind = classify(functions[0])
        found = instruction_violations(functions[0], kind)
        if kind in ("avx", "avx2"):
            found += upper_state_violations(functions[0])
        if bool(found) != should_fail:
            failures += 1
            print(f"self-test: {name} {body}: expected {'a violation' if should_fail else 'none'}, got {found}")
    print(f"self-test: {len(cases) - failures} of {len(cases)} canned cases behave")
    return 1 if failures else 0


def library_tool_arguments(description, extra_positionals=()):
    """Parses LIBRARY [extra...] --objdump --self-test; None when the self-test is asked for."""
    parser = argparse.ArgumentParser(description=description, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("library", nargs="?")
    for name, help_text in extra_positionals:
        parser.add_argument(name, nargs="*", help=help_text)
    parser.add_argument("--objdump", default="objdump")
    parser.add_argument("--self-test", action="store_true")
    args = parser.parse_args()
    if args.self_test:
        return None
    if not args.library:
        parser.error("the library is required")
    return args


def main():
    args = library_tool_arguments(__doc__)
    if args is None:
        return self_test()
    violations, counts = audit(parse_disassembly(disassemble(args.objdump, args.library)))
    print("audited functions: " + ", ".join(f"{kind} {n}" for kind, n in counts.items()))
    for v in violations:
        print(v)
    if violations:
        print(f"FAILED: {len(violations)} instruction-set violation(s)")
        return 1
    print("every function keeps to its target's instruction set")
    return 0


if __name__ == "__main__":
    sys.exit(main())

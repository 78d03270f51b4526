#!/usr/bin/env python3
"""Checks that every function in the built library keeps to its target's instruction set.

Usage: audit_isa.py [--objdump PATH] LIBRARY
       audit_isa.py --self-test

Functions are classified by the namespace of their demangled name: vorn::sse2::, vorn::sse4::
(SSE3, SSSE3 and SSE4.1 allowed), vorn::avx::, vorn::avx2::, vorn::avx512:: (AVX-512 F, CD, BW,
DQ and VL with AVX2 and FMA; helpers emitted out of line included); the scalar loops; everything
else must run on the x86-64 baseline. AVX, AVX2 and AVX-512 functions must also execute
vzeroupper between any 256- or 512-bit instruction and a return or a jump out of the function.
"""

from common.instructions import disassemble, library_tool_arguments, misjudged, parse_disassembly, qualified_name, report
from common.instructions import report_self_test, successors
from common.sources import fusing_kernels, fusing_targets, target_names
from common.command import run_tool

TARGET_NAMESPACES = target_names()
SCALAR_LOOPS = ("vorn::scalar_aos_sum", "vorn::scalar_soa_sum")

# The only functions allowed to fuse: the entry forms of the kernels that multiply and add through
# the gang, on the targets whose gang fuses them.
FUSING_ENTRY_FORMS = {f"vorn::{target}::{kernel}" for target in fusing_targets() for kernel in fusing_kernels()}
# The targets whose functions must clear the upper register state before they leave.
WIDE_TARGETS = ("avx", "avx2", "avx512")
# What the AVX-512 target may not use: every extension after the level-6 group, each by its name.
BEYOND_LEVEL_6 = {"avx512_vbmi": "AVX512-VBMI", "avx512_vbmi2": "AVX512-VBMI2", "avx512_vnni": "AVX512-VNNI",
                  "avx512_ifma": "AVX512-IFMA", "avx512_bf16": "AVX512-BF16", "avx512_fp16": "AVX512-FP16",
                  "avx512_vpopcntdq": "AVX512-VPOPCNTDQ", "avx512_bitalg": "AVX512-BITALG",
                  "avx512_vp2intersect": "AVX512-VP2INTERSECT", "avx512_er_pf": "AVX512-ER/PF/4FMAPS/4VNNIW",
                  "gfni": "GFNI", "aes": "AES/VAES", "pclmul": "PCLMULQDQ/VPCLMULQDQ"}

# The rescale kernels write their results with per-lane 32-bit stores only.
RESULT_STORE_NAME_PART = "aos_rescale"


def classify(function):
    name = qualified_name(function.name)
    for target in TARGET_NAMESPACES:
        if name.startswith(f"vorn::{target}::"):
            return target
    if name in SCALAR_LOOPS:
        return "scalar"
    return "baseline"


def evex_reason(insn):
    return "AVX-512" if insn.needs_evex() else None


def never_enabled_reason(insn):
    return "never enabled" if insn.is_a("never_enabled") else None


def baseline_reason(insn):
    if insn.is_vex():
        return "VEX-encoded"
    if insn.is_a("sse3_and_later"):
        return "SSE3/SSSE3/SSE4"
    return None


# The SSE4 target may use SSE3, SSSE3 and SSE4.1, the three that detection requires for level 1.
def sse4_reason(insn):
    if insn.is_vex():
        return "VEX-encoded"
    if insn.is_a("sse42"):
        return "SSE4.2"
    return None


def avx_reason(insn):
    if insn.is_a("fma"):
        return "FMA"
    if insn.is_a("f16c"):
        return "F16C"
    if insn.is_a("avx2_only"):
        return "AVX2"
    if insn.mnemonic in ("vbroadcastss", "vbroadcastsd") and insn.operands.startswith("%xmm"):
        return "AVX2 (broadcast from a register)"
    integer = insn.mnemonic.startswith("vp") and not insn.is_a("avx_integer_ymm")
    if insn.touches("%ymm") and (integer or insn.is_a("avx2_ymm_form")):
        return "AVX2 (256-bit integer)"
    return None


# The AVX target splits unaligned 256-bit accesses into 128-bit halves; a masked move may stay whole.
def avx_split_reason(insn):
    if insn.is_wide_access() and not insn.is_a("masked_move"):
        return "256-bit memory access not split into halves"
    return None


def wide_result_store_reason(insn):
    destination = insn.destination
    if insn.is_a("vector_store") and destination.is_memory and destination.base != "%rsp":
        return "a rescale result written by a vector store"
    return None


def avx2_reason(insn, fma_allowed):
    if insn.is_a("fma") and not fma_allowed:
        return f"FMA outside {', '.join(fusing_kernels())}"
    return None


def avx512_reason(insn, fma_allowed):
    for extension, name in BEYOND_LEVEL_6.items():
        if insn.is_a(extension):
            return f"{name}, beyond the level-6 group"
    if insn.is_a("f16c") and not insn.needs_evex():
        return "F16C"
    return avx2_reason(insn, fma_allowed)


def scalar_reason(insn):
    if insn.is_a("packed_arithmetic"):
        return "packed arithmetic in a scalar loop"
    return baseline_reason(insn)


def instruction_violations(function, kind):
    fma_allowed = qualified_name(function.name) in FUSING_ENTRY_FORMS
    checks = {
        "baseline": [baseline_reason],
        "scalar": [scalar_reason],
        "sse2": [baseline_reason],
        "sse4": [sse4_reason],
        "avx": [avx_reason, avx_split_reason],
        "avx2": [lambda insn: avx2_reason(insn, fma_allowed)],
        "avx512": [lambda insn: avx512_reason(insn, fma_allowed)],
    }[kind]
    if RESULT_STORE_NAME_PART in function.name:
        checks = checks + [wide_result_store_reason]
    if kind != "avx512":
        checks = checks + [evex_reason]
    checks = checks + [never_enabled_reason]
    found = []
    for insn in function.instructions:
        for check in checks:
            reason = check(insn)
            if reason:
                found.append(f"{insn.address:x}: {insn.text}  ({reason})")
                break
    return found


def upper_state_violations(function):
    """Returns or jumps out of the function reachable from 256- or 512-bit code without vzeroupper."""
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
        if insn.is_a("upper_clear"):
            dirty = False
        elif insn.vector_width() > 128:
            dirty = True
        for nxt in successors(function, index, position):
            if nxt is None:
                if dirty:
                    found.append(f"{insn.address:x}: {insn.text}  (leaves after wide code without vzeroupper)")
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
        if kind in WIDE_TARGETS:
            found += upper_state_violations(function)
        violations += [f"[{kind}] {function.name} in {function.member}: {v}" for v in found]
    for kind in TARGET_NAMESPACES + ("scalar",):
        if counts[kind] == 0:
            violations.append(f"no {kind} functions found: nothing was audited for that target")
    return violations, counts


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
        ("vorn::avx2::aos_rescale(float*) [clone .cold]", ["vfmadd231ps %ymm0,%ymm1,%ymm2", "vzeroupper", "ret"],
         False),
        ("vorn::avx2::soa_sum(float*)", ["vfmadd231ps %ymm0,%ymm1,%ymm2", "vzeroupper", "ret"], True),
        ("vorn::avx::aos_rescale(float*)", ["vfmadd231ps %ymm0,%ymm1,%ymm2", "vzeroupper", "ret"], True),
        ("vorn::avx2::k(float*)", ["vaddps %zmm0,%zmm1,%zmm2", "vzeroupper", "ret"], True),
        ("vorn::avx::k(float*)", ["vmovups (%rdi),%ymm0", "vzeroupper", "ret"], True),
        ("vorn::avx::k(float*)", ["vaddps 0x20(%rdi),%ymm0,%ymm0", "vzeroupper", "ret"], True),
        ("vorn::avx::k(float*)", ["vinsertf128 $0x1,0x10(%rdi),%ymm0,%ymm0", "vzeroupper", "ret"], False),
        ("vorn::avx::k(float*)", ["vbroadcastf128 (%rdi),%ymm0", "vzeroupper", "ret"], False),
        ("vorn::avx2::k(float*)", ["vmovups (%rdi),%ymm0", "vzeroupper", "ret"], False),
        ("vorn::sse4::aos_rescale(float*)", ["movups %xmm0,(%rdi)", "ret"], True),
        ("vorn::sse4::aos_rescale(float*)", ["extractps $0x1,%xmm0,0x4(%rdi)", "movss %xmm0,(%rdi)", "ret"], False),
        ("vorn::avx2::aos_rescale_offset(float*)", ["vmaskmovps %ymm0,%ymm1,(%rdi)", "vzeroupper", "ret"], True),
        ("vorn::avx2::k(float*)", ["kmovw %k1,%eax", "ret"], True),
        ("vorn::scalar_aos_sum(float*)", ["addss (%rdi),%xmm0", "pxor %xmm1,%xmm1", "ret"], False),
        ("vorn::scalar_aos_sum(float*)", ["addps (%rdi),%xmm0", "ret"], True),
        ("vorn::read_vector(float*)", ["vmovaps %xmm0,%xmm1", "ret"], True),
        ("vorn::read_vector(float*)", ["notrack jmp *%rax"], False),
        # The AVX-512 target: the level-6 group with AVX2 and FMA, and nothing after it.
        ("vorn::avx512::k(float*)", ["kxnorw %k1,%k1,%k1", "vgatherdps (%rax,%zmm2,1),%zmm1{%k1}",
                                     "vpermt2ps %zmm2,%zmm9,%zmm0", "vpermps %zmm1,%zmm8,%zmm0{%k2}",
                                     "vscatterdps %zmm1,(%rax,%zmm0,1){%k2}", "vmovups 0x40(%rax),%zmm4{%k1}{z}",
                                     "vextractf32x8 $0x1,%zmm0,%ymm1", "vpcmpnled %zmm3,%zmm1,%k1",
                                     "vpbroadcastd %edx,%zmm3", "vzeroupper", "ret"], False),
        ("vorn::avx512::aos_rescale(float*)", ["vfmadd231ps %zmm2,%zmm2,%zmm1", "vzeroupper", "ret"], False),
        ("vorn::avx512::k(float*)", ["vfmadd231ps %zmm2,%zmm2,%zmm1", "vzeroupper", "ret"], True),
        ("vorn::avx512::k(float*)", ["vaddps %zmm0,%zmm1,%zmm2", "ret"], True),
        ("vorn::avx512::k(float*)", ["vpermb %zmm1,%zmm2,%zmm3", "vzeroupper", "ret"], True),
        ("vorn::avx512::k(float*)", ["vpdpbusd %zmm1,%zmm2,%zmm3", "vzeroupper", "ret"], True),
        ("vorn::avx512::k(float*)", ["vpmadd52luq %zmm1,%zmm2,%zmm3", "vzeroupper", "ret"], True),
        ("vorn::avx512::k(float*)", ["vdpbf16ps %zmm1,%zmm2,%zmm3", "vzeroupper", "ret"], True),
        ("vorn::avx512::k(float*)", ["vaddph %zmm1,%zmm2,%zmm3", "vzeroupper", "ret"], True),
        ("vorn::avx512::k(float*)", ["vpopcntd %zmm1,%zmm2", "vzeroupper", "ret"], True),
        ("vorn::avx512::k(float*)", ["vpopcntb %zmm1,%zmm2", "vzeroupper", "ret"], True),
        ("vorn::avx512::k(float*)", ["vp2intersectd %zmm1,%zmm2,%k2", "vzeroupper", "ret"], True),
        ("vorn::avx512::k(float*)", ["vgf2p8affineqb $0x0,%zmm1,%zmm2,%zmm3", "vzeroupper", "ret"], True),
        ("vorn::avx512::k(float*)", ["vaesenc %zmm1,%zmm2,%zmm3", "vzeroupper", "ret"], True),
        ("vorn::avx512::k(float*)", ["vpclmulqdq $0x0,%zmm1,%zmm2,%zmm3", "vzeroupper", "ret"], True),
        ("vorn::avx512::k(float*)", ["vpshldd $0x1,%zmm1,%zmm2,%zmm3", "vzeroupper", "ret"], True),
        ("vorn::avx512::k(float*)", ["vcvtps2ph $0x0,%xmm1,%xmm2", "ret"], True),
        ("vorn::avx512::k(float*)", ["popcnt %eax,%ecx", "ret"], True),
        ("vorn::avx512::aos_rescale(float*)", ["vmovups %zmm0,(%rdi){%k1}", "vzeroupper", "ret"], True),
    ]
    judged = []
    for name, body, should_fail in cases:
        functions = parse_disassembly("x.o:     file format elf64-x86-64\n" + function_listing(name, body))
        kind = classify(functions[0])
        found = instruction_violations(functions[0], kind)
        if kind in WIDE_TARGETS:
            found += upper_state_violations(functions[0])
        judged.append((f"{name} {body}", found, should_fail))
    return report_self_test(misjudged(judged), f"{len(cases)} canned cases behave")


def main():
    args = library_tool_arguments(__doc__)
    if args is None:
        return self_test()
    violations, counts = audit(parse_disassembly(disassemble(args.objdump, args.library)))
    print("audited functions: " + ", ".join(f"{kind} {n}" for kind, n in counts.items()))
    return report(violations, "instruction-set violation(s)", "every function keeps to its target's instruction set")


if __name__ == "__main__":
    run_tool(main)

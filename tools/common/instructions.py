"""The one reading of vorn's machine code that every tool shares: objdump's text split into
functions and instructions, each instruction's operands parsed, and the classes an instruction
belongs to. The audits, the hot loops, the counts and the model table all ask this module.

A class is one entry of CLASSES: a name and the mnemonics it holds. A rule that needs operands
too (a scalar move from memory is a lane load) asks the instruction's parsed operands.
"""

import argparse
import os
import re
import subprocess
from dataclasses import dataclass, field
from functools import cached_property

PREFIXES = {"rep", "repz", "repe", "repnz", "repne", "lock", "notrack", "bnd", "data16", "addr32",
            "cs", "ds", "es", "ss", "fs", "gs", "xacquire", "xrelease"}

# Each class, by the whole mnemonic. An instruction may be in several.
CLASSES = {name: re.compile(rf"^({pattern})$") for name, pattern in {
    # What the loops compute and rearrange, as the bounds count it.
    "add": r"v?add[ps][sd]",
    "gather": r"vp?gather\w+",
    "scatter": r"vp?scatter\w+",
    "permute": r"vperm([ti]2)?p[sd]",  # lane-crossing: vpermps of one table, vpermt2ps and vpermi2ps of two
    "lane_move": r"v(insert|extract)[fi]128|vperm2[fi]128",  # 128-bit halves of a 256-bit register
    "blend": r"v?blendps",  # constant-mask blends
    "scalar_move": r"v?movss",  # one lane: a lane load, a lane store, or a merge of element 0
    "shuffle": r"v?(shufps|unpck[lh]ps|movlhps|movhlps|palignr|insertps|extractps|pshufd)|vpermilps",
    "lane_extract": r"v?extractps",  # to memory, a shuffle that stores one lane
    "divide": r"v?div[ps][sd]",
    "scalar_arithmetic": r"v?(add|sub|mul|div|min|max|sqrt)s[sd]|vfn?m(add|sub)\w*s[sd]",
    # Moves that take no floating-point pipe: loads, stores and register copies (renamed).
    "plain_move": r"v?mov(a|u)p[sd]|v?movdq[au](8|16|32|64)?|v?mov[dq]|vbroadcast(ss|sd|[fi]128|[fi]32x4)|v?movnt\w+",
    "logic": r"v?(and|andn|or|xor)p[sd]|v?p(and|andn|or|xor)[dq]?|vpternlog[dq]",
    # How wide a memory access is.
    "lane_access": r"v?(\w+ss|movd|(extract|insert)ps|p(extr|insr)d|broadcastss)",  # 32 bits
    "half_access": r"v(insert|extract|broadcast)[fi]128|vbroadcast(ss|sd)",  # at most 16 bytes into a ymm
    "masked_move": r"vp?maskmov\w+",
    "vector_store": r"v?(mov(u|a)p[sd]|movdq[ua](8|16|32|64)?|movlp[sd]|movhp[sd]|movq|movsd|maskmovp[sd])",
    "not_an_access": r"lea|nop\w*|prefetch\w*",
    # Instruction sets.
    "sse3_and_later": r"addsubp[sd]|haddp[sd]|hsubp[sd]|movshdup|movsldup|movddup|lddqu|fisttp\w*|monitor|mwait"
                      r"|pshufb|palignr|pabs[bwd]|phadd(w|d|sw)|phsub(w|d|sw)|pmaddubsw|pmulhrsw|psign[bwd]"
                      r"|blendv?p[sd]|pblendw|pblendvb|dpp[sd]|extractps|insertps|mpsadbw|movntdqa|packusdw"
                      r"|pcmpeqq|pextr[bdq]|pinsr[bdq]|pmaxs[bd]|pmaxu[wd]|pmins[bd]|pminu[wd]|pmovsx\w+"
                      r"|pmovzx\w+|pmuldq|pmulld|ptest|round[ps][sd]|phminposuw|pcmpgtq|pcmp[ei]str[im]|crc32\w*",
    "sse42": r"pcmpgtq|pcmp[ei]str[im]|crc32\w*",
    "never_enabled": r"(andn|bextr|blsi|blsmsk|blsr|bzhi|mulx|pdep|pext|rorx|sarx|shlx|shrx|lzcnt|popcnt"
                     r"|rdrand|adcx|adox|movbe)\w?",
    "avx2_only": r"v(pbroadcast[bwdq]|broadcasti128|perm2i128|inserti128|extracti128|permd|permps|permq|permpd"
                 r"|pmaskmov[dq]|ps[lr]lv[dq]|psrav[dq]|pblendd|p?gather\w+)",
    "avx_integer_ymm": r"vpermilps|vpermilpd|vperm2f128|vptest",  # named vp..., but AVX takes them on a ymm
    "avx2_ymm_form": r"vmovntdqa|vmpsadbw",
    "fma": r"vfn?m(add|sub)\w*",
    "f16c": r"vcvt(ph2ps|ps2ph)",
    "evex_only": r"k(mov|and|andn|or|xor|xnor|not|shiftl|shiftr|ortest|test|unpck|add)\w*"
                 r"|vpternlog[dq]|vperm[ti]2\w+|vperm[bw]|valign[dq]|vp?compress\w+|vp?expand\w+|vpmovm2\w"
                 r"|vpmov[bwdq]2m|vfixupimm\w+|vgetexp\w+|vgetmant\w+|vrndscale\w+|vrcp(14|28)\w+"
                 r"|vrsqrt(14|28)\w+|vexp2\w+|vscalef\w+|vpconflict\w|vplzcnt\w|vpro[lr]v?[dq]|vpabsq"
                 r"|vp(max|min)[su]q|vpmullq|vinsert[fi](32x4|64x2|32x8|64x4)|vextract[fi](32x4|64x2|32x8|64x4)"
                 r"|vbroadcast[fi](32x2|32x4|64x2|32x8|64x4)|vpmov(s|us)?(qd|qw|qb|dw|db|wb)|vdbpsadbw"
                 r"|vp?scatter\w+|vpbroadcastm\w+|vpsh[lr]dv?\w|vcvt\w*(u?qq|udq|usi)\w*|vrange\w+|vreduce\w+"
                 r"|vfpclass\w+|vpmultishiftqb|vpopcnt\w|vpshufbitqmb|vp2intersect\w+",
    "packed_arithmetic": r"v?((add|sub|mul|div|min|max|sqrt|rcp|rsqrt|hadd|hsub|addsub|dp|round)p[sd]"
                         r"|fn?m(add|sub)\w*p[sd]|p(add|sub|mul|madd|sad|avg|hadd|hsub)\w*)",
    "upper_clear": r"vzeroupper|vzeroall",
    # The AVX-512 extensions beyond F, CD, BW, DQ and VL, one class each.
    "avx512_vbmi": r"vpermb|vperm[it]2b|vpmultishiftqb",
    "avx512_vbmi2": r"vp(compress|expand)[bw]|vpsh[lr]dv?[wdq]",
    "avx512_vnni": r"vpdp(busd|wssd)s?",
    "avx512_ifma": r"vpmadd52[lh]uq",
    "avx512_bf16": r"vcvtne2?ps2bf16|vdpbf16ps",
    "avx512_fp16": r"v(?!cvtps2ph$)\w*[ps]h|vcvtt?(?!ph2ps$)ph2\w+|vcvt\w*sh2\w+|vmovw|vf(c?madd|c?mul)c[ps]h",
    "avx512_vpopcntdq": r"vpopcnt[dq]",
    "avx512_bitalg": r"vpopcnt[bw]|vpshufbitqmb",
    "avx512_vp2intersect": r"vp2intersect[dq]",
    "avx512_er_pf": r"vexp2p[sd]|vrcp28\w+|vrsqrt28\w+|v(gather|scatter)pf\w+|v4fn?madd[ps]s|vp4dpwssds?",
    "gfni": r"v?gf2p8\w+",
    "aes": r"v?aes\w+",
    "pclmul": r"v?pclmul\w*",
    "compare": r"cmp\w*|test\w*",
    "vector_test": r"v?u?comis[sd]|vptest|vtestp[sd]",  # flags only, whatever the last operand
}.items()}

# Operands only AVX-512 encodes: zmm, mask registers, the upper sixteen xmm/ymm, {k} and {z}.
EVEX_OPERANDS = re.compile(r"%zmm|%k[0-7]\b|%[xy]mm(1[6-9]|2\d|3[01])\b|\{")
# The registers that only address the stack or constants, never the kernels' data.
NOT_DATA_BASES = ("%rip", "%rsp", "%rbp")
MEMORY = re.compile(r"^\*?(?:%\w+:)?(-?0x[0-9a-f]+|-?\d+)?\((%\w+)?(?:,(%\w+)(?:,(\d))?)?\)$")
REGISTER = re.compile(r"^\*?(%\w+)$")
# objdump names a branch's target after its address: 4c <f(float*, int)+0x10>.
TARGET_NAME = re.compile(r"\s*<.*>$")
GENERAL_32 = re.compile(r"^%(e\w+|r\d+d)$")
# AVX-512 decorations after an operand: a write mask, zeroing, an embedded broadcast.
EVEX_DECORATION = re.compile(r"\{[^}]*\}")
EVEX_MASK = re.compile(r"\{(%k[0-7])\}")
VECTOR_REGISTER = re.compile(r"^%[xyz]mm(\d+)$")


def is_in(mnemonic, name):
    return bool(CLASSES[name].match(mnemonic))


@dataclass(frozen=True)
class Operand:
    text: str
    register: str | None = None  # a register operand
    base: str | None = None  # a memory operand: base, index and scale
    index: str | None = None
    scale: int = 1
    is_memory: bool = False
    mask: str | None = None  # an AVX-512 operand's {%kN}
    zeroing: bool = False  # and its {z}: masked-off lanes become 0 rather than keep their value


def parse_operand(text):
    mask = EVEX_MASK.search(text)
    decorations = {"mask": mask.group(1) if mask else None, "zeroing": "{z}" in text}
    bare = EVEX_DECORATION.sub("", text)
    if m := MEMORY.match(bare):
        return Operand(text, base=m.group(2), index=m.group(3), scale=int(m.group(4) or 1), is_memory=True,
                       **decorations)
    if m := REGISTER.match(bare):
        return Operand(text, register=m.group(1), **decorations)
    return Operand(text, **decorations)


def vector_register_number(register):
    """The number of an xmm, ymm or zmm register, the three being one register; None for others."""
    m = VECTOR_REGISTER.match(register or "")
    return int(m.group(1)) if m else None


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
    if current.strip():
        parts.append(current)
    return [p.strip() for p in parts]


@dataclass
class Instruction:
    address: int
    mnemonic: str
    operands: str
    text: str
    relocated: bool = False
    relocation_symbol: str = ""  # what the relocation on this instruction refers to, addend aside

    @cached_property
    def parsed(self):
        return [parse_operand(text) for text in split_operands(TARGET_NAME.sub("", self.operands))]

    def is_a(self, name):
        return is_in(self.mnemonic, name)

    @property
    def destination(self):
        return self.parsed[-1] if self.parsed else None

    @property
    def memory(self):
        """The first memory operand, or None."""
        return next((o for o in self.parsed if o.is_memory), None)

    def data_access(self):
        """("load" or "store", operand) of the instruction's access to the kernels' data, or None:
        the stack, constants, address arithmetic and prefetches are no access."""
        if self.is_a("not_an_access"):
            return None
        found = self.memory
        if found is None or found.base in NOT_DATA_BASES:
            return None
        return ("store" if found is self.destination else "load"), found

    def is_lane_access(self):
        """A 32-bit access: one lane."""
        general_32 = self.mnemonic == "mov" and any(o.register and GENERAL_32.match(o.register) for o in self.parsed)
        return self.is_a("lane_access") or general_32

    def touches(self, register_class):
        """Whether any operand names a register of the class ('%ymm', '%zmm', ...)."""
        return register_class in self.operands

    def merges(self):
        """Whether the instruction keeps lanes of its destination register: a gather, or an
        AVX-512 write under a mask without {z}."""
        destination = self.destination
        return self.is_a("gather") or bool(destination and destination.mask and not destination.zeroing)

    def written_vector_register(self):
        """The number of the xmm, ymm or zmm register the instruction writes, or None."""
        if self.is_a("compare") or self.is_a("vector_test") or self.destination is None:
            return None
        return vector_register_number(self.destination.register)

    def vector_width(self):
        """The widest vector register an operand names, in bits; 0 for none."""
        for register_class, bits in (("%zmm", 512), ("%ymm", 256), ("%xmm", 128)):
            if self.touches(register_class):
                return bits
        return 0

    def is_wide_access(self):
        """A whole 256-bit register to or from memory in one access; gathers go lane by lane."""
        return (self.memory is not None and self.touches("%ymm") and not self.is_a("gather")
                and not self.is_a("half_access"))

    def needs_evex(self):
        return self.is_a("evex_only") or bool(EVEX_OPERANDS.search(self.operands))

    def is_vex(self):
        return (self.mnemonic.startswith("v") and self.mnemonic not in ("verr", "verw")) or self.touches("%ymm")


def accumulates(insn):
    """An add into a register that it also reads: the two-operand SSE forms always read their
    destination, the VEX forms where it is also a source."""
    ops = insn.parsed
    return (insn.is_a("add") and bool(ops) and ops[-1].register is not None
            and (not insn.is_vex() or ops[-1].register in (o.register for o in ops[:-1])))


def accumulator_chains(instructions):
    """{register: indices of its adds} of every accumulator of one pass of a loop: a register that
    an accumulating add writes before anything else in the pass does, so that it carries the sum of
    the passes before; the links are the adds into it up to the pass's first other write of it."""
    chains = {}
    broken = set()
    for index, insn in enumerate(instructions):
        destination = insn.destination.register if insn.destination else None
        if destination is None or insn.is_a("compare") or insn.is_a("vector_test"):
            continue
        if accumulates(insn) and destination not in broken:
            chains.setdefault(destination, []).append(index)
        else:
            broken.add(destination)
    return chains


@dataclass
class Function:
    name: str
    member: str
    instructions: list = field(default_factory=list)
    section: str = ""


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
SECTION_LINE = re.compile(r"^Disassembly of section (\S+):$")
JUMP_TARGET = re.compile(r"^([0-9a-f]+)( <.*>)?$")


def parse_disassembly(text):
    """Splits `objdump -d -r --no-show-raw-insn -C` output into functions."""
    functions = []
    member = "?"
    section = ""
    current = None
    unlabeled = []  # code at a section's start before its first label joins the next function
    for line in text.splitlines():
        if m := MEMBER_LINE.match(line):
            member, current, unlabeled = m.group(1), None, []
        elif m := SECTION_LINE.match(line):
            section, current, unlabeled = m.group(1), None, []
        elif m := FUNCTION_LINE.match(line):
            current = Function(m.group(2), member, unlabeled, section)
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


def disassemble(objdump, library):
    return subprocess.run([objdump, "-d", "-r", "--no-show-raw-insn", "-C", library],
                          check=True, capture_output=True, text=True).stdout


def tool_parser(description):
    """The arguments every tool over the library takes: LIBRARY, --objdump, --self-test."""
    parser = argparse.ArgumentParser(description=description, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("library", nargs="?")
    parser.add_argument("--objdump", default="objdump")
    parser.add_argument("--self-test", action="store_true")
    return parser


def library_tool_arguments(description, extra_positionals=()):
    """Parses LIBRARY [extra...] --objdump --self-test; None when the self-test is asked for."""
    parser = tool_parser(description)
    for name, help_text in extra_positionals:
        parser.add_argument(name, nargs="*", help=help_text)
    args = parser.parse_args()
    if args.self_test:
        return None
    if not args.library:
        parser.error("the library is required")
    return args


def write_whole(path, text):
    """Writes a generated file whole or not at all: a half-written one never stands in for it."""
    temporary = path + ".tmp"
    with open(temporary, "w") as f:
        f.write(text)
    os.replace(temporary, path)


def report(problems, failure, success):
    """Prints the problems and a last line; the exit status: 1 where there are problems."""
    for problem in problems:
        print(problem)
    print(f"FAILED: {len(problems)} {failure}" if problems else success)
    return 1 if problems else 0


def misjudged(judged):
    """The self-test failures among (title, violations found, whether one was expected) triples."""
    return [f"{title}: expected {'a violation' if expected else 'none'}, got {found}"
            for title, found, expected in judged if bool(found) != expected]


def report_self_test(failures, success="every canned case behaves"):
    return report([f"self-test: {f}" for f in failures], "canned case(s) misjudged", f"self-test: {success}")


def self_test():
    """Canned instructions: their operands and classes."""
    cases = [
        ("vmovss 0x4(%rax,%rcx,4),%xmm1", lambda i: i.data_access()[0] == "load" and i.memory.index == "%rcx"
         and i.memory.scale == 4 and i.is_lane_access()),
        ("movss %xmm0,(%rax,%rdi,1)", lambda i: i.data_access()[0] == "store" and i.is_a("scalar_move")),
        ("movss %xmm1,-0x4(%rsp)", lambda i: i.data_access() is None),
        ("vaddps 0x0(%rip),%ymm3,%ymm3", lambda i: i.data_access() is None and i.is_a("add")),
        ("lea 0x10(%rax),%rax", lambda i: i.data_access() is None and i.memory.base == "%rax"),
        ("vgatherdps %ymm4,(%rax,%ymm2,1),%ymm1", lambda i: i.is_a("gather") and not i.is_wide_access()
         and i.memory.index == "%ymm2"),
        ("vinsertf128 $0x1,0x10(%rdi),%ymm0,%ymm0", lambda i: i.is_a("lane_move") and not i.is_wide_access()),
        ("vbroadcastf128 (%rdi),%ymm0", lambda i: not i.is_wide_access()),
        ("vmovups %ymm0,(%rax)", lambda i: i.is_wide_access() and i.data_access()[0] == "store"),
        ("vmovss %xmm1,%xmm2,%xmm3", lambda i: i.is_a("scalar_move") and not i.is_a("lane_move")),
        ("mov %ecx,(%rdi)", lambda i: i.is_lane_access()),
        ("mov %rcx,(%rdi)", lambda i: not i.is_lane_access()),
        ("vaddps %zmm0,%zmm1,%zmm2", lambda i: i.needs_evex()),
        ("kmovw %k1,%eax", lambda i: i.needs_evex()),
        ("extractps $0x1,%xmm0,0x4(%rdi)", lambda i: i.is_a("shuffle") and i.is_a("lane_extract")
         and i.data_access()[0] == "store"),
        ("jmp *0x10(%rax)", lambda i: i.memory.base == "%rax"),
        ("jne 328 <f(float*, int)+0xa8>", lambda i: i.memory is None and len(i.parsed) == 1),
        ("vgatherdps (%rax,%zmm2,1),%zmm1{%k2}", lambda i: i.is_a("gather") and i.memory.index == "%zmm2"
         and i.destination.register == "%zmm1" and i.destination.mask == "%k2" and i.merges()
         and i.vector_width() == 512),
        ("vscatterdps %zmm1,(%rax,%zmm0,1){%k2}", lambda i: i.is_a("scatter") and i.data_access()[0] == "store"
         and i.memory.base == "%rax" and i.memory.mask == "%k2"),
        ("vmovups 0x40(%rax),%zmm4{%k1}{z}", lambda i: i.data_access()[0] == "load" and i.destination.zeroing
         and not i.merges()),
        ("vaddps %zmm1,%zmm0,%zmm0{%k1}", lambda i: i.merges() and not i.is_a("gather")),
        ("vmovaps %zmm3,%zmm1", lambda i: not i.merges() and i.written_vector_register() == 1),
        ("vxorps %xmm1,%xmm1,%xmm1", lambda i: i.written_vector_register() == 1),
        ("vucomiss %xmm1,%xmm0", lambda i: i.written_vector_register() is None),
        ("vmovups %zmm1,(%rax)", lambda i: i.written_vector_register() is None),
        ("vpermb %zmm1,%zmm2,%zmm3", lambda i: i.is_a("avx512_vbmi") and not i.is_a("permute")),
        ("vpermt2ps %zmm2,%zmm9,%zmm0", lambda i: i.is_a("permute") and not i.is_a("shuffle")),
        ("vpermps %zmm1,%zmm8,%zmm0{%k2}", lambda i: i.is_a("permute") and i.merges()),
        ("vpermilps $0xd8,%xmm3,%xmm3", lambda i: i.is_a("shuffle") and not i.is_a("permute")),
        ("vmovups %zmm0,0x40(%rax){%k1}", lambda i: i.data_access()[0] == "store" and i.destination.mask == "%k1"),
        ("vcvtps2ph $0x0,%zmm1,%ymm2", lambda i: not i.is_a("avx512_fp16")),
        ("vcvtph2ps %ymm1,%zmm2", lambda i: not i.is_a("avx512_fp16")),
        ("vaddph %zmm1,%zmm2,%zmm3", lambda i: i.is_a("avx512_fp16")),
        ("vcvtph2psx %ymm1,%zmm2", lambda i: i.is_a("avx512_fp16")),
        ("vpshufd $0x1b,%zmm1,%zmm2", lambda i: not i.is_a("avx512_fp16") and not i.is_a("avx512_vbmi2")),
    ]
    failures = []
    for text, holds in cases:
        mnemonic, operands = split_mnemonic(text)
        if not holds(Instruction(0, mnemonic, operands, text)):
            failures.append(f"{text}: parsed as {Instruction(0, mnemonic, operands, text).parsed}")
    failures += chain_failures()
    return report_self_test(failures, f"{len(cases)} canned instructions read right")


def chain_failures():
    """Canned passes and their accumulator chains."""
    cases = [
        (["addps %xmm1,%xmm0", "addps (%rdi),%xmm0", "vaddps %ymm2,%ymm3,%ymm3"], {"%xmm0": [0, 1], "%ymm3": [2]}),
        # A sum begun afresh in every pass, as a squared length is, carries nothing.
        (["vmulps %ymm0,%ymm0,%ymm1", "vaddps %ymm2,%ymm1,%ymm1", "movaps %xmm3,%xmm6", "addps %xmm7,%xmm6"], {}),
        (["vaddps %ymm1,%ymm2,%ymm3", "vaddps %zmm1,%zmm0,%zmm0{%k1}"], {"%zmm0": [1]}),
        (["vaddps %ymm1,%ymm0,%ymm0", "vmovaps %ymm5,%ymm0", "vaddps %ymm1,%ymm0,%ymm0"], {"%ymm0": [0]}),
        (["ucomiss %xmm1,%xmm0", "addss %xmm2,%xmm0"], {"%xmm0": [1]}),
    ]
    failures = []
    for texts, expected in cases:
        instructions = [Instruction(0, *split_mnemonic(text), text) for text in texts]
        if (got := accumulator_chains(instructions)) != expected:
            failures.append(f"chains of {texts}: {got}, expected {expected}")
    return failures


if __name__ == "__main__":
    raise SystemExit(self_test())

#!/usr/bin/env python3
"""The bound model's identity: a digest of what defines it, so that two runs can tell whether their
efficiencies were taken against the same bounds.

Usage: model_digest.py [--objdump PATH] --terms HEADER --counts HEADER --output HEADER LIBRARY
       model_digest.py --self-test

What defines the model: the entries of kBoundTerms (from the header that holds them, comments and
layout aside), the machine code of the calibration loops in LIBRARY (every function of
vorn::bench::loops, its helpers with it, jumps taken relative to the function) and the generated
counts of the hot loops. --output writes kBoundModelDigest, which vorn-matrix writes into its JSON
context and header.
"""

import hashlib
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))  # common/, however the script is run
from common.instructions import JUMP_TARGET, disassemble, parse_disassembly, qualified_name  # noqa: E402
from common.instructions import report_self_test, tool_parser, write_whole  # noqa: E402
from common.command import run_tool  # noqa: E402

CALIBRATION_NAMESPACE = "vorn::bench::loops::"
TERMS_TABLE = re.compile(r"kBoundTerms\[\]\s*=\s*\{(.*?)\n\};", re.DOTALL)
COMMENT = re.compile(r"//[^\n]*")
DIGEST_DIGITS = 16  # 64 bits: enough to tell models apart, short enough to read


def terms_text(header):
    """kBoundTerms' entries with comments and whitespace taken out."""
    found = TERMS_TABLE.search(header)
    if not found:
        raise LookupError("no kBoundTerms[] = { ... }; table")
    return " ".join(COMMENT.sub("", found.group(1)).split())


def calibration_code(disassembly):
    """Each calibration function's instructions, a jump's target as its distance from the function's
    start, so that moving a function within its object changes nothing."""
    lines = []
    for function in parse_disassembly(disassembly):
        name = qualified_name(function.name).replace("{anonymous}::", "")
        if not name.startswith(CALIBRATION_NAMESPACE) or not function.instructions:
            continue
        start = function.instructions[0].address
        lines.append(name + ":")
        for insn in function.instructions:
            target = JUMP_TARGET.match(insn.operands)
            operands = f"+{int(target.group(1), 16) - start:x}" if insn.mnemonic.startswith("j") and target else insn.operands
            lines.append(f"{insn.mnemonic} {operands}")
    if not lines:
        raise LookupError(f"no function of {CALIBRATION_NAMESPACE} found")
    return "\n".join(lines)


def digest(terms, code, counts):
    h = hashlib.sha256()
    for part in (terms, code, counts):
        h.update(part.encode())
        h.update(b"\0")
    return h.hexdigest()[:DIGEST_DIGITS]


def header_text(value):
    return ("// Made by tools/model_digest.py: the digest of the bound terms, the calibration loops' machine\n"
            "// code and the hot loops' counts. Included by bench/report/provenance.cpp.\n"
            "#pragma once\n\n"
            f'inline constexpr char kBoundModelDigest[] = "{value}";\n')


CANNED_TERMS = """inline constexpr BoundTerm kBoundTerms[] = {
    {&Counts::gathers, "gather_cycles", "gathers",  // a comment
     {{{loops::gathers, 4}}}},
};"""
CANNED_CODE = """
0000000000000000 <vorn::bench::loops::gathers(float const*, long)>:
   0:\tvgatherdps %ymm1,(%rdi,%ymm0,4),%ymm2
   9:\tdec    %rsi
   c:\tjne    0 <vorn::bench::loops::gathers(float const*, long)>
   e:\tret
"""


def self_test():
    failures = []
    base = digest(terms_text(CANNED_TERMS), calibration_code(CANNED_CODE), "counts")
    relaid = CANNED_TERMS.replace("  // a comment", "").replace("\n     ", " ")
    if digest(terms_text(relaid), calibration_code(CANNED_CODE), "counts") != base:
        failures.append("a comment or a line break in kBoundTerms changed the digest")
    moved = CANNED_CODE.replace("   0:", "  40:").replace("   9:", "  49:").replace("   c:\tjne    0", "  4c:\tjne    40")
    if digest(terms_text(CANNED_TERMS), calibration_code(moved), "counts") != base:
        failures.append("the calibration function moved within its object changed the digest")
    changes = {
        "a term's cost": (CANNED_TERMS.replace("4}", "8}"), CANNED_CODE, "counts"),
        "a calibration loop's instruction": (CANNED_TERMS, CANNED_CODE.replace("dec ", "sub $1,"), "counts"),
        "a generated count": (CANNED_TERMS, CANNED_CODE, "counts2"),
    }
    for what, (terms, code, counts) in changes.items():
        if digest(terms_text(terms), calibration_code(code), counts) == base:
            failures.append(f"{what} changed, the digest did not")
    return report_self_test(failures)


def main():
    parser = tool_parser(__doc__)
    parser.add_argument("--terms", help="the header that holds kBoundTerms")
    parser.add_argument("--counts", help="the generated counts of the hot loops")
    parser.add_argument("--output", help="the header to write")
    args = parser.parse_args()
    if args.self_test:
        return self_test()
    if not (args.library and args.terms and args.counts and args.output):
        parser.error("give LIBRARY, --terms, --counts and --output")
    with open(args.terms) as f:
        terms = terms_text(f.read())
    with open(args.counts) as f:
        counts = f.read()
    value = digest(terms, calibration_code(disassemble(args.objdump, args.library)), counts)
    write_whole(args.output, header_text(value))
    return 0


if __name__ == "__main__":
    run_tool(main)

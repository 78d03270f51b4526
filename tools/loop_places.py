#!/usr/bin/env python3
"""Where every loop that vorn-matrix times starts: each entry form's hot loop, the scalar loops,
the peers and the calibration loops, as an offset from the function the matrix calls.

Usage: loop_places.py [--objdump PATH] --output HEADER LIBRARY...
       loop_places.py --unplaced --output HEADER
       loop_places.py [--objdump PATH] --check-aligned PROGRAM
       loop_places.py [--objdump PATH] --compare PROGRAM OTHER_PROGRAM
       loop_places.py [--objdump PATH] PROGRAM_OR_LIBRARY...
       loop_places.py --self-test

A timed loop is the hot loop of tools/common/hot_loops.py for the entry forms (followed into the helper
an entry form calls), and the innermost loop with the lowest header for the other timed
functions. --output writes the C++ table with which vorn-matrix checks its own code
(bench/rows/loop_places.cpp); --unplaced writes an empty one, for a build whose loops are not the ones
vorn ships. --check-aligned fails, naming each, where a linked program's timed loop does not
start on a 64-byte line. --compare fails where two linked programs' timed loops differ in their
instructions or in their place within a line, and where no function moved between them: two
builds that place the functions apart then time the same code at the same place in its line.
With none of these, every timed loop is printed with its place.
"""

import os
import re
from dataclasses import dataclass

from common.highway import split_peer
from common.hot_loops import Loop, bytes_per_iteration, find_hot_loop, first_body_loop, listing, natural_loops
from common.instructions import disassemble, parse_disassembly, qualified_name, report, report_self_test, tool_parser
from common.instructions import write_whole
from common.sources import entry_forms
from common.command import run_tool

LINE_BYTES = 64
# The functions the matrix times besides the entry forms, by the start of their qualified name;
# the helpers of anonymous namespaces are not called by the matrix.
TIMED_PREFIXES = ("vorn::scalar_", "vorn::peers::loops::", "vorn::peers::stdsimd::", "vorn::bench::loops::",
                  "vorn::bench::streams::")
# What moves with the placement in a linked program's text: rip-relative displacements, and
# objdump's comments on the addresses they reach.
RIP_RELATIVE = re.compile(r"-?0x[0-9a-f]+\(%rip\)")
COMMENT = re.compile(r"\s*#.*$")
JUMP_TARGET = re.compile(r"^([0-9a-f]+)( <.*>)?$")
# A template argument as the demangler writes it, (vorn::bench::Width)0, and as C++ spells it.
ENUM_ARGUMENT = re.compile(r"\(([\w:]+)\)(-?\d+)")


@dataclass
class Place:
    function: str  # the qualified name of the function the matrix calls
    entry: int  # its address
    loop: Loop
    # Inside another loop of its function: padding before it would run on every pass of the outer
    # loop, so the compiler may leave it off its line (Highway's lane-by-lane scatter on SSE4).
    nested: bool = False

    @property
    def offset(self):
        return self.loop.start - self.entry

    @property
    def past_line(self):
        return self.loop.start % LINE_BYTES


def is_timed(name):
    return name.startswith(TIMED_PREFIXES) and "{anonymous}" not in name


def only_loop(name, function):
    body = first_body_loop(function)
    if body is None:
        return None
    return Loop(name, name, body[0].address, body[-1].address, body, bytes_per_iteration(body))


def is_nested(function, loop):
    """Whether another loop of the function holds every instruction of `loop`."""
    position = {insn.address: i for i, insn in enumerate(function.instructions)}
    inside = {position[insn.address] for insn in loop.instructions if insn.address in position}
    return any(inside < body for body in natural_loops(function).values())


def timed_loops_from_text(text):
    """{qualified name: Place} of every timed function the disassembly holds; raises where an
    entry form's loop lies in another section than the entry form, so that no offset reaches it."""
    functions = [f for f in parse_disassembly(text) if "[clone" not in f.name and f.instructions]
    by_name = {}
    for f in functions:
        by_name[(f.member, qualified_name(f.name))] = f
        by_name.setdefault((None, qualified_name(f.name)), f)
    wanted = set(entry_forms())
    places = {}
    for f in functions:
        name = qualified_name(f.name)
        if name in places:
            continue
        # An entry form's and a Highway peer's loop is the one its counts are taken from.
        hot = name in wanted or split_peer(name)
        loop = find_hot_loop(name, f, by_name) if hot else only_loop(name, f) if is_timed(name) else None
        if loop is None:
            continue
        holder = by_name[(f.member, loop.function)] if loop.function != name else f
        if holder.section != f.section:
            raise ValueError(f"{name}: its loop lies in another section ({holder.section}) than the function")
        places[name] = Place(name, f.instructions[0].address, loop, is_nested(holder, loop))
    missing = wanted - places.keys() if any(n in wanted for n in places) else set()
    if missing:
        raise LookupError("no hot loop found for: " + ", ".join(sorted(missing)))
    return places


def timed_loops(paths, objdump):
    places = {}
    for path in paths:
        places.update(timed_loops_from_text(disassemble(objdump, path)))
    return places


def cxx_name(name):
    """The function's name as C++ source spells it."""
    return ENUM_ARGUMENT.sub(r"static_cast<\1>(\2)", name)


def cxx_address(name):
    """The function's address as C++ takes it: a Highway peer's through the peers' table, since
    its target's namespace is declared in its own source only."""
    if peer := split_peer(name):
        return f'highway_peer("{peer[0]}", "{peer[1]}")'
    return f"reinterpret_cast<const void*>(&{cxx_name(name)})"


def header_text(places, about):
    lines = about + ["// Included by bench/rows/loop_places.cpp.", "#pragma once", "",
                     f"inline const std::array<LoopPlace, {len(places)}> kLoopPlaces = {{{{"]
    for name, place in sorted(places.items()):
        nested = "true" if place.nested else "false"
        lines.append(f'    {{{cxx_address(name)}, "{name}", {place.offset}, {nested}}},')
    return "\n".join(lines + ["}};", ""])


def placed_header_text(places, paths):
    names = ", ".join(os.path.basename(p) for p in paths)
    return header_text(places, [f"// Made by tools/loop_places.py from {names} whenever one of them is made:",
                                "// where each timed function's loop starts, from the function's first byte."])


def unplaced_header_text():
    return header_text({}, ["// Made by tools/loop_places.py for a sanitizer build: its instrumented loops are not",
                            "// the ones vorn ships, so the matrix checks no loop's place."])


def misaligned(places):
    """The loops off their line, but those nested in another loop, which the compiler does not pad."""
    return sorted(f"{name}: its loop starts at {place.loop.start:x}, {place.past_line} bytes past a {LINE_BYTES}-byte line"
                  for name, place in places.items() if place.past_line and not place.nested)


def loop_text(place):
    """The loop's instructions as they read wherever it is placed: branch targets as offsets from
    the loop's start, rip-relative displacements and address comments left out."""
    lines = []
    for insn in place.loop.instructions:
        operands = COMMENT.sub("", RIP_RELATIVE.sub("(%rip)", insn.operands))
        target = JUMP_TARGET.match(operands) if insn.mnemonic.startswith("j") else None
        if target:
            operands = f"loop{int(target.group(1), 16) - place.loop.start:+d}"
        lines.append(f"{insn.address - place.loop.start:+d} {insn.mnemonic} {operands}")
    return lines


def differences(places, others):
    """Why two programs do not time the same loops at the same places within their lines."""
    found = [f"{name}: only in the first program" for name in places.keys() - others.keys()]
    found += [f"{name}: only in the second program" for name in others.keys() - places.keys()]
    for name in sorted(places.keys() & others.keys()):
        a, b = places[name], others[name]
        if a.past_line != b.past_line:
            found.append(f"{name}: its loop starts {a.past_line} bytes past a line in one, {b.past_line} in the other")
        if loop_text(a) != loop_text(b):
            found.append(f"{name}: its loop's instructions differ")
    moved = sum(places[n].entry != others[n].entry for n in places.keys() & others.keys())
    if not moved:
        found.append("no timed function moved: the programs do not place their code apart")
    return found, moved


def printed(places):
    lines = []
    for name, place in sorted(places.items()):
        lines.append(f"{name}: loop at {place.loop.start:x} ({place.offset:+d} from the function), "
                     f"{place.past_line} bytes past a {LINE_BYTES}-byte line, {len(place.loop.instructions)} instructions")
    return "\n".join(lines)


def canned_program(pad, before=0, counter="%rdi"):
    """A calibration loop after `pad` four-byte nops, its function after `before` bytes of others."""
    loop_start = before + 4 * pad
    functions = {"vorn::bench::loops::gathers(long, char*)": ["nop"] * pad + [
        "vgatherdps %ymm4,(%rax,%ymm2,1),%ymm1", f"dec {counter}", f"jne {loop_start:x} <x>", "ret"],
                 "vorn::peers::loops::read_vector(float*)": ["ret"]}
    return listing({"other(void)": ["nop"] * (before // 4), **functions} if before else functions)


def self_test():
    """Canned programs: a loop's offset and its line, a function without a loop, a misaligned loop,
    and two programs compared: moved alike, moved within a line, changed, not moved."""
    failures = []
    aligned = timed_loops_from_text(canned_program(16))
    place = aligned.get("vorn::bench::loops::gathers")
    if place is None or (place.offset, place.past_line) != (64, 0):
        failures.append(f"a loop 64 bytes into its function read as {place and (place.offset, place.past_line)}")
    if "vorn::peers::loops::read_vector" in aligned:
        failures.append("a function without a loop has a place")
    if misaligned(aligned):
        failures.append("an aligned loop was called misaligned")
    if len(misaligned(timed_loops_from_text(canned_program(4)))) != 1:
        failures.append("a loop 16 bytes past a line passed")
    cases = [
        ("moved by whole lines", timed_loops_from_text(canned_program(16, before=128)), []),
        ("moved within a line", timed_loops_from_text(canned_program(16, before=16)), ["bytes past a line"]),
        ("changed", timed_loops_from_text(canned_program(16, before=128, counter="%rsi")), ["instructions differ"]),
        ("not moved", aligned, ["no timed function moved"]),
    ]
    for title, other, expected in cases:
        found = differences(aligned, other)[0]
        if len(found) != len(expected) or not all(e in f for e, f in zip(expected, found)):
            failures.append(f"two programs, the second {title}: {found or 'no difference'}")
    if "write<static_cast<vorn::bench::Width>(0), 1>" not in cxx_name("vorn::bench::streams::write<(vorn::bench::Width)0, 1>"):
        failures.append("a template argument is not spelled as C++ spells it")
    return report_self_test(failures, f"{len(cases) + 4} canned programs are placed right")


def arguments():
    parser = tool_parser(__doc__)
    parser.add_argument("more", nargs="*")
    parser.add_argument("--output")
    parser.add_argument("--unplaced", action="store_true")
    parser.add_argument("--check-aligned", action="store_true")
    parser.add_argument("--compare", action="store_true")
    args = parser.parse_args()
    args.paths = ([args.library] if args.library else []) + args.more
    if args.self_test:
        return args
    if args.unplaced:
        if args.paths or not args.output:
            parser.error("--unplaced writes --output, and reads no library")
    elif not args.paths:
        parser.error("give the libraries or programs")
    elif args.compare and len(args.paths) != 2:
        parser.error("--compare takes two programs")
    elif sum(map(bool, (args.output, args.check_aligned, args.compare))) > 1:
        parser.error("give at most one of --output, --check-aligned and --compare")
    return args


def main():
    args = arguments()
    if args.self_test:
        return self_test()
    if args.unplaced:
        write_whole(args.output, unplaced_header_text())
        return 0
    if args.compare:
        first, second = (timed_loops([path], args.objdump) for path in args.paths)
        found, moved = differences(first, second)
        return report(found, "difference(s) between the two programs' timed loops",
                      f"{len(first)} timed loops: the same instructions at the same place in their lines, "
                      f"{moved} of their functions moved")
    places = timed_loops(args.paths, args.objdump)
    if args.output:
        write_whole(args.output, placed_header_text(places, args.paths))
        return 0
    if args.check_aligned:
        return report(misaligned(places), "timed loop(s) not on a 64-byte line",
                      f"all {len(places)} timed loops start on a {LINE_BYTES}-byte line")
    print(printed(places))
    return 0


if __name__ == "__main__":
    run_tool(main)

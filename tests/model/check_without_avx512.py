#!/usr/bin/env python3
"""The model table of a processor without AVX-512, as a Zen 3 user's build makes it: with every
llvm-mca installed, the rows of SSE2, SSE4, AVX and AVX2 have figures and every avx512 row has a
reason instead, and the table is whole.

usage: check_without_avx512.py OBJDUMP COMPILER LIBRARY"""

import os
import subprocess
import sys
import tempfile

TOOLS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools")
sys.path.insert(0, TOOLS)
from mca_table import NONE, SKIP_STATUS, installed_mcas, read_about, read_table  # noqa: E402
from common.sources import split_entry_form  # noqa: E402

PROCESSOR = "znver3"


def problems_of(rows):
    problems = []
    for row in rows:
        target, _ = split_entry_form(row["entry_form"])
        has_reason = row["no_model"] != NONE
        if has_reason != (target == "avx512"):
            problems.append(f"{row['entry_form']}: " + (f"no model: {row['no_model']}" if has_reason else "a figure"))
    return problems


def main():
    objdump, compiler, library = sys.argv[1:4]
    mcas = installed_mcas([])
    if not mcas:
        print("skipped: no llvm-mca installed")
        return SKIP_STATUS
    failed = False
    with tempfile.TemporaryDirectory() as scratch:
        for mca in mcas:
            table = os.path.join(scratch, "table.tsv")
            subprocess.run([sys.executable, os.path.join(TOOLS, "mca_table.py"), "--objdump", objdump,
                            "--compiler", compiler, "--llvm-mca", mca, "--mcpu", PROCESSOR, "--output", table, library],
                           check=True, stdout=subprocess.DEVNULL)
            check = subprocess.run([sys.executable, os.path.join(TOOLS, "mca_table.py"), "--objdump", objdump,
                                    "--llvm-mca", mca, "--check", table, library], capture_output=True, text=True)
            problems = problems_of(read_table(table)) + ([check.stdout.strip()] if check.returncode else [])
            print(f"{mca} for {PROCESSOR}: {read_about(table).get('unmodelled', 'every loop modelled')}")
            for problem in problems:
                print(f"  {problem}")
            failed = failed or bool(problems)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())

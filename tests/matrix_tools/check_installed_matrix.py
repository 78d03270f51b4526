"""An installed vorn-matrix keeps its model: it reads the model table installed beside it under
share/vorn/, not the build tree's, and where that table is missing its summary says so and why.

usage: check_installed_matrix.py BUILD_DIR HAS_MODEL_TABLE (1 or 0)"""

import json
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools"))
from common.sources import context_names  # noqa: E402

CONTEXT = context_names()

ONE_ROW = ("--short", "--benchmark_filter=^read_vector/sse2/12KiB$")
EMPTY_MODEL = "The model column is empty: no model: cannot open {table}"


def fail(message):
    sys.exit(f"check_installed_matrix: {message}")


def main():
    build, has_table = sys.argv[1], sys.argv[2] == "1"
    with tempfile.TemporaryDirectory() as prefix:
        subprocess.run(["cmake", "--install", build, "--prefix", prefix], check=True, stdout=subprocess.DEVNULL)
        matrix = os.path.join(prefix, "bin", "vorn-matrix")
        table = os.path.join(prefix, "share", "vorn", "model_table.tsv")
        if os.path.exists(table) != has_table:
            fail(f"{table} {'is missing' if has_table else 'is installed, though the build made none'}")
        if has_table:
            run = subprocess.run([matrix, *ONE_ROW, "--benchmark_format=json"], capture_output=True, text=True,
                                 check=True)
            context = json.loads(run.stdout)["context"]
            if context[CONTEXT.model_table] != table or context[CONTEXT.model].startswith("no model"):
                fail(f"the installed program read {context[CONTEXT.model_table]}: {context[CONTEXT.model]}")
            os.remove(table)
        run = subprocess.run([matrix, *ONE_ROW], capture_output=True, text=True, check=True)
        if EMPTY_MODEL.format(table=table) not in run.stdout:
            fail(f"without its table, the summary does not say why the model column is empty:\n{run.stdout}")


if __name__ == "__main__":
    main()

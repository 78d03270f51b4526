"""The modules vorn's tools share; the scripts beside this folder are what one runs.

- sources: what the tools know of vorn's C++, read from its sources; the one place the Python
  reads the C++ (the kernel list, the target table, the fields of Counts, the counter tables).
- instructions: objdump's text as functions and instructions, and the classes of an instruction.
- hot_loops: the hot loop of every entry form in a built library.
- matrix_runs: what the tools read of a vorn-matrix JSON file.

A script run as `python3 tools/NAME.py` has tools/ on its path and imports `common.MODULE`.
"""

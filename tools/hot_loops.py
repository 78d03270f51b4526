#!/usr/bin/env python3
"""Prints the hot loop of every entry form of a built library; the finder is common/hot_loops.py."""

from common.hot_loops import main
from common.command import run_tool

if __name__ == "__main__":
    run_tool(main)

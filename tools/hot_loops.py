#!/usr/bin/env python3
"""Prints the hot loop of every entry form of a built library; the finder is common/hot_loops.py."""

import sys

from common.hot_loops import main

if __name__ == "__main__":
    sys.exit(main())

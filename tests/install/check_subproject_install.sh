#!/bin/bash
# Configures tests/consumer, which pulls vorn in with add_subdirectory, and installs it without
# building anything: a parent project gets none of vorn's install rules unless it sets
# VORN_INSTALL=ON, so the install succeeds and the prefix stays empty.
# Usage: check_subproject_install.sh CXX
set -euo pipefail
cxx=$1
cd "$(dirname "$0")/../.."

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cmake -S tests/consumer -B "$work/build" -DCMAKE_CXX_COMPILER="$cxx" >/dev/null
cmake --install "$work/build" --prefix "$work/prefix"
if [[ -d $work/prefix ]] && [[ -n $(find "$work/prefix" -type f) ]]; then
  echo "a parent project's install installed vorn's files:" >&2
  find "$work/prefix" -type f >&2
  exit 1
fi
echo "nothing of vorn installed with its parent"

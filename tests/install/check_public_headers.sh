#!/bin/bash
# Compiles each public header alone, in the C++ standard the package promises, from the include
# directory consumers get and nothing else: a header that the public ones include but the build
# does not put there fails here.
# Usage: check_public_headers.sh CXX INCLUDE_DIR
set -euo pipefail
cxx=$1
include_dir=$(realpath "$2")

cd "$include_dir"
mapfile -t headers < <(find vorn -name '*.h' ! -name '*-inl.h' | sort)
((${#headers[@]} > 0)) || { echo "no public headers in $include_dir/vorn" >&2; exit 1; }
for header in "${headers[@]}"; do
  echo "#include <$header>" | "$cxx" -std=c++17 -Wall -Wextra -Werror -fsyntax-only -I "$include_dir" -x c++ -
  echo "$header compiles alone"
done

#!/bin/bash
# Builds the model table with an llvm-mca that does not know the host: the build passes, and the
# table says that it models no processor and why, instead of modelling another one.
set -euo pipefail
source_dir=$1 build_dir=$2
here=$(cd "$(dirname "$0")" && pwd)
rm -rf "$build_dir"
cmake -S "$source_dir" -B "$build_dir" -DVORN_BUILD_TESTS=OFF -DVORN_BUILD_TOOLS=OFF \
      -DVORN_LLVM_MCA="$here/fake_llvm_mca.sh" >/dev/null
cmake --build "$build_dir" --target vorn_model_table -j "${CMAKE_BUILD_PARALLEL_LEVEL:-2}" >/dev/null
table=$build_dir/bench/model_table.tsv
grep -qx '# cpu: none' "$table" || { echo "the table names a processor:"; head -5 "$table"; exit 1; }
grep -q '^# why: llvm-mca 14.0.6 does not know this processor' "$table" || { echo "no reason:"; head -5 "$table"; exit 1; }
echo "an unknown host builds, and its table models no processor: $(grep '^# why' "$table")"

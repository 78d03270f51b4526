#!/bin/bash
# cmake/source_commit.cmake, run as every build runs it: the commit of a git tree, "-dirty" after an
# edit, a new commit once HEAD moves, and "" outside a git tree or in another repository's subfolder.
set -euo pipefail
script=$1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
commit_of() { cmake -DGIT_EXECUTABLE="$(command -v git)" -DSOURCE_DIR="$1" -DOUTPUT="$scratch/commit.h" -P "$script"
  sed -n 's/^inline constexpr char kSourceCommit\[\] = "\(.*\)";$/\1/p' "$scratch/commit.h"; }
expect() { [[ "$2" == "$3" ]] || { echo "FAILED: $1: got '$2', expected '$3'"; exit 1; }; }

mkdir "$scratch/plain"
expect "outside a git tree" "$(commit_of "$scratch/plain")" ""
tree=$scratch/tree
git init -q "$tree"
git -C "$tree" -c user.name=t -c user.email=t@t commit -q --allow-empty -m first
expect "a clean tree" "$(commit_of "$tree")" "$(git -C "$tree" rev-parse --short HEAD)"
echo edit >"$tree/file" && git -C "$tree" add file
expect "an edited tree" "$(commit_of "$tree")" "$(git -C "$tree" rev-parse --short HEAD)-dirty"
git -C "$tree" -c user.name=t -c user.email=t@t commit -q -m second
expect "HEAD moved" "$(commit_of "$tree")" "$(git -C "$tree" rev-parse --short HEAD)"
mkdir "$tree/vendored"
expect "a subfolder of another repository" "$(commit_of "$tree/vendored")" ""
echo "the commit is read at every build, and only from vorn's own tree"

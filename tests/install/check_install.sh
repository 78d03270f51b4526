#!/bin/bash
# Installs the vorn built in BUILD into a temporary prefix and builds and runs its consumers: one
# through find_package(vorn) from the install, one through find_package(vorn) from the build
# tree (vorn_DIR=BUILD), and two through pkg-config, with each include form. Each calls a
# dispatcher and checks the sum.
# Usage: check_install.sh BUILD
set -euo pipefail
build=$(realpath "$1")
cd "$(dirname "$0")/../.."

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null

export PKG_CONFIG_PATH
PKG_CONFIG_PATH=$(dirname "$(find "$prefix" -name vorn.pc)")
version=$(pkg-config --modversion vorn)
# Every program the build made is installed, and vorn-target names the package's version.
for program in "$build/vorn-bench" "$build/vorn-target" "$build/bench/vorn-matrix"; do
  if [[ -x $program && ! -x $prefix/bin/$(basename "$program") ]]; then
    echo "check_install: $(basename "$program") was built but not installed" >&2
    exit 1
  fi
done
if [[ -x $build/vorn-target ]]; then
  [[ $("$prefix/bin/vorn-target" --version) == "vorn-target $version" ]]
fi

build_consumer() {
  local name=$1
  shift
  cmake -S tests/install -B "$work/$name" -DVORN_EXPECTED_VERSION="$version" "$@" >/dev/null
  cmake --build "$work/$name" >/dev/null
  "$work/$name/vorn-installed-consumer"
}
build_consumer installed -DCMAKE_PREFIX_PATH="$prefix"
build_consumer build-tree -Dvorn_DIR="$build"

read -ra vorn_flags <<<"$(pkg-config --cflags --libs vorn)"
# A shared libvorn is found at run time where it was installed.
rpath=(-Wl,-rpath,"$(pkg-config --variable=libdir vorn)")
for form in new old; do
  defines=()
  if [[ $form == old ]]; then defines=(-DVORN_CONSUMER_OLD_INCLUDE); fi
  c++ "${defines[@]}" tests/consumer/consumer.cpp "${vorn_flags[@]}" "${rpath[@]}" -o "$work/pkg-config-$form"
  "$work/pkg-config-$form"
done

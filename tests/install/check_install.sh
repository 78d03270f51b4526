#!/bin/bash
# Installs the vorn built in BUILD into a temporary prefix and builds and runs its consumers in
# both include forms, <vorn/dispatch/dispatch.h> and 0.1's "dispatch/dispatch.h": through
# find_package(vorn) from the install and from the build tree (vorn_DIR=BUILD), and through
# pkg-config, docs/library.md's lines as pasted and the flags alone. Each calls a dispatcher and
# checks the sum.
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
for form in OFF ON; do
  build_consumer "installed-$form" -DCMAKE_PREFIX_PATH="$prefix" -DVORN_CONSUMER_OLD_INCLUDE=$form
  build_consumer "build-tree-$form" -Dvorn_DIR="$build" -DVORN_CONSUMER_OLD_INCLUDE=$form
done

# docs/library.md's pkg-config lines, as a reader pastes them into a shell, with /opt/vorn the
# temporary prefix, app.cpp the consumer and the rpath that a shared libvorn needs.
documented=$(sed -n '/^export PKG_CONFIG_PATH=/,/^c++ /p' docs/library.md)
[[ $(wc -l <<<"$documented") == 2 ]] || { echo "docs/library.md: no pkg-config lines found" >&2; exit 1; }
cp tests/consumer/consumer.cpp "$work/app.cpp"
(
  unset PKG_CONFIG_PATH
  cd "$work"
  pasted=${documented//\/opt\/vorn/$prefix}
  bash -euc "$pasted"' -Wl,-rpath,$(pkg-config --variable=libdir vorn)'
)
"$work/app"

# The include form of 0.1 through the same flags, as through the CMake package.
read -ra vorn_flags <<<"$(pkg-config --cflags --libs vorn)"
rpath=(-Wl,-rpath,"$(pkg-config --variable=libdir vorn)")
c++ -DVORN_CONSUMER_OLD_INCLUDE tests/consumer/consumer.cpp "${vorn_flags[@]}" "${rpath[@]}" -o "$work/pkg-config-old"
"$work/pkg-config-old"
# The .pc file says what vorn holds.
pkg-config --print-variables vorn >/dev/null
grep -q 'AVX-512' "$(find "$prefix" -name vorn.pc)" || { echo "vorn.pc's description leaves out AVX-512" >&2; exit 1; }

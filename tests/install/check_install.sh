#!/bin/bash
# Builds vorn without GoogleTest and Google Benchmark, installs it into a temporary prefix, and
# builds and runs two consumers of the installed package, one through find_package(vorn) and one
# through pkg-config: each calls a dispatcher and checks the sum. Usage: check_install.sh [JOBS]
set -euo pipefail
cd "$(dirname "$0")/../.."

jobs=${1:-$(nproc)}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix

cmake -S . -B build-install -DVORN_BUILD_TESTS=OFF -DVORN_BUILD_BENCH=OFF \
      -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON
cmake --build build-install -j "$jobs"
cmake --install build-install --prefix "$prefix"

export PKG_CONFIG_PATH
PKG_CONFIG_PATH=$(dirname "$(find "$prefix" -name vorn.pc)")
version=$(pkg-config --modversion vorn)
[[ $("$prefix/bin/vorn-target" --version) == "vorn-target $version" ]]

cmake -S tests/install -B "$work/find_package" -DCMAKE_PREFIX_PATH="$prefix" -DVORN_EXPECTED_VERSION="$version"
cmake --build "$work/find_package" -j "$jobs"
"$work/find_package/vorn-installed-consumer"

read -ra vorn_flags <<<"$(pkg-config --cflags --libs vorn)"
c++ tests/consumer/consumer.cpp "${vorn_flags[@]}" -o "$work/pkg-config-consumer"
"$work/pkg-config-consumer"

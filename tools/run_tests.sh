#!/bin/bash
# Builds and runs every test; builds vorn inside a project that compiles for its own processor and
# audits that library too; builds the library alone and shared, installs it and builds its package
# consumers; then builds again with AddressSanitizer and UBSan and reruns the tests that make
# sense there (not the audit, the emulated processors or valgrind); last, the race test alone
# under ThreadSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
test_jobs=${CTEST_PARALLEL_LEVEL:-$(nproc)}
cmake -S . -B build
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$test_jobs"
# Every test has a label, so that -L and -LE can pick any part of the suite.
if ctest --test-dir build -N -LE . | grep 'Test *#'; then echo "these tests have no label" >&2; exit 1; fi

cmake -S tests/consumer -B build-consumer -DCMAKE_CXX_FLAGS="-march=native -mavx2"
cmake --build build-consumer -j "$jobs" --target vorn-consumer
python3 tools/audit_isa.py build-consumer/vorn/libvorn.a
python3 tools/audit_access.py build-consumer/vorn/libvorn.a
# The consumer is built for AVX2 and FMA whatever the processor, so it runs where vorn-target
# says the dispatchers call the AVX2 variants.
detected=$(build/vorn-target)
detected=${detected%%$'\n'*}
if [[ $detected == *"call the AVX2 variants" ]]; then
  build-consumer/vorn-consumer >/dev/null
else
  echo "vorn-consumer not run: it is built with -mavx2 -mfma, and this processor is $detected"
fi
# The library alone, without GoogleTest and Google Benchmark, and shared (the CTest tests install
# the static one), installed and consumed.
cmake -S . -B build-install -DBUILD_SHARED_LIBS=ON -DVORN_BUILD_TESTS=OFF -DVORN_BUILD_BENCH=OFF \
      -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON
cmake --build build-install -j "$jobs"
bash tests/install/check_install.sh build-install

cmake -S . -B build-sanitize -DVORN_SANITIZE=ON
cmake --build build-sanitize -j "$jobs"
ctest --test-dir build-sanitize --output-on-failure -j "$test_jobs" -LE 'audit|emulated|valgrind'

# Only what the race test needs: the library and that one test.
cmake -S . -B build-tsan -DVORN_SANITIZE_THREAD=ON -DVORN_BUILD_BENCH=OFF
cmake --build build-tsan -j "$jobs" --target test_first_call_race
build-tsan/tests/test_first_call_race

#!/bin/bash
# Runs a program on an emulated processor model (qemu user mode, with that model's CPUID and
# XCR0) and fails if it dies of a signal, e.g. SIGILL on an instruction the model lacks.
# Usage: run_under_model.sh [--expect-first-line PREFIX] [--skip-unless PROBE] MODEL PROGRAM [ARGS...]
# --skip-unless: skip when PROBE fails on the model (an emulator fault, not one of ours).
set -uo pipefail

readonly skip_status=77
ulimit -c 0  # a crash under qemu would leave a large core file

expected_prefix=""
if [[ ${1-} == --expect-first-line ]]; then
  expected_prefix=$2
  shift 2
fi
probe=""
if [[ ${1-} == --skip-unless ]]; then
  probe=$2
  shift 2
fi
model=$1
shift

if ! command -v qemu-x86_64 >/dev/null; then
  echo "skipped: qemu-x86_64 not found (apt-get install qemu-user)"
  exit "$skip_status"
fi

if [[ -n $probe ]] && ! qemu-x86_64 -cpu "$model" "$probe" >/dev/null 2>&1; then
  echo "skipped: $(basename "$probe") fails on model $model: this qemu computes AVX2 gathers" \
    "indexed by ymm4 wrongly; the AVX2 variants are checked natively"
  exit "$skip_status"
fi

stdout_file=$(mktemp)
stderr_file=$(mktemp)
trap 'rm -f "$stdout_file" "$stderr_file"' EXIT

qemu-x86_64 -cpu "$model" "$@" >"$stdout_file" 2>"$stderr_file" </dev/null
status=$?
cat "$stdout_file"
cat "$stderr_file" >&2

if grep -q "uncaught target signal" "$stderr_file"; then
  echo "FAILED: $1 died of a signal on model $model" >&2
  exit 1
fi
if ((status != 0)); then
  echo "FAILED: $1 exited with status $status on model $model" >&2
  exit 1
fi
first_line=$(head -n 1 "$stdout_file")
if [[ -n $expected_prefix && $first_line != "$expected_prefix"* ]]; then
  echo "FAILED: on model $model the first line does not start with '$expected_prefix'" >&2
  exit 1
fi
exit 0

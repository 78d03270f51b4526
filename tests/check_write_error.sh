#!/bin/bash
# Runs vorn-bench with its report going to a full device: it must exit 1 and say why in exactly
# one line on stderr, instead of losing the report and claiming success.
# Usage: check_write_error.sh PROGRAM
set -uo pipefail

if [[ ! -w /dev/full ]]; then
  echo "skipped: no /dev/full"
  exit 77
fi
errors=$(mktemp)
trap 'rm -f "$errors"' EXIT
"$1" >/dev/full 2>"$errors"
status=$?
cat "$errors"
if ((status != 1)); then
  echo "FAILED: exit status $status with the report lost, expected 1" >&2
  exit 1
fi
if [[ $(wc -l <"$errors") -ne 1 ]] || ! grep -q "No space left on device" "$errors"; then
  echo "FAILED: stderr should be one line naming the cause" >&2
  exit 1
fi
echo "write error reported: exit 1, one line on stderr"

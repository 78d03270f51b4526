#!/bin/bash
# Runs a command that prints vorn-bench's report and checks that it exits 0 and prints exactly
# ROWS lines, each in the report format. A skipped command (status 77) stays skipped.
# Usage: check_report.sh ROWS COMMAND [ARGS...]
set -uo pipefail

readonly skip_status=77
readonly report_line='^.{40,}: \[[0-9]+\.[0-9]{2}\] M cycles [^,]+, \[[0-9]+\.[0-9]{2}\] M cycles .+ \([0-9]+\.[0-9]{2}x speedup\)\.$'

expected_rows=$1
shift

report=$(mktemp)
trap 'rm -f "$report"' EXIT
"$@" >"$report"
status=$?
cat "$report"
if ((status == skip_status)); then exit "$skip_status"; fi
if ((status != 0)); then
  echo "FAILED: exit status $status" >&2
  exit 1
fi

rows=0
while IFS= read -r line; do
  if [[ ! $line =~ $report_line ]]; then
    echo "FAILED: not a report line: '$line'" >&2
    exit 1
  fi
  rows=$((rows + 1))
done <"$report"
if [[ -s $report && $(tail -c 1 "$report") != "" ]]; then
  echo "FAILED: the report does not end with a newline" >&2
  exit 1
fi
if ((rows != expected_rows)); then
  echo "FAILED: $rows report lines, expected $expected_rows" >&2
  exit 1
fi
echo "report: $rows well-formed lines"

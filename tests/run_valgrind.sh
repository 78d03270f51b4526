#!/bin/bash
# Runs a program under valgrind's memory checker; any error it finds fails the run.
set -uo pipefail

readonly skip_status=77
if ! command -v valgrind >/dev/null; then
  echo "skipped: valgrind not found (apt-get install valgrind)"
  exit "$skip_status"
fi
exec valgrind --quiet --error-exitcode=1 --leak-check=full --errors-for-leak-kinds=definite "$@"

#!/usr/bin/env bash
# Runs every fuzz target under the address and undefined-behaviour
# sanitizers, one after the other, for the seconds given each (default 600):
# the targets with a script of their own (which adds seeds from the
# reference data) through it, the others through scripts/fuzz.sh. Stops at
# the first target that finds a fault. Not part of CI, which replays each
# target's seeds for a few seconds (the fuzz_* tests).
#   scripts/fuzz-all.sh [seconds]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-600}
for source in "$root"/tests/fuzz/*.cpp; do
  name=$(basename "$source" .cpp)
  [ "$name" = replay_main ] && continue
  script="$root/scripts/fuzz-${name//_/-}.sh"
  echo "== $name, $seconds seconds"
  if [ -x "$script" ]; then
    "$script" "$seconds"
  else
    "$root/scripts/fuzz.sh" "$name" "$seconds"
  fi
done
echo "== ledger_evaluator, $seconds seconds"
"$root/scripts/fuzz-evaluator.sh" "$seconds"

#!/usr/bin/env bash
# Runs the Galera cluster test and the demo start N times each while the
# machine is kept busy (a CPU load of twice its cores), and prints how many
# passed (not part of CI):  scripts/soak.sh 10
#   scripts/soak.sh 10 galera   the Galera test alone
# A demo start passes when ./run.sh --reset reaches the end of the first run
# of both demo entities and stops cleanly on Ctrl-C; it runs a demo of its
# own (var/soak/demo, the brulon_soak_* databases), so the user's demo is
# left alone. The output of every run and the logs of every failed one go to
# var/soak/. Needs a built tree.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="${BRULON_BUILD_DIR:-$root/build}"
runs="${1:-10}"
only="${2:-}"
usage() { echo "usage: scripts/soak.sh N [galera]" >&2; exit 2; }
case "$runs" in ''|*[!0-9]*) usage ;; esac
case "$only" in ''|galera) ;; *) usage ;; esac
out="$root/var/soak"
galera_bin="$build/tests/galera/test_galera"
[ -x "$galera_bin" ] || { echo "build first: $galera_bin is missing" >&2; exit 2; }
rm -rf "$out" && mkdir -p "$out"

load=()
demo_group=""
stop_all() {
  [ -n "$demo_group" ] && kill -INT -- "-$demo_group" 2>/dev/null
  for pid in "${load[@]}"; do kill "$pid" 2>/dev/null; done
  wait 2>/dev/null
}
trap stop_all EXIT
trap 'exit 130' INT TERM
busy=$((2 * $(nproc)))
for _ in $(seq 1 "$busy"); do
  bash -c 'while :; do :; done' &
  load+=($!)
done
echo "load: $busy busy loops on $(nproc) cores; output in $out"

# The Galera test, run where CTest runs it (its cluster goes under its folder).
galera_run() {
  local i=$1 dir
  dir=$(dirname "$galera_bin")
  (cd "$dir" && timeout 1200 "$galera_bin" --gtest_brief=0) >"$out/galera-$i.log" 2>&1
  local code=$?
  if [ "$code" = 0 ] && grep -q "\[  PASSED  \] 1 test" "$out/galera-$i.log" &&
    ! grep -q "\[  SKIPPED \]" "$out/galera-$i.log"; then
    return 0
  fi
  cp -r "$dir/galera-run" "$out/galera-$i-run" 2>/dev/null
  return 1
}

# One demo start: ./run.sh --reset in a process group of its own, Ctrl-C
# (SIGINT to the group) once both entities ended their first run.
demo_run() {
  local i=$1 log="$out/demo-$i.log"
  BRULON_DEMO_DIR="$out/demo" BRULON_DEMO_DB=brulon_soak setsid "$root/run.sh" --reset >"$log" 2>&1 < /dev/null &
  local pid=$!
  demo_group=$pid
  local ended=1
  for _ in $(seq 1 1200); do
    if grep -q "demo000001 (brulon_soak_company_a): run ended" "$log" &&
      grep -q "demo000002 (brulon_soak_company_b): run ended" "$log"; then
      ended=0
      break
    fi
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.5
  done
  kill -INT -- "-$pid" 2>/dev/null
  local code=0
  for _ in $(seq 1 120); do kill -0 "$pid" 2>/dev/null || break; sleep 0.5; done
  if kill -0 "$pid" 2>/dev/null; then
    kill -KILL -- "-$pid" 2>/dev/null
    code=1
  fi
  wait "$pid" || code=$?
  demo_group=""
  if [ "$ended" = 0 ] && [ "$code" = 0 ] && grep -q "Info: Stopped" "$log"; then return 0; fi
  cp -r "$out/demo" "$out/demo-$i-files" 2>/dev/null
  return 1
}

galera_passed=0
demo_passed=0
for i in $(seq 1 "$runs"); do
  started=$SECONDS
  if galera_run "$i"; then galera_passed=$((galera_passed + 1)); result=passed; else result=FAILED; fi
  echo "galera run $i: $result ($((SECONDS - started)) s)"
  [ "$only" = galera ] && continue
  started=$SECONDS
  if demo_run "$i"; then demo_passed=$((demo_passed + 1)); result=passed; else result=FAILED; fi
  echo "demo start $i: $result ($((SECONDS - started)) s)"
done
if [ "$only" = galera ]; then
  echo "Galera runs passed: $galera_passed of $runs"
  [ "$galera_passed" = "$runs" ]
  exit
fi
echo "Galera runs passed: $galera_passed of $runs; demo starts passed: $demo_passed of $runs"
[ "$galera_passed" = "$runs" ] && [ "$demo_passed" = "$runs" ]

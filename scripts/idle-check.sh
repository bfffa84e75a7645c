#!/usr/bin/env bash
# The idle-cycle check: what a run that finds nothing to do costs must not
# grow with the company's history. The demo runs until both entities end a
# run with no row ended; the next idle runs are measured (per statement
# digest: runs, rows examined, time, from the performance schema); then each
# company's history is grown by ended rows in older months
# (tests/cycle/grow_history.sql), the server runs again, and its idle runs
# are measured the same way. The check fails when a statement of the grown
# idle runs examines, per execution, more than the rows it examined at demo
# size plus a few (a statement that reads the history reads thousands), or
# when the grown idle runs' rows examined or database time exceed a small
# multiple of the demo size's.
#   scripts/idle-check.sh [ci|full]   ci (CTest): 10,000 invoices a company and the rest sized from it
#                                     full: 200,000 invoices, 1,000,000 journal lines a company
# The measured statements and the comparison go to var/idle-check/. Needs a
# built tree and the private MariaDB server (scripts/db-start.sh), whose
# performance schema it reads; its demo (databases brulon_idle_global,
# _company_a and _company_b, user brulon_idle, folder var/idle-check/demo) is
# made anew each run.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="${BRULON_BUILD_DIR:-$root/build}"
out="$root/var/idle-check"
# A demo of its own (scripts/demo-setup.sh's), so that ./run.sh's is left alone.
demo="$out/demo"
db=brulon_idle
export BRULON_DEMO_DIR="$demo" BRULON_DEMO_DB="$db"
size="${1:-ci}"
case "$size" in
  ci) invoices=10000 ;;
  full) invoices=200000 ;;
  *) echo "usage: scripts/idle-check.sh [ci|full]" >&2; exit 2 ;;
esac
runs="${BRULON_IDLE_RUNS:-1}"  # idle runs of both entities measured at each size
# A statement may examine this many rows a run more than at demo size.
slack=50
# The grown idle runs' rows examined and time, at most this multiple of the demo size's.
rows_ratio=2
time_ratio=5
companies=("${db}_company_a:democoa001" "${db}_company_b:democob001")
# shellcheck source=demo-doubles.sh
. "$root/scripts/demo-doubles.sh"
require_demo_parts
if [ "$(sql -N -e "SELECT @@performance_schema")" != 1 ]; then
  echo "the private server runs without its performance schema: stop it (scripts/db-stop.sh) and start it" \
    "again (scripts/db-start.sh)" >&2
  exit 2
fi

# Only the demo server's connections are measured (its database user): the
# performance schema instruments the connections of that user alone while the
# check runs, and every connection again after it. The actors rule only
# connections made after it, so those already open (of tests running beside
# the check on the same server) are switched off and on by hand; the rows
# of that table are read without the strict mode, as a statement that some
# connection runs may hold bytes that are no text.
instrument_only() {
  sql -e "DELETE FROM performance_schema.setup_actors;
    INSERT INTO performance_schema.setup_actors (HOST, USER, ROLE, ENABLED, HISTORY) VALUES ('%', '$1', '%', 'YES', 'NO');
    SET SESSION sql_mode = '';
    UPDATE performance_schema.threads SET INSTRUMENTED = 'NO'
      WHERE TYPE = 'FOREGROUND' AND (PROCESSLIST_USER IS NULL OR PROCESSLIST_USER <> '$1')"
}
instrument_all() {
  sql -e "DELETE FROM performance_schema.setup_actors;
    INSERT INTO performance_schema.setup_actors (HOST, USER, ROLE, ENABLED, HISTORY) VALUES ('%', '%', '%', 'YES', 'YES');
    SET SESSION sql_mode = '';
    UPDATE performance_schema.threads SET INSTRUMENTED = 'YES' WHERE TYPE = 'FOREGROUND'"
}
pids=()
backend=""
stop_all() {
  [ -n "$backend" ] && kill -KILL "$backend" 2>/dev/null
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
  wait 2>/dev/null
  pids=()
  backend=""
  instrument_all
}
trap stop_all EXIT
trap 'exit 130' INT TERM

next_line() { [ -f "$1" ] && echo $(($(wc -l <"$1") + 1)) || echo 1; }
# The run-end lines of both entities from line $1 of the server's log.
run_lines() { tail -n +"$1" "$demo/BrulonBackEnd.log" 2>/dev/null | grep "): run ended"; }
# How many runs of both entities ended from line $1 on.
runs_ended() {
  local lines a b
  lines=$(run_lines "$1")
  a=$(grep -c "demo000001 (${db}_company_a): run ended" <<<"$lines")
  b=$(grep -c "demo000002 (${db}_company_b): run ended" <<<"$lines")
  echo $((a < b ? a : b))
}
# Waits until both entities ended $2 runs from line $1 on (at most $3 s).
wait_runs() {
  local from=$1 count=$2 bound=$3
  for _ in $(seq 1 $((bound * 10))); do
    [ "$(runs_ended "$from")" -ge "$count" ] && return 0
    kill -0 "$backend" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}
# Whether both entities ended a run that ended no queue row, from line $1 on.
idle_since() {
  local lines
  lines=$(run_lines "$1" | grep ", 0 rows ended 70, 0 ended 9,")
  grep -q "demo000001 (${db}_company_a)" <<<"$lines" && grep -q "demo000002 (${db}_company_b)" <<<"$lines"
}
start_backend() {
  "$build/src/brulon-backend" --config-dir "$demo" --log-dir "$demo" >>"$demo/backend-output.log" 2>&1 &
  backend=$!
}
stop_backend() {
  kill -INT "$backend" 2>/dev/null
  for _ in $(seq 1 300); do kill -0 "$backend" 2>/dev/null || { wait "$backend" 2>/dev/null; backend=""; return 0; }; sleep 0.1; done
  return 1
}

# Waits until both entities ended a run that ended no queue row.
settle() {
  local from
  from=$(next_line "$demo/BrulonBackEnd.log")
  for _ in $(seq 1 60); do
    wait_runs "$from" 1 120 || return 1
    idle_since "$from" && return 0
    from=$(next_line "$demo/BrulonBackEnd.log")
  done
  return 1
}
# measure NAME: `runs` idle runs of both entities into $out/NAME.tsv (digest,
# executions, rows examined, time in picoseconds, text) and $out/NAME.runs
# (their log lines).
measure() {
  local name=$1 from
  settle || { echo "$name: the demo did not become idle"; return 1; }
  sql -e "TRUNCATE TABLE performance_schema.events_statements_summary_by_digest"
  from=$(next_line "$demo/BrulonBackEnd.log")
  wait_runs "$from" "$runs" 300 || { echo "$name: the idle runs did not end"; return 1; }
  sql -N -e "SELECT DIGEST, COUNT_STAR, SUM_ROWS_EXAMINED, SUM_TIMER_WAIT,
      REPLACE(REPLACE(LEFT(DIGEST_TEXT, 400), '\t', ' '), '\n', ' ')
    FROM performance_schema.events_statements_summary_by_digest WHERE DIGEST IS NOT NULL" >"$out/$name.tsv"
  run_lines "$from" >"$out/$name.runs"
}

rm -rf "$out" && mkdir -p "$out"
. "$root/scripts/clock-boundaries.sh"
wait_clear_of_clock_boundaries 3
port=$(python3 "$root/scripts/pick-ports.py" 0)
BRULON_API_PORT=$port "$root/scripts/demo-setup.sh" --reset >"$out/setup.log" 2>&1 ||
  { echo "demo set-up failed (see $out/setup.log)"; exit 1; }
# The two entities start without the pause between worker starts: shorter cycles.
sed -i 's/^\[BrulonBackEnd\]$/&\nProcessWorkerStartPause=1/' "$demo/server.ini"
start_demo_doubles "$port" || exit 1

instrument_only "$db"
start_backend
measure demo || exit 1
# The history grows while the server runs on: its rows are all ended.
started=$SECONDS
for entry in "${companies[@]}"; do
  { echo "SET @company = '${entry#*:}', @n = $invoices;"; cat "$root/tests/cycle/grow_history.sql"; } |
    sql "${entry%%:*}" >>"$out/grow.log" 2>&1 || { echo "the history could not be grown (see $out/grow.log)"; exit 1; }
done
echo "history grown in $((SECONDS - started)) s: $invoices invoices a company and the rest sized from it"
measure grown || exit 1
stop_backend || echo "the server did not stop"
stop_all

python3 - "$out" "$slack" "$rows_ratio" "$time_ratio" <<'EOF'
import sys
out, slack, rows_ratio, time_ratio = sys.argv[1], int(sys.argv[2]), float(sys.argv[3]), float(sys.argv[4])

def load(name):
    digests = {}
    for line in open(f"{out}/{name}.tsv", encoding="utf-8"):
        digest, count, rows, timer, text = line.rstrip("\n").split("\t", 4)
        digests[digest] = (int(count), int(rows), int(timer), text)
    return digests

def runs(name):
    return max(1, sum(1 for _ in open(f"{out}/{name}.runs", encoding="utf-8")))

demo, grown = load("demo"), load("grown")
demo_runs, grown_runs = runs("demo"), runs("grown")
failed = []
for digest, (count, rows, _, text) in sorted(grown.items(), key=lambda item: -item[1][1]):
    per_run = rows / count
    before = demo.get(digest)
    allowed = (before[1] / before[0] if before else 0) + slack
    if per_run > allowed:
        failed.append(f"  {per_run:.0f} rows examined an execution (demo size: "
                      f"{before[1] / before[0] if before else 0:.0f}): {text}")
total = lambda d, i, n: sum(v[i] for v in d.values()) / n
rows_demo, rows_grown = total(demo, 1, demo_runs), total(grown, 1, grown_runs)
time_demo, time_grown = total(demo, 2, demo_runs), total(grown, 2, grown_runs)
print(f"idle run of one entity: {rows_demo:.0f} rows examined and {time_demo / 1e9:.1f} ms at demo size, "
      f"{rows_grown:.0f} rows and {time_grown / 1e9:.1f} ms with the history grown "
      f"({len(grown)} statements, {grown_runs} runs measured)")
top = sorted(grown.values(), key=lambda v: -v[1])[:5]
print("most rows examined when grown:")
for count, rows, timer, text in top:
    print(f"  {rows / count:8.0f} a execution, {count:4d} executions: {text[:160]}")
if failed:
    print("statements of the idle runs that read the history:")
    print("\n".join(failed))
if rows_grown > rows_ratio * rows_demo + slack * 10:
    failed.append("rows examined")
    print(f"the grown idle run examines {rows_grown / max(rows_demo, 1):.1f} times the rows of the demo size's")
if time_grown > time_ratio * time_demo:
    failed.append("time")
    print(f"the grown idle run takes {time_grown / max(time_demo, 1):.1f} times the database time of the demo size's")
sys.exit(1 if failed else 0)
EOF

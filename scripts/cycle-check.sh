#!/usr/bin/env bash
# The whole-cycle check: the demo run (every process of both demo entities)
# is run for a few cycles from fresh databases, once cleanly and once under a
# fault, and what each left is compared: every table of the three demo
# databases, the API stand-in's calls and the files under the demo's files
# (tests/cycle/snapshot.py masks what differs between any two runs: times,
# the ids the server makes, UUIDs). Needs a built tree and the private
# MariaDB server (scripts/db-start.sh). It runs a demo of its own beside the
# user's (./run.sh's is left as it is): its folder var/cycle-check/demo, its
# databases brulon_check_global, _company_a and _company_b with their user
# brulon_check, and ports of its own.
#
#   scripts/cycle-check.sh refuse [QUEUE...]  the end of each QUEUE's first row refused once, all in one run
#                                             (default: the queues of tests/cycle/queues.txt that CI checks)
#   scripts/cycle-check.sh each [QUEUE...]    the same, one run per queue (default: every queue of the list)
#   scripts/cycle-check.sh kill [SECONDS...]  the server killed (SIGKILL) that many seconds after its start (0.5
#                                             and the like too) and started again, one run per moment
#                                             (default: 1 2 3 5 8)
#   scripts/cycle-check.sh pac [PATH=KIND...] the PAC double failing once at each (brulon-pac-doubles --fault),
#                                             one run each (default: the retention stamp refused with a 500 before
#                                             its work, and a 500, a cut answer, garbage or a late answer after
#                                             it; the cancellation's 500, cut and late answers after its work)
#                                             KIND late-after has the answer come after the server's PAC
#                                             time-out (set to 2 s for the run); a run with a fault lasts
#                                             at least 75 s, so that a cancellation sent again a minute later
#                                             is in it
#   scripts/cycle-check.sh lost [WRITE...]    the server's connection killed inside the first of each WRITE
#                                             ("table" for an INSERT into it, or "table:update"/"table:delete")
#                                             of each company database, all in one run (default: the
#                                             writes of tests/cycle/lost-writes.txt not marked expected-failing)
#   scripts/cycle-check.sh temp-full [SECONDS]
#                                             TempDir on a file system that is full from the start until that
#                                             many seconds after it (default 12), then has room (needs root
#                                             to mount it; else the case is skipped)
#   scripts/cycle-check.sh again              a second clean run (what the masking must make equal)
#   scripts/cycle-check.sh ci                 refuse with the CI queues, then the server killed at each second of
#                                             BRULON_CYCLE_KILLS (default: 2 5), then two-servers with its
#                                             default, then pac with the stamp's 500 after its work and the
#                                             cancellation's late answer, lost with the CI writes and
#                                             temp-full, one clean run for all (CTest)
#   scripts/cycle-check.sh two-servers [SECONDS...]
#                                             two servers of the demo's number, each with its config and log
#                                             folder, started in the same second; that many seconds after their
#                                             start (default: 1 8), once the first runs an entity, the second is
#                                             stopped cleanly and started again; they must leave what one server
#                                             leaves (an instance row each start), make no id twice, and neither
#                                             log a "Duplicate entry" nor reset a run
#   scripts/cycle-check.sh all                each and kill with their defaults (not part of CI)
#
# A QUEUE is "table:kind": a queue table of the company databases and the
# kind of its rows (Process_Type, Action or Type_Code; "*" for any kind).
# BRULON_CYCLE_CYCLES (default 4) is how many runs of both entities each
# run lasts after its last start (with two servers: runs of either). The
# runs' snapshots, logs and differences go to var/cycle-check/ (the second
# server's folder too); the exit status is 0 when every run left what the
# clean run left.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="${BRULON_BUILD_DIR:-$root/build}"
out="$root/var/cycle-check"
demo="$out/demo"
export BRULON_DEMO_DIR="$demo" BRULON_DEMO_DB=brulon_check  # scripts/demo-setup.sh's
cycles="${BRULON_CYCLE_CYCLES:-4}"
queues_file="$root/tests/cycle/queues.txt"
lost_file="$root/tests/cycle/lost-writes.txt"
snapshot="$root/tests/cycle/snapshot.py"
global=brulon_check_global
companies=(brulon_check_company_a brulon_check_company_b)
databases=$global,${companies[0]},${companies[1]}

mode="${1:-refuse}"
shift || true
# shellcheck source=demo-doubles.sh
. "$root/scripts/demo-doubles.sh"
require_demo_parts
# The same, tried twice more a second apart while the server refuses it (its
# temporary tables have been seen to fail once).
sql_retried() {
  local try
  for try in 1 2 3; do
    sql "$@" && return 0
    [ "$try" = 3 ] || sleep 1
  done
  return 1
}

# The queues of the list: "table:kind" before any "#"; those marked
# "expected-failing" or "each-only" only with `all` of the list.
listed() {
  local which=$1
  sed 's/\r//' "$queues_file" | while read -r queue mark _; do
    case "$queue" in ''|'#'*) continue ;; esac
    case "$which:$mark" in ci:expected-failing* | ci:each-only*) continue ;; esac
    echo "$queue"
  done
}

pids=()
backend=""
backend2=""
# The second server's config and log folder: the demo's settings, the same
# "Number", databases and file folders.
second="$out/server2"
stop_all() {
  [ -n "$backend" ] && kill -KILL "$backend" 2>/dev/null
  [ -n "$backend2" ] && kill -KILL "$backend2" 2>/dev/null
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
  wait 2>/dev/null
  pids=()
  backend=""
  backend2=""
}
# TempDir full: a small file system of its own mounted there and filled.
temp_mount=""
temp_fill=""
fill_temp() {
  temp_mount="$demo/files/temp"
  mkdir -p "$temp_mount"
  if ! mount -t tmpfs -o size=2m,mode=0777 cycle-check-temp "$temp_mount" 2>/dev/null; then
    temp_mount=""
    return 2
  fi
  temp_fill="$temp_mount/.cycle-check-fill"
  dd if=/dev/zero of="$temp_fill" bs=64k 2>/dev/null
  return 0
}
unmount_temp() {
  [ -n "$temp_mount" ] && umount "$temp_mount" 2>/dev/null
  temp_mount=""
}
stop_all_and_unmount() {
  stop_all
  unmount_temp
}
trap stop_all_and_unmount EXIT
trap 'exit 130' INT TERM

# How many runs of both entities the server's log holds from line $1 on, and
# the second server's from line $2 on when given.
runs_ended() {
  local from=$1 from2=${2:-} a b
  ended() { tail -n +"$2" "$1" 2>/dev/null | grep -c "$3: run ended"; }
  a=$(ended "$demo/BrulonBackEnd.log" "$from" "demo000001 (${companies[0]})")
  b=$(ended "$demo/BrulonBackEnd.log" "$from" "demo000002 (${companies[1]})")
  if [ -n "$from2" ]; then
    a=$((a + $(ended "$second/BrulonBackEnd.log" "$from2" "demo000001 (${companies[0]})")))
    b=$((b + $(ended "$second/BrulonBackEnd.log" "$from2" "demo000002 (${companies[1]})")))
  fi
  echo $((a < b ? a : b))
}

# The entities a server (by its process id) runs now.
running_on() {
  sql -N -e "SELECT COUNT(*) FROM $global.entities e JOIN $global.server_instances i
    ON i.Id = e.ProcessServer_Instance WHERE e.ProcessServer_LastStatus = 10 AND i.Process_Id = $1" 2>/dev/null || echo 0
}

# The ten-character ids held more than once in the Id columns of the three
# databases (sorted, each with its tables): made alike by two generators, or
# copied with their row (as every run copies them). When the server still
# refuses a query after two more tries, a line says so, so that the run does
# not pass for one with no id twice.
ids_twice() {
  local union twice
  union=$(sql_retried -N -e "SET SESSION group_concat_max_len = 10000000;
    SELECT GROUP_CONCAT(CONCAT('SELECT \`Id\` AS Id, ''', c.TABLE_SCHEMA, '.', c.TABLE_NAME, ''' AS T FROM \`',
      c.TABLE_SCHEMA, '\`.\`', c.TABLE_NAME, '\` WHERE CHAR_LENGTH(\`Id\`) = 10') SEPARATOR ' UNION ALL ')
    FROM information_schema.COLUMNS c JOIN information_schema.TABLES t ON t.TABLE_SCHEMA = c.TABLE_SCHEMA
      AND t.TABLE_NAME = c.TABLE_NAME AND t.TABLE_TYPE = 'BASE TABLE'
    WHERE FIND_IN_SET(c.TABLE_SCHEMA, '$databases') AND c.COLUMN_NAME = 'Id'") && [ -n "$union" ] ||
    { echo "the tables of ids could not be listed"; return; }
  twice=$(sql_retried -N -e "SELECT Id, GROUP_CONCAT(T ORDER BY T) FROM ($union) u GROUP BY Id HAVING COUNT(*) > 1
    ORDER BY Id") || { echo "the ids held twice could not be read"; return; }
  [ -z "$twice" ] || printf '%s\n' "$twice"
}

# The line a log's next line will be.
next_line() { [ -f "$1" ] && echo $(($(wc -l <"$1") + 1)) || echo 1; }

start_backend() {
  "$build/src/brulon-backend" --config-dir "$demo" --log-dir "$demo" >>"$demo/backend-output.log" 2>&1 &
  backend=$!
}
start_second() {
  second_from=$(next_line "$second/BrulonBackEnd.log")
  "$build/src/brulon-backend" --config-dir "$second" --log-dir "$second" >>"$second/backend-output.log" 2>&1 &
  backend2=$!
}
# Waits (at most 30 s) until the second server started last runs: a
# background job of this script starts with Ctrl-C ignored, and a server
# that has not yet taken its stop signals over would lose the stop.
second_running() {
  for _ in $(seq 1 300); do
    tail -n +"$second_from" "$second/BrulonBackEnd.log" 2>/dev/null | grep -q "Info: Service Execute" && return 0
    kill -0 "$backend2" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}
# A clean stop (Ctrl-C), as an upgrade stops a server; 1 when it does not end.
stop_cleanly() {
  local pid=$1
  kill -INT "$pid" 2>/dev/null
  for _ in $(seq 1 300); do kill -0 "$pid" 2>/dev/null || { wait "$pid" 2>/dev/null; return 0; }; sleep 0.1; done
  return 1
}

# The refusals: one trigger per queue table of each company database refuses
# the first change of a row's Status to an end (9 or 12 and up) of each armed
# "table:kind" once. The counters live outside the company databases, in a
# MyISAM table that a rolled-back unit does not undo.
fault_table() {
  sql -e "CREATE DATABASE IF NOT EXISTS brulon_cycle_check;
    CREATE OR REPLACE TABLE brulon_cycle_check.fault (Queue VARCHAR(120) NOT NULL, Db VARCHAR(64) NOT NULL,
      Armed INT NOT NULL, Fired INT NOT NULL, PRIMARY KEY (Queue, Db)) ENGINE=MyISAM"
}
arm_refusals() {
  local queue table kind column tables=()
  for queue in "$@"; do
    table=${queue%%:*}
    kind=${queue#*:}
    for company in "${companies[@]}"; do
      sql -e "INSERT INTO brulon_cycle_check.fault VALUES ('$table:$kind', '$company', 1, 0)"
    done
    case " ${tables[*]} " in *" $table "*) ;; *) tables+=("$table") ;; esac
  done
  for table in "${tables[@]}"; do
    column=$(sql -N -e "SELECT COLUMN_NAME FROM information_schema.COLUMNS WHERE TABLE_SCHEMA = '${companies[0]}'
      AND TABLE_NAME = '$table' AND COLUMN_NAME IN ('Process_Type', 'Action', 'Type_Code')
      ORDER BY FIELD(COLUMN_NAME, 'Process_Type', 'Action', 'Type_Code') LIMIT 1")
    local kind_of="''"
    [ -n "$column" ] && kind_of="IFNULL(NEW.\`$column\`, '')"
    for company in "${companies[@]}"; do
      sql "$company" <<EOT
DROP TRIGGER IF EXISTS cycle_check_refuse_$table;
DELIMITER //
CREATE TRIGGER cycle_check_refuse_$table BEFORE UPDATE ON \`$table\` FOR EACH ROW
        IF NEW.Status <> OLD.Status AND (NEW.Status = 9 OR NEW.Status >= 12) THEN
          BEGIN
            DECLARE hit VARCHAR(120) DEFAULT NULL;
            SELECT Queue INTO hit FROM brulon_cycle_check.fault WHERE Db = '$company' AND Armed > 0
              AND (Queue = CONCAT('$table:', $kind_of) OR Queue = '$table:*') LIMIT 1;
            IF hit IS NOT NULL THEN
              UPDATE brulon_cycle_check.fault SET Armed = Armed - 1, Fired = Fired + 1
                WHERE Queue = hit AND Db = '$company';
              SIGNAL SQLSTATE 'HY000' SET MESSAGE_TEXT = 'cycle check: the end of the row is refused';
            END IF;
          END;
        END IF //
DELIMITER ;
EOT
    done
  done
}

# The lost connections: one trigger on each chosen write of each company
# database kills its own connection once, inside the statement, as a
# database server that restarts or a proxy that drops it does.
arm_lost_connections() {
  local write table op
  for write in "$@"; do
    table=${write%%:*}
    op=insert
    [ "$write" = "$table" ] || op=${write#*:}
    case "$op" in insert | update | delete) ;; *) echo "lost: $write: not insert, update or delete" >&2; return 1 ;; esac
    for company in "${companies[@]}"; do
      sql "$company" <<EOT || return 1
INSERT INTO brulon_cycle_check.fault VALUES ('lost:$table:$op', '$company', 1, 0);
DROP TRIGGER IF EXISTS cycle_check_lost_${table}_$op;
DELIMITER //
CREATE TRIGGER cycle_check_lost_${table}_$op BEFORE ${op^^} ON \`$table\` FOR EACH ROW
        IF (SELECT Armed FROM brulon_cycle_check.fault WHERE Queue = 'lost:$table:$op' AND Db = '$company') > 0 THEN
          UPDATE brulon_cycle_check.fault SET Armed = Armed - 1, Fired = Fired + 1
            WHERE Queue = 'lost:$table:$op' AND Db = '$company';
          KILL CONNECTION CONNECTION_ID();
        END IF //
DELIMITER ;
EOT
    done
  done
}

drop_refusals() {
  local trigger company
  for company in "${companies[@]}"; do
    for trigger in $(sql -N -e "SELECT TRIGGER_NAME FROM information_schema.TRIGGERS
      WHERE TRIGGER_SCHEMA = '$company' AND TRIGGER_NAME LIKE 'cycle\_check\_%'"); do
      sql "$company" -e "DROP TRIGGER IF EXISTS \`$trigger\`"
    done
  done
}

# One run: fresh demo databases and files, the doubles, the server (killed
# at each given second after its start and started again), `cycles` runs of
# both entities after its last start, a clean stop and the snapshot. With
# RESTARTS a second server runs beside it from the same second, and is
# stopped cleanly and started again at each of those seconds after its start.
# run NAME "QUEUE..." "SECONDS..." ["RESTARTS"]
run() {
  local name=$1 refuse=$2 kills=$3 restarts=${4:-} port started from from2=""
  rm -rf "$demo/files" "$demo"/*.log
  port=$(python3 "$root/scripts/pick-ports.py" 0)
  BRULON_API_PORT=$port "$root/scripts/demo-setup.sh" --reset >"$out/$name.setup.log" 2>&1 ||
    { echo "$name: demo set-up failed (see $out/$name.setup.log)"; return 1; }
  drop_refusals
  [ -n "$refuse" ] || [ ${#lost_writes[@]} -gt 0 ] && fault_table
  # shellcheck disable=SC2086
  [ -n "$refuse" ] && arm_refusals $refuse
  [ ${#lost_writes[@]} -gt 0 ] && { arm_lost_connections "${lost_writes[@]}" || return 1; }
  [ -z "$pac_timeout_ms" ] || printf '\n[HTTPWeb]\nTimeOut=%s\n' "$pac_timeout_ms" >>"$demo/server.ini"
  start_demo_doubles "$port" "${pac_fault_args[@]}" || return 1
  if [ -n "$temp_full_for" ]; then
    fill_temp || { stop_all; return 1; }
  fi
  if [ -n "$restarts" ]; then
    rm -rf "$second" && mkdir -p "$second"
    cp "$demo"/*.ini "$second/"
    # Both in the first tenth of one second, as their units start them after a reboot.
    sleep "$(python3 -c 'import time; print(1 - time.time() % 1)')"
    start_backend
    start_second
  else
    start_backend
  fi
  started=$SECONDS
  # Kills are timed in microseconds from the start (a moment may have decimals).
  local at at_us start_us=${EPOCHREALTIME/[.,]/}
  for at in $kills; do
    at_us=$(awk -v s="$at" 'BEGIN { printf "%d", s * 1000000 }')
    while [ $((${EPOCHREALTIME/[.,]/} - start_us)) -lt "$at_us" ]; do sleep 0.02; done
    kill -KILL "$backend" 2>/dev/null
    wait "$backend" 2>/dev/null
    start_backend
  done
  for at in $restarts; do
    while [ $((SECONDS - started)) -lt "$at" ]; do sleep 0.1; done
    local first_runs=0
    for _ in $(seq 1 400); do
      first_runs=$(running_on "$backend")
      [ "$first_runs" -gt 0 ] && break
      sleep 0.05
    done
    second_running || { echo "$name: the second server did not start"; stop_all; return 1; }
    stop_cleanly "$backend2" || { echo "$name: the second server did not stop"; stop_all; return 1; }
    echo "the second server restarted at $((SECONDS - started)) s, the first running $first_runs entities" \
      >>"$out/$name.restarts"
    start_second
  done
  if [ -n "$temp_full_for" ]; then
    while [ $((SECONDS - started)) -lt "$temp_full_for" ]; do sleep 0.1; done
    rm -f "$temp_fill"
    echo "TempDir has room again $((SECONDS - started)) s after the start" >"$out/$name.temp"
  fi
  from=$(next_line "$demo/BrulonBackEnd.log")
  [ -n "$restarts" ] && from2=$(next_line "$second/BrulonBackEnd.log")
  local ok=1
  for _ in $(seq 1 $(((cycles + least_seconds / 5) * 600))); do
    if [ "$(runs_ended "$from" "$from2")" -ge "$cycles" ] && [ $((SECONDS - started)) -ge "$least_seconds" ]; then
      ok=0
      break
    fi
    kill -0 "$backend" 2>/dev/null || break
    [ -z "$restarts" ] || kill -0 "$backend2" 2>/dev/null || break
    sleep 0.1
  done
  stop_cleanly "$backend"
  [ -z "$restarts" ] || { second_running; stop_cleanly "$backend2"; }
  stop_all
  [ "$ok" = 0 ] || { echo "$name: the servers did not end $cycles runs of both entities"; return 1; }
  if [ -n "$refuse" ] || [ ${#lost_writes[@]} -gt 0 ]; then
    sql -N -e "SELECT Queue FROM brulon_cycle_check.fault GROUP BY Queue HAVING SUM(Fired) = 0" \
      >"$out/$name.unrefused"
  fi
  drop_refusals
  python3 "$snapshot" "$out/$name.snapshot" --socket "$sock" --databases "$databases" --demo "$demo" \
    --standin-log "$demo/api-standin.log"
  unmount_temp
  ids_twice >"$out/$name.ids-twice"
  cp "$demo/BrulonBackEnd.log" "$out/$name.server.log" 2>/dev/null
  [ -z "$restarts" ] || cp "$second/BrulonBackEnd.log" "$out/$name.server2.log" 2>/dev/null
}

# compare NAME [CLEAN]: 0 when run NAME left what the clean run (or run
# CLEAN) left.
compare() {
  local name=$1 clean=${2:-clean}
  refused_privileges "$name" || return 1
  if python3 "$snapshot" --compare "$out/$clean.snapshot" "$out/$name.snapshot" >"$out/$name.diff"; then
    echo "$name: as the $clean run"
    return 0
  fi
  echo "$name: DIFFERS from the $clean run ($out/$name.diff):"
  head -n 40 "$out/$name.diff" | sed 's/^/  /'
  return 1
}

# The demo's user has the privileges docs/install.md names and no more: a
# statement they do not allow shows as a refusal in the log.
refused_privileges() {
  local name=$1 logs=("$out/$1.server.log")
  [ -f "$out/$1.server2.log" ] && logs+=("$out/$1.server2.log")
  if grep -h "denied to user\|Access denied for user" "${logs[@]}" | head -n 3 | grep .; then
    echo "$name: statements refused to the demo's user (above): the documented privileges do not suffice"
    return 1
  fi
}
# The run lines that docs/demo.md shows are the first cycles' of a fresh demo:
# the clean run's, each entity's in order (its databases named as the demo's).
# Between 02:00 and 02:59 the ytr add-on rests and its request file waits, so
# a clean run that touches that hour cannot show them.
documented_run_lines() {
  local entity shown logged hours
  hours=$(sed -n 's/^[0-9-]* : \([0-9][0-9]\):.*/\1/p' "$out/clean.server.log" | sort -u)
  if grep -qx 02 <<<"$hours"; then
    echo "docs/demo.md's run lines not checked: the clean run fell in the hour from 02:00, when the ytr add-on rests"
    return 0
  fi
  for entity in demo000001 demo000002; do
    shown=$(grep "^TProcessEntity $entity .*: run ended" "$root/docs/demo.md")
    logged=$(grep -o "TProcessEntity $entity .*: run ended.*" "$out/clean.server.log" | sed 's/(brulon_check_/(brulon_demo_/' |
      head -n "$(grep -c . <<<"$shown")")
    if [ "$shown" != "$logged" ]; then
      echo "docs/demo.md's run lines of $entity are not the clean run's:"
      diff <(echo "$shown") <(echo "$logged") | sed 's/^/  /'
      return 1
    fi
  done
}

rm -rf "$out" && mkdir -p "$out"
# CI's whole check takes about a quarter of an hour, most other modes less.
. "$root/scripts/clock-boundaries.sh"
wait_clear_of_clock_boundaries "$([ "$mode" = ci ] && echo 25 || echo 10)"
pac_fault_args=()
lost_writes=()
temp_full_for=""
pac_timeout_ms=""
least_seconds=0
failed=0
checked=0
run clean "" "" || exit 1
refused_privileges clean || failed=$((failed + 1))
# refuse_listed QUEUE...: one run with the end of each queue's first row refused.
refuse_listed() {
  local queues=("$@")
  [ ${#queues[@]} -gt 0 ] || mapfile -t queues < <(listed ci)
  checked=$((checked + 1))
  run refused "${queues[*]}" "" && compare refused || failed=$((failed + 1))
  if [ -s "$out/refused.unrefused" ]; then
    echo "queues whose end was never refused (their case proves nothing):"
    sed 's/^/  /' "$out/refused.unrefused"
    failed=$((failed + 1))
  fi
}
# two_servers [SECONDS...]: one run of two servers, the second restarted at
# each moment (default: 1 8).
two_servers() {
  local moments=("$@") instances
  [ ${#moments[@]} -gt 0 ] || moments=(1 8)
  checked=$((checked + 1))
  if run two-servers "" "" "${moments[*]}"; then
    sed 's/^/  /' "$out/two-servers.restarts"
    # Each start registered an instance and each clean stop marked it gone:
    # one row a start, then compared as the one row of one server.
    instances=$(sql -N -e "SELECT COUNT(*), SUM(Taken_Over) FROM $global.server_instances")
    if [ "$instances" != "$((2 + ${#moments[@]}))	$((2 + ${#moments[@]}))" ]; then
      echo "two-servers: server instances (rows, marked gone) $instances, not one a start"
      failed=$((failed + 1))
    fi
    awk '/^== / { section = $0 } section ~ /\.server_instances / && seen[$0]++ { next } { print }' \
      "$out/two-servers.snapshot" >"$out/two-servers.snapshot.once" &&
      mv "$out/two-servers.snapshot.once" "$out/two-servers.snapshot"
    compare two-servers || failed=$((failed + 1))
    # Ids alike in two places: only the copies a clean run makes as well.
    if [ "$(wc -l <"$out/two-servers.ids-twice")" != "$(wc -l <"$out/clean.ids-twice")" ]; then
      echo "two-servers: $(wc -l <"$out/two-servers.ids-twice") ids held twice, the clean run" \
        "$(wc -l <"$out/clean.ids-twice"); for example:"
      head -n 5 "$out/two-servers.ids-twice" | sed 's/^/  /'
      failed=$((failed + 1))
    fi
    # What two servers both wrote (a record id made alike) is refused as a
    # duplicate key; every stop was clean, so no start may reset a run (it
    # would be the live server's).
    for what in "Duplicate entry" "of a server that is gone"; do
      if grep -c "$what" "$out/two-servers.server.log" "$out/two-servers.server2.log" | grep -v ":0$"; then
        echo "two-servers: \"$what\" in the logs (counts above)"
        failed=$((failed + 1))
      fi
    done
  else
    failed=$((failed + 1))
  fi
}
# pac_faults [PATH=KIND...]: one run for each, the PAC double failing once
# there (brulon-pac-doubles --fault); the server must ask again and end as
# the clean run, the stamp made once. Default: the retention receipt's stamp
# (company B's PAC) refused before its work, and answered with an error page,
# cut short, with no SOAP or late after it; company B's cancellation answered
# with an error page, cut short or late after the PAC took it.
pac_faults() {
  local faults=("$@") fault name
  [ ${#faults[@]} -gt 0 ] ||
    faults=(/timbrado.asmx=500 /timbrado.asmx=500-after /timbrado.asmx=cut-after /timbrado.asmx=garbage-after
      /timbrado.asmx=late-after /cancelacion.asmx=500-after /cancelacion.asmx=cut-after /cancelacion.asmx=late-after)
  for fault in "${faults[@]}"; do
    name="pac-${fault//[=\/.]/_}"
    checked=$((checked + 1))
    # A cancellation the PAC's answer left open is sent again a minute
    # later: its run, and the clean run it is held to, last longer.
    local clean=clean
    case "${fault%%=*}" in
      *[Cc]ancel*)
        least_seconds=75
        clean=clean-long
        [ -f "$out/clean-long.snapshot" ] || run clean-long "" "" || { failed=$((failed + 1)); least_seconds=0; continue; }
        ;;
    esac
    pac_fault_args=(--fault "$fault")
    case "$fault" in *=late-after) pac_timeout_ms=2000 ;; esac
    if run "$name" "" ""; then
      # An answer read and found wanting, or none before the time-out.
      if ! grep -q -e "Error de Conexion" -e "Timeout was reached" "$out/$name.server.log"; then
        echo "$name: no answer of the PAC was found unread (the case proves nothing)"
        failed=$((failed + 1))
      fi
      compare "$name" "$clean" || failed=$((failed + 1))
    else
      failed=$((failed + 1))
    fi
    pac_fault_args=()
    least_seconds=0
    pac_timeout_ms=""
  done
}
# lost [WRITE...]: one run with the connection killed inside the first of
# each write.
lost_connections() {
  lost_writes=("$@")
  [ ${#lost_writes[@]} -gt 0 ] || mapfile -t lost_writes < <(sed 's/#.*//' "$lost_file" | awk 'NF && $2 !~ /^expected-failing/ { print $1 }')
  checked=$((checked + 1))
  if run lost "" ""; then
    compare lost || failed=$((failed + 1))
    if [ -s "$out/lost.unrefused" ]; then
      echo "writes that were never made, so never lost (their case proves nothing):"
      sed 's/^lost:/  /' "$out/lost.unrefused"
      failed=$((failed + 1))
    fi
  else
    failed=$((failed + 1))
  fi
  lost_writes=()
}
# temp_full [SECONDS]: one run with TempDir full until that second.
temp_full() {
  temp_full_for=${1:-12}
  mkdir -p "$out/mount-probe"
  if ! mount -t tmpfs -o size=1m cycle-check-probe "$out/mount-probe" 2>/dev/null; then
    echo "temp-full: skipped, a file system cannot be mounted here (needs root)"
    temp_full_for=""
    return 0
  fi
  umount "$out/mount-probe"
  checked=$((checked + 1))
  if run temp-full "" ""; then
    if ! grep -q "$(python3 -c 'import os; print(os.strerror(28))')" "$out/temp-full.server.log"; then
      echo "temp-full: no write failed for want of space (the case proves nothing)"
      failed=$((failed + 1))
    fi
    compare temp-full || failed=$((failed + 1))
  else
    failed=$((failed + 1))
  fi
  temp_full_for=""
}
case "$mode" in
  refuse) refuse_listed "$@" ;;
  pac) pac_faults "$@" ;;
  lost) lost_connections "$@" ;;
  temp-full) temp_full "$@" ;;
  ci)
    # What CI runs: the refusals of the CI queues, then the server killed at
    # each moment of BRULON_CYCLE_KILLS, then two servers, all against one
    # clean run, whose first cycles docs/demo.md shows.
    checked=$((checked + 1))
    documented_run_lines || failed=$((failed + 1))
    refuse_listed
    for at in ${BRULON_CYCLE_KILLS:-2 5}; do
      checked=$((checked + 1))
      run "killed-at-$at" "" "$at" && compare "killed-at-$at" || failed=$((failed + 1))
    done
    two_servers
    pac_faults /timbrado.asmx=500-after /cancelacion.asmx=late-after
    lost_connections $(sed 's/#.*//' "$lost_file" | awk '$2 == "ci" { print $1 }')
    temp_full
    ;;
  again)
    checked=1
    run again "" "" && compare again || failed=1
    ;;
  two-servers) two_servers "$@" ;;
  each | kill | all)
    queues=()
    moments=()
    if [ "$mode" = each ]; then queues=("$@"); [ ${#queues[@]} -gt 0 ] || mapfile -t queues < <(listed all); fi
    if [ "$mode" = kill ]; then moments=("$@"); [ ${#moments[@]} -gt 0 ] || moments=(1 2 3 5 8); fi
    if [ "$mode" = all ]; then mapfile -t queues < <(listed all); moments=(1 2 3 5 8); fi
    for queue in "${queues[@]}"; do
      name="refused-${queue//[:*\/]/_}"
      checked=$((checked + 1))
      run "$name" "$queue" "" && compare "$name" || failed=$((failed + 1))
      [ -s "$out/$name.unrefused" ] && echo "  (never refused: $queue)"
    done
    for at in "${moments[@]}"; do
      checked=$((checked + 1))
      run "killed-at-$at" "" "$at" && compare "killed-at-$at" || failed=$((failed + 1))
    done
    ;;
  *) echo "usage: scripts/cycle-check.sh refuse|ci|each|kill|pac|lost|temp-full|again|two-servers|all [...]" >&2; exit 2 ;;
esac
echo "runs checked: $checked; differing or failed: $failed"
[ "$failed" = 0 ]

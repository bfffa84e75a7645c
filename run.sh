#!/usr/bin/env bash
# The demo run: installs what is missing, builds, starts the private MariaDB
# server and the API server stand-in, creates the demo databases and runs
# brulon-backend in the foreground against them, showing its log, until
# Ctrl-C. The stand-in's own lines go to var/demo/api-standin.log, the PAC
# doubles' to var/demo/pac-doubles.log. BRULON_DEMO_DIR and BRULON_DEMO_DB
# run a demo of another folder and databases (scripts/demo-setup.sh), as the
# soak does beside the user's.
set -euo pipefail
usage() {
  cat <<'EOT'
usage: ./run.sh [--reset]
Builds what the demo needs, starts the private MariaDB server, the API server
stand-in and the PAC doubles, creates the demo databases (kept from one run to
the next) and runs brulon-backend against them, showing its log, until Ctrl-C.
  --reset   drop the demo databases and write var/demo's settings anew first
EOT
}
case "${1:-}" in
  -h | --help) usage; exit 0 ;;
  "" | --reset) [ $# -le 1 ] || { usage >&2; exit 2; } ;;
  *) echo "./run.sh: unknown argument: $1" >&2; usage >&2; exit 2 ;;
esac
cd "$(dirname "$0")"
root=$(pwd)
build="${BRULON_BUILD_DIR:-$root/build}"
demo="${BRULON_DEMO_DIR:-$root/var/demo}"
export BRULON_DEMO_DIR="$demo"

# The client library and tools read these; the demo names its server and
# user itself.
unset MYSQL_HOST MYSQL_TCP_PORT MYSQL_UNIX_PORT MYSQL_PWD
scripts/install-deps.sh
# What the demo runs: the server (with the schemas and the databases' DDL),
# the API server stand-in and the PAC doubles; ./test.sh builds the rest.
scripts/build.sh brulon-backend brulon-api-standin brulon-pac-doubles
scripts/db-start.sh
scripts/demo-setup.sh "$@"

setting() { sed -n "s/^$1=//p" "$demo/server.ini" | head -n 1 | tr -d '\r'; }
host=$(setting APIRestServer_uriFull)
port=${host##*:}

# Background jobs of a script ignore Ctrl-C: only the server sees it, stops
# cleanly, and then the trap ends the stand-in and the log view.
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
}
trap cleanup EXIT

# Starts a test double in the background with its output in a log file made
# empty first (by this shell, so the wait never reads an earlier run's lines)
# and waits until it says it listens: 0 then, 1 when it ended or never did.
start_double() {
  local log=$1
  shift
  : >"$log"
  "$@" >>"$log" 2>&1 &
  local pid=$!
  pids+=("$pid")
  for _ in $(seq 1 100); do
    grep -q "listening on" "$log" && return 0
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  grep -q "listening on" "$log"
}
standin() {
  BRULON_API_STANDIN_MASTER_PIN=$(setting APIRestServer_MasterPIN) start_double "$demo/api-standin.log" \
    "$build/tools/api_standin/brulon-api-standin" --port "$port" \
    --stamp-db-ini "$demo/db.ini" --stamp-xml "$root/db/demo/cfdi40-demo.xml" \
    --answer "/Services/ServiceCFDI/CfdiAddCfdi33=$root/db/demo/cfdi33_registration.json" \
    --answer "/Services/ServiceSATRetencionPago20/IniB64CreateFromDB=$root/db/demo/retention_ini.json"
}
if ! standin; then
  # The default port taken (another checkout's demo, say): another one
  # outside the ephemeral range, written into the demo's server.ini.
  if [ -z "${BRULON_API_PORT:-}" ] && grep -q "cannot listen on" "$demo/api-standin.log"; then
    taken=$port
    port=$(python3 "$root/scripts/pick-ports.py" 0)
    host="http://127.0.0.1:$port"
    sed -i "s|^APIRestServer_uriFull=.*|APIRestServer_uriFull=$host|" "$demo/server.ini"
    echo "Port $taken is taken; the API server stand-in starts on $port ($demo/server.ini changed)"
    standin || { cat "$demo/api-standin.log" >&2; exit 1; }
  else
    cat "$demo/api-standin.log" >&2
    exit 1
  fi
fi
echo "API server stand-in (a test double) on $host"

# The PAC and SAT doubles; they write var/demo/pac.ini (mode 0600) with the
# test endpoint of every PAC and the SAT status endpoint at them.
start_double "$demo/pac-doubles.log" "$build/tools/pac_doubles/brulon-pac-doubles" --pac-ini "$demo/pac.ini" ||
  { cat "$demo/pac-doubles.log" >&2; exit 1; }
echo "PAC and SAT doubles (test doubles) listed in $demo/pac-doubles.log"

log="$demo/BrulonBackEnd.log"
touch "$log"
tail -n 0 -F "$log" 2>/dev/null &
pids+=($!)
sleep 0.2
echo "brulon-backend running; log $log; Ctrl-C stops it"
status=0
"$build/src/brulon-backend" --config-dir "$demo" --log-dir "$demo" || status=$?
sleep 0.3  # the last log lines reach the view
exit "$status"

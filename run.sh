#!/usr/bin/env bash
# The demo run: installs what is missing, builds, starts the private MariaDB
# server and the API server stand-in, creates the demo databases and runs
# brulon-backend in the foreground against them, showing its log, until
# Ctrl-C. The stand-in's own lines go to var/demo/api-standin.log, the PAC
# doubles' to var/demo/pac-doubles.log.
set -euo pipefail
cd "$(dirname "$0")"
root=$(pwd)
build="${BRULON_BUILD_DIR:-$root/build}"
demo="$root/var/demo"

scripts/install-deps.sh
scripts/build.sh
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

BRULON_API_STANDIN_MASTER_PIN=$(setting APIRestServer_MasterPIN) \
  "$build/tools/api_standin/brulon-api-standin" --port "$port" \
  --stamp-db-ini "$demo/db.ini" --stamp-xml "$root/db/demo/cfdi40-demo.xml" \
  --answer "/Services/ServiceCFDI/CfdiAddCfdi33=$root/db/demo/cfdi33_registration.json" \
  --answer "/Services/ServiceSATRetencionPago20/IniB64CreateFromDB=$root/db/demo/retention_ini.json" \
  >"$demo/api-standin.log" 2>&1 &
pids+=($!)
for _ in $(seq 1 50); do
  grep -q "listening on" "$demo/api-standin.log" 2>/dev/null && break
  sleep 0.1
done
grep -q "listening on" "$demo/api-standin.log" || { cat "$demo/api-standin.log" >&2; exit 1; }
echo "API server stand-in (a test double) on $host"

# The PAC and SAT doubles; they write var/demo/pac.ini (mode 0600) with the
# test endpoint of every PAC and the SAT status endpoint at them.
"$build/tools/pac_doubles/brulon-pac-doubles" --pac-ini "$demo/pac.ini" >"$demo/pac-doubles.log" 2>&1 &
pids+=($!)
for _ in $(seq 1 50); do
  grep -q "listening on" "$demo/pac-doubles.log" 2>/dev/null && break
  sleep 0.1
done
grep -q "listening on" "$demo/pac-doubles.log" || { cat "$demo/pac-doubles.log" >&2; exit 1; }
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

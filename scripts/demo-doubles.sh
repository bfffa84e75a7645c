# Sourced by the checks that run the demo server (scripts/cycle-check.sh,
# scripts/idle-check.sh): the API stand-in and the PAC doubles it talks to.
# Expects $root, $build and $demo, and a `pids` array that collects the
# doubles' process ids; brings scripts/private-db.sh's `sock` and `sql`.
# shellcheck source=private-db.sh
. "$root/scripts/private-db.sh"

# require_demo_parts: exits 2 unless the server and its doubles are built
# and the private MariaDB server runs.
require_demo_parts() {
  local bin
  for bin in "$build/src/brulon-backend" "$build/tools/api_standin/brulon-api-standin" \
    "$build/tools/pac_doubles/brulon-pac-doubles"; do
    [ -x "$bin" ] || { echo "build first: $bin is missing" >&2; exit 2; }
  done
  [ -S "$sock" ] || { echo "start the database first: scripts/db-start.sh" >&2; exit 2; }
}

# start_double LOG COMMAND...: starts a double and waits until it listens.
start_double() {
  local log=$1
  shift
  : >"$log"
  "$@" >>"$log" 2>&1 &
  pids+=($!)
  for _ in $(seq 1 100); do
    grep -q "listening on" "$log" && return 0
    sleep 0.1
  done
  echo "a double did not start: $log" >&2
  return 1
}

# start_demo_doubles PORT [ARG...]: the API stand-in on PORT with the demo's
# master PIN and answers, and the PAC doubles of var/demo/pac.ini, given the
# ARGs (their --fault, say).
start_demo_doubles() {
  local pin port=$1
  shift
  pin=$(sed -n "s/^APIRestServer_MasterPIN=//p" "$demo/server.ini" | head -n 1 | tr -d '\r')
  BRULON_API_STANDIN_MASTER_PIN=$pin start_double "$demo/api-standin.log" \
    "$build/tools/api_standin/brulon-api-standin" --port "$port" \
    --stamp-db-ini "$demo/db.ini" --stamp-xml "$root/db/demo/cfdi40-demo.xml" \
    --answer "/Services/ServiceCFDI/CfdiAddCfdi33=$root/db/demo/cfdi33_registration.json" \
    --answer "/Services/ServiceSATRetencionPago20/IniB64CreateFromDB=$root/db/demo/retention_ini.json" || return 1
  start_double "$demo/pac-doubles.log" "$build/tools/pac_doubles/brulon-pac-doubles" --pac-ini "$demo/pac.ini" "$@"
}

#!/usr/bin/env bash
# Starts the private MariaDB server of this checkout: data under var/mariadb
# (BRULON_DB_DIR to place it elsewhere), a unix socket there and a loopback
# port: BRULON_DB_PORT when set, else a free one outside the ephemeral range,
# picked at start and recorded in var/mariadb/port (so two checkouts on one
# machine never collide); scripts/db-env.sh reads it back. A server that
# cannot bind its picked port (taken meanwhile) starts once more on another.
# The recorded port is kept while a brulon-backend running here reaches its
# database there (./run.sh's, say): when it is taken, the start fails and
# says so, rather than move the database away from that server.
# root logs in over the socket without a password; the server listens on
# 127.0.0.1 only. Its temporary files go to a folder of its own, var/mariadb/tmp
# (another server's clean-up of a shared one removes them under a statement). Idempotent: a running server is left as it is.
# Each company database has 207 tables: the table caches hold the demo's
# three databases and a few tests' scratch sets at once (an overflow closes
# and opens tables on every statement), and the open-files limit holds them.
# The performance schema keeps each statement's rows examined, which the
# idle-cycle check reads (scripts/idle-check.sh).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
var="${BRULON_DB_DIR:-$root/var/mariadb}"
sock="$var/mysqld.sock"
user="$(id -un)"
mkdir -p "$var" "$var/tmp"

if mariadb-admin --no-defaults -S "$sock" -uroot ping >/dev/null 2>&1; then
  echo "MariaDB already running on $sock"
  exit 0
fi

if [ ! -d "$var/data/mysql" ]; then
  mariadb-install-db --no-defaults --datadir="$var/data" --user="$user" \
    --auth-root-authentication-method=normal --skip-test-db >"$var/install.log" 2>&1 \
    || { cat "$var/install.log"; exit 1; }
fi

# A loopback port nobody listens on, outside the ephemeral range (where any
# outgoing connection could take it before the server binds): the one asked
# for, else the one this checkout used before while it is still free and
# outside it, else a new one.
pick_port() { python3 "$root/scripts/pick-ports.py" "${1:-0}"; }

# The brulon-backend processes whose db.ini (in their --config-dir, else
# beside the program) names port $1: they reach their database there.
servers_on_port() {
  local pid dir exe
  for pid in $(pgrep -x brulon-backend 2>/dev/null); do
    dir=$(tr '\0' '\n' <"/proc/$pid/cmdline" 2>/dev/null |
      sed -n -e 's/^--config-dir=//p' -e '/^--config-dir$/{n;p;}' | head -n 1)
    if [ -z "$dir" ]; then
      exe=$(readlink "/proc/$pid/exe" 2>/dev/null) || continue
      dir=$(dirname "$exe")
    fi
    case "$dir" in /*) ;; *) dir="$(readlink "/proc/$pid/cwd" 2>/dev/null)/$dir" ;; esac
    if grep -qiE "^[[:space:]]*Port[[:space:]]*=[[:space:]]*$1[[:space:]]*$" "$dir/db.ini" 2>/dev/null; then echo "$pid"; fi
  done
  return 0
}
# Moving to another port than $1 strands the servers that use it: refused.
keep_port_of_servers() {
  local users
  users=$(servers_on_port "$1" | tr '\n' ' ')
  [ -z "$users" ] && return 0
  echo "MariaDB cannot start: port $1, where this checkout's database ran, is taken now, and brulon-backend" \
    "(pid ${users% }) reaches its database there; free port $1 (or stop that server) and start again" >&2
  exit 1
}

if [ -n "${BRULON_DB_PORT:-}" ]; then
  port="$BRULON_DB_PORT"
else
  recorded=$(cat "$var/port" 2>/dev/null || true)
  port=$(pick_port "$recorded")
  if [ -n "$recorded" ] && [ "$port" != "$recorded" ]; then keep_port_of_servers "$recorded"; fi
fi

# Answers 0 once the server answers; 1 when it ended or did not start in
# time, 2 when it ended because its port was taken meanwhile.
start_server() {
  echo "$port" >"$var/port"
  local from
  from=$(stat -c %s "$var/error.log" 2>/dev/null || echo 0)
  mariadbd --no-defaults --datadir="$var/data" --socket="$sock" --port="$port" \
    --bind-address=127.0.0.1 --user="$user" --character-set-server=utf8mb4 \
    --collation-server=utf8mb4_unicode_ci --skip-name-resolve \
    --innodb-flush-log-at-trx-commit=2 --innodb-doublewrite=0 \
    --max-connections=500 --max-allowed-packet=1G \
    --table-open-cache=4000 --table-definition-cache=3000 --open-files-limit=16384 \
    --performance-schema=ON --performance-schema-max-digest-length=4096 --max-digest-length=4096 \
    --pid-file="$var/mysqld.pid" --log-error="$var/error.log" --tmpdir="$var/tmp" >/dev/null 2>&1 &
  local pid=$!
  for _ in $(seq 1 120); do
    if mariadb-admin --no-defaults -S "$sock" -uroot ping >/dev/null 2>&1; then return 0; fi
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.5
  done
  kill -0 "$pid" 2>/dev/null && return 1
  tail -c +"$((from + 1))" "$var/error.log" 2>/dev/null | grep -q "Address already in use" && return 2
  return 1
}

started=0
start_server || started=$?
if [ "$started" = 2 ] && [ -z "${BRULON_DB_PORT:-}" ]; then
  taken=$port
  keep_port_of_servers "$taken"
  port=$(pick_port 0)
  echo "MariaDB could not bind port $taken (taken since it was picked); starting again on port $port"
  started=0
  start_server || started=$?
fi
if [ "$started" = 0 ]; then
  echo "MariaDB running: socket $sock, port $port"
  exit 0
fi
echo "MariaDB did not start; see $var/error.log" >&2
tail -20 "$var/error.log" >&2 || true
exit 1

#!/usr/bin/env bash
# Starts the private MariaDB server of this checkout: data under var/mariadb,
# a unix socket there and a loopback port: BRULON_DB_PORT when set, else a
# free one picked at start and recorded in var/mariadb/port (so two checkouts
# on one machine never collide); scripts/db-env.sh reads it back.
# root logs in over the socket without a password; the server listens on
# 127.0.0.1 only. Idempotent: a running server is left as it is.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
var="$root/var/mariadb"
sock="$var/mysqld.sock"
user="$(id -un)"
mkdir -p "$var"

if mariadb-admin --no-defaults -S "$sock" -uroot ping >/dev/null 2>&1; then
  echo "MariaDB already running on $sock"
  exit 0
fi

if [ ! -d "$var/data/mysql" ]; then
  mariadb-install-db --no-defaults --datadir="$var/data" --user="$user" \
    --auth-root-authentication-method=normal --skip-test-db >"$var/install.log" 2>&1 \
    || { cat "$var/install.log"; exit 1; }
fi

# A loopback port nobody listens on: the one asked for, else the one this
# checkout used before while it is still free, else one the kernel hands out.
free_port() {
  python3 - "$@" <<'PY'
import socket, sys
def free(p):
    s = socket.socket()
    try:
        s.bind(("127.0.0.1", p)); return True
    except OSError:
        return False
    finally:
        s.close()
for arg in sys.argv[1:]:
    if arg.isdigit() and free(int(arg)):
        print(arg); sys.exit(0)
s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1]); s.close()
PY
}
if [ -n "${BRULON_DB_PORT:-}" ]; then
  port="$BRULON_DB_PORT"
else
  port=$(free_port "$(cat "$var/port" 2>/dev/null || true)")
fi
echo "$port" >"$var/port"

mariadbd --no-defaults --datadir="$var/data" --socket="$sock" --port="$port" \
  --bind-address=127.0.0.1 --user="$user" --character-set-server=utf8mb4 \
  --collation-server=utf8mb4_unicode_ci --skip-name-resolve \
  --innodb-flush-log-at-trx-commit=2 --innodb-doublewrite=0 \
  --max-connections=500 --max-allowed-packet=1G \
  --pid-file="$var/mysqld.pid" --log-error="$var/error.log" >/dev/null 2>&1 &

for _ in $(seq 1 60); do
  if mariadb-admin --no-defaults -S "$sock" -uroot ping >/dev/null 2>&1; then
    echo "MariaDB running: socket $sock, port $port"
    exit 0
  fi
  sleep 0.5
done
echo "MariaDB did not start; see $var/error.log" >&2
tail -20 "$var/error.log" >&2 || true
exit 1

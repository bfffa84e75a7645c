#!/usr/bin/env bash
# Starts the private MariaDB server of this checkout: data under var/mariadb,
# a unix socket there and a loopback port (BRULON_DB_PORT, default 33061).
# root logs in over the socket without a password; the server listens on
# 127.0.0.1 only. Idempotent: a running server is left as it is.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
var="$root/var/mariadb"
port="${BRULON_DB_PORT:-33061}"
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

mariadbd --no-defaults --datadir="$var/data" --socket="$sock" --port="$port" \
  --bind-address=127.0.0.1 --user="$user" --character-set-server=utf8mb4 \
  --collation-server=utf8mb4_unicode_ci --skip-name-resolve \
  --innodb-flush-log-at-trx-commit=2 --innodb-doublewrite=0 \
  --max-connections=500 \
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

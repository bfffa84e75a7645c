#!/usr/bin/env bash
# Prints how to reach the private MariaDB server, as shell exports that the
# tests read:  eval "$(scripts/db-env.sh)"
root=$(cd "$(dirname "$0")/.." && pwd)
# The port the running server was started on (scripts/db-start.sh records it).
port="${BRULON_DB_PORT:-$(cat "$root/var/mariadb/port" 2>/dev/null || echo 33061)}"
cat <<EOT
export BRULON_TEST_DB_SOCKET="$root/var/mariadb/mysqld.sock"
export BRULON_TEST_DB_HOST=127.0.0.1
export BRULON_TEST_DB_PORT="$port"
export BRULON_TEST_DB_USER=root
# connect by hand: mariadb --no-defaults -S "$root/var/mariadb/mysqld.sock" -uroot
EOT

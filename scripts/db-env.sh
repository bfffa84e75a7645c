#!/usr/bin/env bash
# Prints how to reach the private MariaDB server, as shell exports that the
# tests read:  eval "$(scripts/db-env.sh)"
root=$(cd "$(dirname "$0")/.." && pwd)
cat <<EOT
export BRULON_TEST_DB_SOCKET="$root/var/mariadb/mysqld.sock"
export BRULON_TEST_DB_HOST=127.0.0.1
export BRULON_TEST_DB_PORT="${BRULON_DB_PORT:-33061}"
export BRULON_TEST_DB_USER=root
# connect by hand: mariadb --no-defaults -S "$root/var/mariadb/mysqld.sock" -uroot
EOT

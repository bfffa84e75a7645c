#!/usr/bin/env bash
# Stops the private MariaDB server of this checkout, if it runs.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
sock="${BRULON_DB_DIR:-$root/var/mariadb}/mysqld.sock"
if mariadb-admin --no-defaults -S "$sock" -uroot ping >/dev/null 2>&1; then
  mariadb-admin --no-defaults -S "$sock" -uroot shutdown
  echo "MariaDB stopped"
else
  echo "MariaDB is not running"
fi

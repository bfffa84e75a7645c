# Sourced by the scripts and tests that use the private MariaDB server of
# scripts/db-start.sh: its socket (`sock`), `sql` as its root, and the exit
# of a test that finds it not running. Expects $root.
sock="${BRULON_DB_DIR:-$root/var/mariadb}/mysqld.sock"
sql() { mariadb --no-defaults -S "$sock" -uroot "$@"; }
# skip_without_private_db: ends a test that finds the server not running as
# skipped (77), or as failed where BRULON_REQUIRE_DB says it must run.
skip_without_private_db() {
  sql -e "SELECT 1" >/dev/null 2>&1 && return 0
  echo "the private MariaDB server does not run (scripts/db-start.sh)"
  [ -n "${BRULON_REQUIRE_DB:-}" ] && exit 1
  exit 77
}

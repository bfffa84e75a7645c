#!/usr/bin/env bash
# Installs what is missing, builds, starts the private MariaDB server and
# runs every test.
set -euo pipefail
case "${1:-}" in
  -h | --help)
    cat <<'EOT'
usage: ./test.sh [CTEST-OPTION...]
Builds everything (no compiler warning allowed), starts the private MariaDB
server and runs the tests; the options go to ctest, -R cycle_check say, to run
only the tests whose names match. The tests keep to folders, databases and
ports of their own: the demo of ./run.sh is left as it is.
EOT
    exit 0
    ;;
esac
cd "$(dirname "$0")"
build="${BRULON_BUILD_DIR:-$PWD/build}"
# The client library and tools read these; the tests name their servers
# and users themselves.
unset MYSQL_HOST MYSQL_TCP_PORT MYSQL_UNIX_PORT MYSQL_PWD
scripts/install-deps.sh
# Everything: the server, the tests and the benchmarks. With GCC 12 (Debian
# 12's, the compiler the project builds with) the build keeps no warning: one
# that shows fails here, as in CI.
output=$(mktemp)
trap 'rm -f "$output"' EXIT
scripts/build.sh 2>&1 | tee "$output"
if [ "$("${CXX:-c++}" -dumpversion 2>/dev/null | cut -d. -f1)" = 12 ] && grep -q "warning:" "$output"; then
  echo "The build printed $(grep -c "warning:" "$output") compiler warnings (above); it must print none" >&2
  exit 1
fi
scripts/db-start.sh
eval "$(scripts/db-env.sh)"
export BRULON_REQUIRE_DB=1   # database tests fail instead of skipping
db_var="${BRULON_DB_DIR:-$PWD/var/mariadb}"
db_up() { mariadb-admin --no-defaults -S "$db_var/mysqld.sock" -uroot ping >/dev/null 2>&1; }
db_log_from=$(stat -c %s "$db_var/error.log" 2>/dev/null || echo 0)
status=0
ctest --test-dir "$build" --output-on-failure -j "$(nproc)" "$@" || status=$?
# A database server that ended under the tests fails most of them at once:
# what it logged of its end (a crash's signal and query) says why, and the
# tests it failed run once more on a server started again. A test that
# brings the server down again fails there as well.
if [ "$status" != 0 ] && ! db_up; then
  logged=$(tail -c +"$((db_log_from + 1))" "$db_var/error.log" 2>/dev/null | grep -v "^\s*$" | tail -n 80 || true)
  echo "The database server ended during the tests; what it logged meanwhile:" >&2
  echo "$logged" >&2
  grep -q "got signal" <<<"$logged" || echo "(no crash in its log: it was killed from outside, the out-of-memory killer say)" >&2
  echo "Starting it again and running the failed tests once more" >&2
  scripts/db-start.sh && eval "$(scripts/db-env.sh)"
  status=0
  ctest --test-dir "$build" --output-on-failure -j "$(nproc)" --rerun-failed || status=$?
fi
exit "$status"

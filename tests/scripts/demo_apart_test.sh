#!/usr/bin/env bash
# Two demos on one private MariaDB server keep apart, as ./run.sh's and the
# whole-cycle check's do: a second demo set up with --reset in a folder and
# under a database prefix of its own leaves the first one's settings, files,
# databases and user (with its password) as they were. Runs in a scratch
# folder (the first argument) with prefixes of its own, dropped at the end.
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
work="${1:?scratch folder}"
# shellcheck source=../../scripts/private-db.sh
. "$root/scripts/private-db.sh"
skip_without_private_db
rm -rf "$work" && mkdir -p "$work"
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
mine=brulon_apart_mine
other=brulon_apart_other
drop() {
  local prefix database
  for prefix in "$mine" "$other"; do
    for database in global company_a company_b; do sql -e "DROP DATABASE IF EXISTS ${prefix}_$database"; done
    sql -e "DROP USER IF EXISTS '$prefix'@'127.0.0.1'"
  done
}
trap drop EXIT
setup() {  # folder prefix [--reset]
  BRULON_DEMO_DIR="$1" BRULON_DEMO_DB="$2" BRULON_API_PORT=1 "$root/scripts/demo-setup.sh" ${3:+"$3"} \
    >"$1.setup.log" 2>&1 || { fail "set-up of $2 failed:"; cat "$1.setup.log"; }
}

setup "$work/mine" "$mine"
echo "ExecuteProcess_TProcessSalesOrders=false" >>"$work/mine/server.ini"
echo "kept" >"$work/mine/files/entities/mine.txt"
sql -e "UPDATE ${mine}_company_a.database_config SET Config_File = CONCAT(Config_File, '; mine')"
before=$(md5sum "$work/mine/server.ini" "$work/mine/db.ini")

setup "$work/other" "$other" --reset

[ "$(md5sum "$work/mine/server.ini" "$work/mine/db.ini")" = "$before" ] || fail "the first demo's settings changed"
[ -f "$work/mine/files/entities/mine.txt" ] || fail "the first demo's file is gone"
[ "$(sql -N -e "SELECT COUNT(*) FROM ${mine}_company_a.database_config WHERE Config_File LIKE '%; mine'")" = 1 ] ||
  fail "the first demo's company database was made anew"
grep -q "^Database=${other}_global" "$work/other/db.ini" || fail "the second demo's db.ini names another database"
# Each user logs in with the password of its own db.ini and sees its own
# company databases only, as the global database names them.
for prefix in "$mine" "$other"; do
  folder="$work/${prefix#brulon_apart_}"
  password=$(sed -n 's/^Password=//p' "$folder/db.ini")
  port=$(sed -n 's/^Port=//p' "$folder/db.ini")
  seen=$(MYSQL_PWD="$password" mariadb --no-defaults -h127.0.0.1 -P"$port" -u"$prefix" -N \
    -e "SELECT GROUP_CONCAT(Database_Connection ORDER BY Id) FROM ${prefix}_global.entities" 2>&1)
  [ "$seen" = "${prefix}_company_a,${prefix}_company_b" ] || fail "$prefix: $seen"
  MYSQL_PWD="$password" mariadb --no-defaults -h127.0.0.1 -P"$port" -u"$prefix" -e "SELECT 1 FROM
    $([ "$prefix" = "$mine" ] && echo "$other" || echo "$mine")_global.entities" >/dev/null 2>&1 &&
    fail "$prefix reaches the other demo's database"
done
[ "$failures" = 0 ] && echo "two demos kept apart"
[ "$failures" = 0 ]

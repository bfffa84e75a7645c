#!/usr/bin/env bash
# Follows docs/install.md as an admin would: runs the shell blocks of the page
# in their order, with its places in a scratch folder (the first argument,
# default var/install-doc) and its databases and user on the checkout's
# private MariaDB server (scripts/db-start.sh), against the API server
# stand-in; then checks that the server it started ran the company with the
# documented privileges alone, and that the unit it installed is one systemd
# takes. The commands that change the machine's accounts and services
# (adduser, chown, chgrp, systemctl, journalctl) and the build's (which
# ./test.sh runs before the tests) are shown, not run. What it made in the
# database is dropped at the end.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="${BRULON_BUILD_DIR:-$root/build}"
work="${1:-$root/var/install-doc}"
doc="$root/docs/install.md"
# shellcheck source=private-db.sh
. "$root/scripts/private-db.sh"
skip_without_private_db
standin="$build/tools/api_standin/brulon-api-standin"
[ -x "$standin" ] || { echo "build first: $standin is missing"; exit 2; }
rm -rf "$work" && mkdir -p "$work"
work=$(cd "$work" && pwd)
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# The page's places, in the scratch folder; databases of names of their own.
global_db=brulon_doc_global
company_db=brulon_doc_company1
pin=$(head -c 18 /dev/urandom | base64 | tr '+/' 'xy')
declare -A place=(
  [BRULON_PREFIX]="$work/opt" [BRULON_CONFIG]="$work/etc" [BRULON_FILES]="$work/var" [BRULON_LOG]="$work/log"
  [BRULON_UNITS]="$work/units" [BRULON_DB_SOCKET]="$sock" [BRULON_GLOBAL_DB]="$global_db"
  [BRULON_COMPANY_DB]="$company_db" [BRULON_MASTER_PIN]="$pin")
cleanup() {
  [ -n "${standin_pid:-}" ] && kill "$standin_pid" 2>/dev/null && wait "$standin_pid" 2>/dev/null
  sql -e "DROP DATABASE IF EXISTS $global_db; DROP DATABASE IF EXISTS $company_db; DROP USER IF EXISTS 'brulon'@'localhost'"
}
trap cleanup EXIT
cleanup
mkdir -p "${place[BRULON_UNITS]}"  # a folder of the system's
sql -N -e "SELECT 1 FROM mysql.user WHERE User = 'brulon' AND Host = 'localhost'" | grep -q 1 &&
  { echo "a user 'brulon'@'localhost' is there already: not touched"; exit 1; }

# The ERP's API server: the stand-in, with the master PIN of the page's settings.
BRULON_API_STANDIN_MASTER_PIN=$pin "$standin" --port 0 >"$work/standin.log" 2>&1 &
standin_pid=$!
for _ in $(seq 1 100); do grep -q "listening on" "$work/standin.log" && break; sleep 0.1; done
api=$(grep -o "http://127.0.0.1:[0-9]*" "$work/standin.log" | head -n 1)
[ -n "$api" ] || { cat "$work/standin.log"; exit 1; }
place[BRULON_API]=$api

# The page's shell blocks as one script: the places set above, the build
# folder where the build put it, the skipped commands shown, the run by hand
# in the background until its first run of the company.
{
  cat <<'EOT'
set -euo pipefail
sudo() { if [ "${1:-}" = "-u" ]; then shift 2; fi; "$@"; }
skipped() { echo "not run here: $*"; }
EOT
  echo "mariadb() { command mariadb --no-defaults -S '$sock' -uroot \"\$@\"; }"
  echo "work='$work'"
  cat <<'EOT'
run_server() {
  "$@" >"$work/server.out" 2>&1 &
  local pid=$! ran=1
  for _ in $(seq 1 600); do
    grep -q "TProcessEntity co00000001 (.*): run ended" "$BRULON_LOG/BrulonBackEnd.log" 2>/dev/null && { ran=0; break; }
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.2
  done
  kill -INT "$pid" 2>/dev/null
  wait "$pid" || { echo "the server ended with $?"; return 1; }
  return "$ran"
}
EOT
  awk '/^```sh$/ { on = 1; next } /^```$/ { on = 0 } on' "$doc" | while IFS= read -r line; do
    if [[ "$line" =~ ^(BRULON_[A-Z_]+)= ]] && [ -n "${place[${BASH_REMATCH[1]}]:-}" ]; then
      printf '%s=%q\n' "${BASH_REMATCH[1]}" "${place[${BASH_REMATCH[1]}]}"
    elif [[ "$line" =~ ^sudo\ (adduser|chown|chgrp|systemctl|journalctl)\  ]]; then
      printf 'skipped %q\n' "$line"
    elif [[ "$line" =~ ^scripts/(install-deps|build)\.sh ]]; then
      # ./test.sh runs these before the tests; a second build in the build
      # folder while the tests run could only get in its way.
      printf 'skipped %q\n' "$line (run by ./test.sh before the tests)"
    elif [[ "$line" =~ ^sudo\ -u\ brulon\ (.*brulon-backend\"\ --config-dir.*)$ ]]; then
      echo "run_server ${BASH_REMATCH[1]}"
    else
      echo "${line//build\//$build/}"
    fi
  done
} >"$work/doc.sh"
(cd "$root" && bash "$work/doc.sh") >"$work/doc.out" 2>&1 || { fail "the page's commands failed:"; tail -n 30 "$work/doc.out"; }

# What the run by hand logged: the company's run as the page shows it, and no
# statement refused to the user of the page's privileges.
log="$work/log/BrulonBackEnd.log"
line=$(grep -o "TProcessEntity co00000001 .*: run ended.*" "$log" 2>/dev/null | head -n 1)
[[ "$line" =~ ^TProcessEntity\ co00000001\ \($company_db\):\ run\ ended,\ [0-9]+\ processes\ run,\ 0\ rows\ ended\ 70,\ 0\ ended\ 9,\ 0\ waiting$ ]] ||
  fail "the company's run line is not the page's: ${line:-none}"
grep -h "denied to user\|Access denied for user" "$log" 2>/dev/null | head -n 3 | grep . &&
  fail "statements refused to the page's database user (above)"
grep -q "Error" "$log" 2>/dev/null && { grep "Error" "$log" | head -n 5; fail "the run logged errors (above)"; }
unit="$work/units/BrulonBackEnd.service"
if [ ! -f "$unit" ]; then
  fail "no unit installed"
elif command -v systemd-analyze >/dev/null; then
  said=$(systemd-analyze verify "$unit" 2>&1) || fail "systemd-analyze verify: $said"
  [[ "$said" == *"$unit"* ]] && fail "systemd-analyze verify: $said"
fi
grep "^not run here:" "$work/doc.out"
[ "$failures" = 0 ] && echo "docs/install.md followed: the company ran with the documented privileges"
[ "$failures" = 0 ]

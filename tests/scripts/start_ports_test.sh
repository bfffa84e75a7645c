#!/usr/bin/env bash
# The start scripts never hand a server a port that another socket holds:
# with the port they kept from an earlier start held by a listener, the
# private MariaDB of db-start.sh and the first Galera node come up on other
# ports, outside the ephemeral range, and record them. Runs in a scratch
# folder (the first argument), so it leaves the checkout's servers alone.
set -uo pipefail
# The scratch servers pick their own ports: a port the user fixed for the
# checkout's server (which holds it) must not reach them.
unset BRULON_DB_PORT
root=$(cd "$(dirname "$0")/../.." && pwd)
work="${1:?scratch folder}"
rm -rf "$work" && mkdir -p "$work"
work=$(cd "$work" && pwd)
read -r low high </proc/sys/net/ipv4/ip_local_port_range
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
outside() { [ "$1" -ge 1024 ] && { [ "$1" -lt "$low" ] || [ "$1" -gt "$high" ]; }; }

# A listener on a port outside the range, alive for the whole test.
held=$(python3 "$root/scripts/pick-ports.py" 0)
python3 -c "
import socket, sys, time
s = socket.socket(); s.bind(('127.0.0.1', $held)); s.listen()
print('ready', flush=True); time.sleep(600)" >"$work/holder.out" &
holder=$!
stop_all() {
  BRULON_DB_DIR="$work/db" "$root/scripts/db-stop.sh" >/dev/null 2>&1
  BRULON_GALERA_DIR="$work/galera" "$root/scripts/galera-stop.sh" --clean >/dev/null 2>&1
  kill "$holder" ${holder2:-} ${server:-} 2>/dev/null
}
trap stop_all EXIT
for _ in $(seq 1 50); do grep -q ready "$work/holder.out" && break; sleep 0.1; done
echo "port $held held by another socket"

# The private MariaDB: the port it used before is the held one.
mkdir -p "$work/db" && echo "$held" >"$work/db/port"
if BRULON_DB_DIR="$work/db" "$root/scripts/db-start.sh" >"$work/db-start.log" 2>&1; then
  port=$(cat "$work/db/port")
  served=$(mariadb --no-defaults -S "$work/db/mysqld.sock" -uroot -N -B -e "SELECT @@port")
  echo "db-start.sh: recorded port $port, server on $served"
  [ "$port" != "$held" ] || fail "db-start.sh recorded the held port $held"
  [ "$served" = "$port" ] || fail "db-start.sh recorded $port, the server listens on $served"
  outside "$port" || fail "db-start.sh picked $port inside the ephemeral range $low-$high"
  # Noticed before the start, not by a failed bind.
  ! grep -q "could not bind" "$work/db-start.log" || fail "db-start.sh started the server on the held port"
else
  fail "db-start.sh did not start: $(cat "$work/db-start.log")"
fi

# A restart whose recorded port is taken while a brulon-backend reaches its
# database there fails and says so, keeping the port; once that server is
# gone, it starts on another port.
if [ -s "$work/db/port" ]; then
  recorded=$(cat "$work/db/port")
  BRULON_DB_DIR="$work/db" "$root/scripts/db-stop.sh" >/dev/null 2>&1
  python3 -c "
import socket, time
s = socket.socket(); s.bind(('127.0.0.1', $recorded)); s.listen()
print('ready', flush=True); time.sleep(600)" >"$work/holder2.out" &
holder2=$!
  mkdir -p "$work/server"
  printf '[DatabaseConnection]\nServer=127.0.0.1\nPort=%s\n' "$recorded" >"$work/server/db.ini"
  printf '#!/bin/bash\nwhile sleep 1; do :; done\n' >"$work/server/brulon-backend"
  chmod +x "$work/server/brulon-backend"
  "$work/server/brulon-backend" --config-dir "$work/server" &
  server=$!
  for _ in $(seq 1 50); do grep -q ready "$work/holder2.out" && break; sleep 0.1; done
  if BRULON_DB_DIR="$work/db" "$root/scripts/db-start.sh" >"$work/db-restart.log" 2>&1; then
    fail "db-start.sh moved the database from port $recorded, which a running brulon-backend uses"
  else
    grep -q "pid $server" "$work/db-restart.log" || fail "db-start.sh did not name the server: $(cat "$work/db-restart.log")"
  fi
  [ "$(cat "$work/db/port")" = "$recorded" ] || fail "db-start.sh changed the recorded port $recorded"
  kill "$server" 2>/dev/null
  wait "$server" 2>/dev/null
  server=""  # reaped: its pid may be another process's by the clean-up
  if BRULON_DB_DIR="$work/db" "$root/scripts/db-start.sh" >"$work/db-restart.log" 2>&1; then
    [ "$(cat "$work/db/port")" != "$recorded" ] || fail "db-start.sh recorded the taken port $recorded"
  else
    fail "db-start.sh did not start once the server was gone: $(cat "$work/db-restart.log")"
  fi
  kill "$holder2" 2>/dev/null
  wait "$holder2" 2>/dev/null
  holder2=""
  echo "db-start.sh: a restart whose recorded port $recorded is taken, with a server using it, checked"
fi

# A Galera node whose kept SQL port is the held one (where galera-4 is here).
mkdir -p "$work/galera"
ports=($(python3 "$root/scripts/pick-ports.py" --avoid "$held" 0 0 0 0 0 0 0 0 0 0 0))
{
  echo "sql_1=$held group_1=${ports[0]} ist_1=${ports[1]} sst_1=${ports[2]}"
  echo "sql_2=${ports[3]} group_2=${ports[4]} ist_2=${ports[5]} sst_2=${ports[6]}"
  echo "sql_3=${ports[7]} group_3=${ports[8]} ist_3=${ports[9]} sst_3=${ports[10]}"
} >"$work/galera/ports"
BRULON_GALERA_DIR="$work/galera" "$root/scripts/galera-start.sh" 1 >"$work/galera-start.log" 2>&1
code=$?
if [ "$code" = 3 ]; then
  echo "Galera cannot run here: $(cat "$work/galera-start.log")"
elif [ "$code" != 0 ]; then
  fail "galera-start.sh 1 failed: $(cat "$work/galera-start.log")"
else
  served=$(mariadb --no-defaults -S "$work/galera/n1/mysqld.sock" -uroot -N -B -e "SELECT @@port")
  kept=$(tr ' ' '\n' <"$work/galera/ports" | sed -n 's/^sql_1=//p')
  echo "galera-start.sh: node 1 on $served, recorded $kept"
  grep "node 1: ports" "$work/galera-start.log" || fail "galera-start.sh logged no new ports for node 1"
  ! grep -q "could not bind" "$work/galera-start.log" || fail "galera-start.sh started node 1 on the held port"
  [ "$served" != "$held" ] || fail "Galera node 1 listens on the held port $held"
  [ "$served" = "$kept" ] || fail "Galera node 1 listens on $served, the ports file says $kept"
  outside "$served" || fail "Galera node 1 on $served, inside the ephemeral range $low-$high"
  # The other nodes keep theirs.
  grep -q "^sql_2=${ports[3]} group_2=${ports[4]} " "$work/galera/ports" || fail "node 2's ports changed"
fi

# Servers stopped before their folders go, or their pid files go with them.
stop_all
trap - EXIT
[ "$failures" = 0 ] && echo "start scripts: the held port was not used" && rm -rf "$work/db" "$work/galera"
exit $(( failures > 0 ))

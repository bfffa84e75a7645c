#!/usr/bin/env bash
# Starts a three-node MariaDB Galera cluster on loopback, for the tests and
# for trying several servers by hand:
#   scripts/galera-start.sh          all three nodes (the first bootstraps
#                                    when none runs)
#   scripts/galera-start.sh 2        node 2 alone, joining the running ones
# Data under var/galera/n1..n3 (BRULON_GALERA_DIR to place it elsewhere),
# each node with its socket var/galera/nK/mysqld.sock and four loopback
# ports picked free outside the ephemeral range at the first start and kept
# in var/galera/ports: SQL, group communication, incremental (IST) and full
# (SST, rsync) state transfer. A node whose kept port is taken gets new ones;
# one that fails to bind at start gets new ones and starts once more.
# root logs in over a node's socket without a password.
# Exit code 3: Galera cannot run here (galera-4 or rsync missing).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir="${BRULON_GALERA_DIR:-$root/var/galera}"
provider="${BRULON_GALERA_PROVIDER:-/usr/lib/galera/libgalera_smm.so}"
user="$(id -un)"
mkdir -p "$dir"
dir=$(cd "$dir" && pwd)

for need in mariadbd mariadb-install-db rsync; do
  command -v "$need" >/dev/null 2>&1 || { echo "Galera cannot start: $need is not installed" >&2; exit 3; }
done
[ -f "$provider" ] || { echo "Galera cannot start: $provider is missing (package galera-4)" >&2; exit 3; }

sock() { echo "$dir/n$1/mysqld.sock"; }
alive() { mariadb-admin --no-defaults -S "$(sock "$1")" -uroot ping >/dev/null 2>&1; }
status_of() {
  mariadb --no-defaults -S "$(sock "$1")" -uroot -N -B \
    -e "SHOW GLOBAL STATUS LIKE 'wsrep_local_state_comment'" 2>/dev/null | cut -f2
}

# Twelve free loopback ports outside the ephemeral range, once; a restarted
# node keeps its own while they are free.
kinds=(sql group ist sst)
if [ ! -f "$dir/ports" ]; then
  picked=($(python3 "$root/scripts/pick-ports.py" 0 0 0 0 0 0 0 0 0 0 0 0))
  [ ${#picked[@]} -eq 12 ] || { echo "Galera cannot start: no free loopback ports" >&2; exit 1; }
  for n in 1 2 3; do
    i=$(( (n - 1) * 4 ))
    echo "sql_$n=${picked[i]} group_$n=${picked[i+1]} ist_$n=${picked[i+2]} sst_$n=${picked[i+3]}"
  done >"$dir/ports.new"
  mv "$dir/ports.new" "$dir/ports"
fi
# shellcheck disable=SC1090
source <(tr ' ' '\n' <"$dir/ports")
port() { local name="$1_$2"; echo "${!name}"; }
save_ports() {
  for n in 1 2 3; do
    echo "sql_$n=$(port sql "$n") group_$n=$(port group "$n") ist_$n=$(port ist "$n") sst_$n=$(port sst "$n")"
  done >"$dir/ports.new"
  mv "$dir/ports.new" "$dir/ports"
}
# Gives node $1 four ports: its own while each is free and outside the
# ephemeral range ("keep"), or four new ones ("new"); never one of the
# other nodes'. Logs a line when a port changes.
move_ports() {
  local n=$1 how=$2 others=() m k
  for m in 1 2 3; do
    [ "$m" = "$n" ] && continue
    for k in "${kinds[@]}"; do others+=("$(port "$k" "$m")"); done
  done
  local current=() wanted=()
  for k in "${kinds[@]}"; do current+=("$(port "$k" "$n")"); done
  if [ "$how" = new ]; then wanted=(0 0 0 0); else wanted=("${current[@]}"); fi
  local avoid
  avoid=$(IFS=,; echo "${others[*]},${current[*]}")
  [ "$how" = keep ] && avoid=$(IFS=,; echo "${others[*]}")
  local got
  got=($(python3 "$root/scripts/pick-ports.py" --avoid "$avoid" "${wanted[@]}"))
  [ ${#got[@]} -eq 4 ] || { echo "Galera node $n: no free loopback ports" >&2; return 1; }
  [ "${got[*]}" = "${current[*]}" ] && return 0
  echo "Galera node $n: ports ${current[*]} (SQL, group, IST, SST) taken or inside the ephemeral range; now ${got[*]}"
  local i=0
  for k in "${kinds[@]}"; do printf -v "${k}_$n" '%s' "${got[i]}"; i=$((i + 1)); done
  save_ports
}
cluster_address() {
  echo "gcomm://127.0.0.1:$(port group 1),127.0.0.1:$(port group 2),127.0.0.1:$(port group 3)"
}

write_config() {
  local n=$1 node="$dir/n$1"
  cat >"$node/my.cnf" <<EOF
[mariadbd]
datadir=$node/data
socket=$node/mysqld.sock
port=$(port sql "$n")
bind-address=127.0.0.1
user=$user
pid-file=$node/mysqld.pid
log-error=$node/error.log
# Temporary files in a folder of the node's own: another server's clean-up
# of a shared one removes them under a running statement.
tmpdir=$node/tmp
character-set-server=utf8mb4
collation-server=utf8mb4_unicode_ci
skip-name-resolve
max-connections=300
innodb-buffer-pool-size=64M
innodb-log-file-size=48M
innodb-flush-log-at-trx-commit=2
innodb-doublewrite=0
# Tables in the system tablespace: creating a company schema costs no files.
innodb-file-per-table=0
innodb-flush-method=nosync
innodb-autoinc-lock-mode=2
binlog-format=ROW
default-storage-engine=InnoDB
wsrep-on=ON
wsrep-provider=$provider
wsrep-cluster-name=brulon_test
wsrep-cluster-address=$(cluster_address)
wsrep-node-name=n$n
wsrep-node-address=127.0.0.1:$(port group "$n")
wsrep-sst-method=rsync
wsrep-sst-receive-address=127.0.0.1:$(port sst "$n")
wsrep-slave-threads=2
# A lost node is noticed within seconds, so the others do not stall long.
wsrep-provider-options="gmcast.listen_addr=tcp://127.0.0.1:$(port group "$n");ist.recv_addr=127.0.0.1:$(port ist "$n");gcache.size=128M;evs.keepalive_period=PT1S;evs.suspect_timeout=PT3S;evs.inactive_timeout=PT6S;evs.inactive_check_period=PT0.5S;pc.wait_prim_timeout=PT30S"
EOF
}

# The position a node that stopped uncleanly had reached, so that it rejoins
# by IST instead of a full copy.
recovered_position() {
  local node="$dir/n$1"
  [ -f "$node/data/grastate.dat" ] || return 0
  grep -q '^seqno: *-1' "$node/data/grastate.dat" || return 0
  mariadbd --defaults-file="$node/my.cnf" --wsrep-recover --log-error="$node/recover.log" >/dev/null 2>&1 || true
  sed -n 's/.*WSREP: Recovered position: *\([^ ]*\).*/\1/p' "$node/recover.log" | tail -1
}

start_node() {
  local n=$1 bootstrap=$2 node="$dir/n$1"
  if alive "$n"; then echo "node $n already running"; return 0; fi
  mkdir -p "$node" "$node/tmp"
  local extra=()
  if [ ! -d "$node/data/mysql" ] && [ "$bootstrap" = 1 ]; then
    mariadb-install-db --no-defaults --datadir="$node/data" --user="$user" \
      --auth-root-authentication-method=normal --skip-test-db >"$node/install.log" 2>&1 \
      || { cat "$node/install.log" >&2; return 1; }
  fi
  mkdir -p "$node/data"
  if [ "$bootstrap" = 1 ]; then
    extra+=(--wsrep-new-cluster)
    # The first node of a cluster stopped in order is safe to bootstrap.
    [ -f "$node/data/grastate.dat" ] && sed -i 's/^safe_to_bootstrap: *0/safe_to_bootstrap: 1/' "$node/data/grastate.dat"
  elif [ "$(id -u)" -eq 0 ]; then
    # The rsync daemon that receives a full state transfer drops root for
    # "nobody": the joiner's data folder must be writable by it.
    chown -R nobody:nogroup "$node/data"
  fi
  move_ports "$n" keep || return 1
  write_config "$n"
  launch_node "$n" "${extra[@]}" && return 0
  [ $? = 2 ] || return 1
  # A port was taken between its check and the node's own bind (the
  # transfer listeners open only when the node joins): new ports, once more.
  echo "Galera node $n could not bind a port (Address already in use); starting again on new ports"
  move_ports "$n" new || return 1
  write_config "$n"
  launch_node "$n" "${extra[@]}"
}

# Starts node $1 with the extra options after it and waits until it is
# synced: 0 then; 2 when it ended because a port was in use, else 1.
launch_node() {
  local n=$1 node="$dir/n$1"
  shift
  local extra=("$@") position from
  position=$(recovered_position "$n")
  [ -n "$position" ] && extra+=(--wsrep-start-position="$position")
  from=$(stat -c %s "$node/error.log" 2>/dev/null || echo 0)
  mariadbd --defaults-file="$node/my.cnf" "${extra[@]}" >/dev/null 2>&1 &
  local pid=$!
  # A state transfer can take a while on a loaded machine.
  for _ in $(seq 1 240); do
    if alive "$n" && [ "$(status_of "$n")" = "Synced" ]; then
      echo "Galera node $n synced: socket $(sock "$n"), port $(port sql "$n")"
      return 0
    fi
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.5
  done
  local code=1
  if ! kill -0 "$pid" 2>/dev/null &&
    tail -c +"$((from + 1))" "$node/error.log" 2>/dev/null | grep -q "Address already in use"; then
    code=2
  fi
  echo "Galera node $n did not reach Synced; see $node/error.log" >&2
  tail -30 "$node/error.log" >&2 || true
  return $code
}

nodes=("$@")
[ ${#nodes[@]} -eq 0 ] && nodes=(1 2 3)
for n in "${nodes[@]}"; do
  case "$n" in 1|2|3) ;; *) echo "unknown node: $n (1, 2 or 3)" >&2; exit 2 ;; esac
  running=0
  for m in 1 2 3; do [ "$m" != "$n" ] && alive "$m" && running=1; done
  if [ "$running" = 1 ]; then start_node "$n" 0; else start_node "$n" 1; fi
done

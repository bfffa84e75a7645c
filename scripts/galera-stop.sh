#!/usr/bin/env bash
# Stops the nodes of the loopback Galera cluster of scripts/galera-start.sh:
#   scripts/galera-stop.sh           all three, the first one last (so it is
#                                    the one safe to bootstrap again)
#   scripts/galera-stop.sh 2         node 2 alone
#   scripts/galera-stop.sh --clean   all three, then their data and ports
# A node that does not stop within 30 seconds is killed. Never fails on a
# node that is not running.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir="${BRULON_GALERA_DIR:-$root/var/galera}"
clean=0
nodes=()
for arg in "$@"; do
  case "$arg" in
    --clean) clean=1 ;;
    1|2|3) nodes+=("$arg") ;;
    *) echo "unknown argument: $arg (1, 2, 3 or --clean)" >&2; exit 2 ;;
  esac
done
[ ${#nodes[@]} -eq 0 ] && nodes=(3 2 1)
[ -d "$dir" ] || exit 0

for n in "${nodes[@]}"; do
  node="$dir/n$n"
  pid=$(cat "$node/mysqld.pid" 2>/dev/null || true)
  # Only a process that is this node's server, not a reused pid.
  if [ -n "$pid" ] && ! grep -qs -- "$node/my.cnf" "/proc/$pid/cmdline"; then pid=""; fi
  mariadb-admin --no-defaults -S "$node/mysqld.sock" -uroot shutdown >/dev/null 2>&1 || true
  if [ -n "$pid" ]; then
    for _ in $(seq 1 60); do kill -0 "$pid" 2>/dev/null || break; sleep 0.5; done
    if kill -0 "$pid" 2>/dev/null; then
      kill -9 "$pid" 2>/dev/null || true
      echo "Galera node $n killed (did not stop in time)"
    fi
  fi
  echo "Galera node $n stopped"
done

if [ "$clean" = 1 ]; then
  # Processes started by a node (an SST script, its rsync daemon) go too.
  for n in 1 2 3; do
    for pidfile in "$dir/n$n"/data/*.pid; do
      [ -f "$pidfile" ] || continue
      pid=$(cat "$pidfile" 2>/dev/null || true)
      # A pid file left behind may name a process of another program by now.
      [ -n "$pid" ] && grep -qs -- "$dir/n$n" "/proc/$pid/cmdline" && kill "$pid" 2>/dev/null || true
    done
  done
  rm -rf "$dir/n1" "$dir/n2" "$dir/n3" "$dir/ports"
  rmdir "$dir" 2>/dev/null || true
  echo "Galera data removed"
fi

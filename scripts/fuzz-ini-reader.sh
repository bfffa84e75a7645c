#!/usr/bin/env bash
# Builds the INI reader fuzz target with clang and libFuzzer (with address
# and undefined-behaviour sanitizers) and runs it: texts must read back as
# they were written, and a write must add no line of its own. Not part of CI.
#   scripts/fuzz-ini-reader.sh [seconds]        default 60
# BRULON_FUZZ_BUILD_DIR sets the build folder (default build-fuzz); crashes
# land in its artifacts/ini_reader/.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BRULON_FUZZ_BUILD_DIR:-$root/build-fuzz}
seconds=${1:-60}

. "$root/scripts/build-fuzz-target.sh"
build_fuzz_target fuzz_ini_reader

corpus=$build/fuzz-corpus/ini_reader
artifacts=$build/artifacts/ini_reader
mkdir -p "$corpus" "$artifacts"
printf '[BrulonBackEnd]\r\nServerNumber=1\r\nAPIRestServer_uriFull=http://127.0.0.1:18090\r\n' > "$corpus/seed-server"
printf '; db\n[DatabaseConnection]\nServer = localhost \nPort=3306\nFLAG\n[databaseconnection]\nServer=x\n' > "$corpus/seed-db"
printf '[Process]\nprocessLimitRowsEachTime=50\n\0Process\0Mode\0Yes' > "$corpus/seed-write"
cd "$build"
exec "$build/tests/fuzz/fuzz_ini_reader" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=8192 \
  -dict="$root/tests/fuzz/ini_reader.dict" -artifact_prefix="$artifacts/" -print_final_stats=1 "$corpus" "$root/tests/fuzz/seeds/ini_reader"

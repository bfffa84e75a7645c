#!/usr/bin/env bash
# Builds one fuzz target of tests/fuzz/ with clang and libFuzzer (address and
# undefined-behaviour sanitizers) and runs it for the seconds given (default
# 600) on its seeds, tests/fuzz/seeds/<target>/ (the inputs that once found a
# fault, which CI replays), with tests/fuzz/<target>.dict when there is one.
# Not part of CI.
#   scripts/fuzz.sh number_format [seconds]
# BRULON_FUZZ_BUILD_DIR sets the build folder (default build-fuzz); what the
# fuzzer finds lands in its fuzz-corpus/<target>/, crashes in artifacts/<target>/.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BRULON_FUZZ_BUILD_DIR:-$root/build-fuzz}
name=${1:?"which target: the name of a tests/fuzz/*.cpp"}
seconds=${2:-600}

. "$root/scripts/build-fuzz-target.sh"
build_fuzz_target "fuzz_$name"

corpus=$build/fuzz-corpus/$name
artifacts=$build/artifacts/$name
mkdir -p "$corpus" "$artifacts"
dict=()
[ -f "$root/tests/fuzz/$name.dict" ] && dict=(-dict="$root/tests/fuzz/$name.dict")
cd "$build"
exec "$build/tests/fuzz/fuzz_$name" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=65536 \
  "${dict[@]}" -artifact_prefix="$artifacts/" -print_final_stats=1 "$corpus" "$root/tests/fuzz/seeds/$name"

#!/usr/bin/env bash
# Builds the CFDI bindings fuzz target with clang and libFuzzer (with address
# and undefined-behaviour sanitizers) and runs it on the sample invoices as
# seed corpus. Not part of CI.
#   scripts/fuzz-cfdi-bindings.sh [seconds]        default 60
# BRULON_FUZZ_BUILD_DIR sets the build folder (default build-fuzz),
# BRULON_FIXTURES_DIR the reference data of the seeds (default ../shared/fixtures).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BRULON_FUZZ_BUILD_DIR:-$root/build-fuzz}
seconds=${1:-60}

. "$root/scripts/build-fuzz-target.sh"
build_fuzz_target fuzz_cfdi_bindings

corpus=$build/fuzz-corpus/cfdi_bindings
mkdir -p "$corpus"
cp -n "${BRULON_FIXTURES_DIR:-$root/../shared/fixtures}"/cfdi/*.xml "$corpus"/ 2>/dev/null || true
cd "$build"
exec "$build/tests/fuzz/fuzz_cfdi_bindings" -max_total_time="$seconds" -max_len=65536 \
  -dict="$root/tests/fuzz/cfdi_bindings.dict" -print_final_stats=1 "$corpus" "$root/tests/fuzz/seeds/cfdi_bindings"

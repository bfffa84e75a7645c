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
sanitizers="-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"

cmake -S "$root" -B "$build" -G Ninja \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_FLAGS="$sanitizers -fsanitize=fuzzer-no-link" \
  -DCMAKE_CXX_FLAGS="$sanitizers -fsanitize=fuzzer-no-link" \
  -DCMAKE_EXE_LINKER_FLAGS="$sanitizers" \
  -DBRULON_BUILD_FUZZ=ON -DBRULON_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" --target fuzz_cfdi_bindings -j4

corpus=$build/fuzz-corpus/cfdi_bindings
mkdir -p "$corpus"
cp -n "${BRULON_FIXTURES_DIR:-$root/../shared/fixtures}"/cfdi/*.xml "$corpus"/ 2>/dev/null || true
cd "$build"
exec "$build/tests/fuzz/fuzz_cfdi_bindings" -max_total_time="$seconds" -max_len=65536 \
  -dict="$root/tests/fuzz/cfdi_bindings.dict" -print_final_stats=1 "$corpus"

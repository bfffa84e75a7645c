#!/usr/bin/env bash
# Builds the libFuzzer target of the journal-script evaluator (expressions,
# references, conditions, variables) with clang, ASan and UBSan, and runs it.
#   scripts/fuzz-evaluator.sh [seconds]        default 60
# The build goes to build-fuzz-evaluator/ (BRULON_FUZZ_BUILD_DIR overrides);
# the corpus grows in its corpus/ folder, crashes land in its artifacts/.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds="${1:-60}"
build="${BRULON_FUZZ_BUILD_DIR:-$root/build-fuzz-evaluator}"
flags="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"

if [ ! -f "$build/build.ninja" ]; then
  cmake -S "$root" -B "$build" -G Ninja \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
    -DBRULON_BUILD_FUZZ=ON -DBRULON_BUILD_BENCH=OFF
fi
cmake --build "$build" --target fuzz_ledger_evaluator -j 4

corpus="$build/corpus"
artifacts="$build/artifacts"
mkdir -p "$corpus" "$artifacts"
# A few seeds shaped like script values.
printf '%s' '(1234.56*16/100)+2PI-SQRT 4!' > "$corpus/seed-arithmetic"
printf '%s' 'dataset(ds01,A)*dataset(ds01, Total)' > "$corpus/seed-reference"
printf '%s' 'GREATERTHAN(dataset(ds01,Total),0)' > "$corpus/seed-condition"
printf '%s' '[TotalCargosSumados]-[TotalAbonosSumados]' > "$corpus/seed-variables"

exec "$build/tests/fuzz/ledger/fuzz_ledger_evaluator" \
  -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=4096 \
  -dict="$root/tests/fuzz/ledger/evaluator.dict" \
  -artifact_prefix="$artifacts/" -print_final_stats=1 "$corpus" "$root/tests/fuzz/seeds/ledger_evaluator"

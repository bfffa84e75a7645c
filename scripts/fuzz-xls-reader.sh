#!/usr/bin/env bash
# Builds the XLS reader fuzz target with clang and libFuzzer (with address
# and undefined-behaviour sanitizers) and runs it on the office tests'
# sample workbook, whole and as its workbook stream: only the reader's own
# error may escape. Not part of CI.
#   scripts/fuzz-xls-reader.sh [seconds]        default 60
# BRULON_FUZZ_BUILD_DIR sets the build folder (default build-fuzz); crashes
# land in its artifacts/xls_reader/.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BRULON_FUZZ_BUILD_DIR:-$root/build-fuzz}
seconds=${1:-60}

. "$root/scripts/build-fuzz-target.sh"
build_fuzz_target fuzz_xls_reader

corpus=$build/fuzz-corpus/xls_reader
artifacts=$build/artifacts/xls_reader
mkdir -p "$corpus" "$artifacts"
# Seeds: the sample workbook as a file (first byte even) and its workbook
# stream alone (first byte odd), which the test writer keeps from sector 0 on.
python3 - "$root/tests/office/data/samples.xls" "$corpus" <<'PY'
import struct, sys
data = open(sys.argv[1], 'rb').read()
directory = 512 + struct.unpack_from('<I', data, 48)[0] * 512
size = struct.unpack_from('<I', data, directory + 128 + 120)[0]
open(sys.argv[2] + '/seed-file', 'wb').write(b'\x00' + data)
open(sys.argv[2] + '/seed-stream', 'wb').write(b'\x01' + data[512:512 + size])
PY
cd "$build"
exec "$build/tests/fuzz/fuzz_xls_reader" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=65536 \
  -dict="$root/tests/fuzz/xls_reader.dict" -artifact_prefix="$artifacts/" -print_final_stats=1 "$corpus" "$root/tests/fuzz/seeds/xls_reader"

#!/usr/bin/env bash
# Builds the XML loader fuzz target with clang and libFuzzer (with address
# and undefined-behaviour sanitizers) and runs it on the sample CFDIs as seed
# corpus: only the loader's own errors may escape, and what it accepted must
# load again as written. Not part of CI.
#   scripts/fuzz-xml-loader.sh [seconds]        default 60
# BRULON_FUZZ_BUILD_DIR sets the build folder (default build-fuzz); crashes
# land in its artifacts/xml_loader/.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BRULON_FUZZ_BUILD_DIR:-$root/build-fuzz}
seconds=${1:-60}

. "$root/scripts/build-fuzz-target.sh"
build_fuzz_target fuzz_xml_loader

corpus=$build/fuzz-corpus/xml_loader
artifacts=$build/artifacts/xml_loader
mkdir -p "$corpus" "$artifacts"
cp -n "$root"/../shared/fixtures/cfdi/*.xml "$corpus"/ 2>/dev/null || true
printf '<a x="1&#x9;&amp;"><![CDATA[&#0;]]><!-- c --><?pi x?>t&#xE9;</a>\n' > "$corpus/seed-syntax"
cd "$build"
exec "$build/tests/fuzz/fuzz_xml_loader" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=65536 \
  -dict="$root/tests/fuzz/xml_loader.dict" -artifact_prefix="$artifacts/" -print_final_stats=1 "$corpus" "$root/tests/fuzz/seeds/xml_loader"

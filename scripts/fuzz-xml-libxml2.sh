#!/usr/bin/env bash
# Builds the differential XML fuzz target with clang and libFuzzer (address
# and undefined-behaviour sanitizers) and runs it on the sample CFDIs and the
# XML loader's dictionary: whatever the loader accepts, libxml2 must find
# well-formed and namespace-well-formed. Not part of CI.
#   scripts/fuzz-xml-libxml2.sh [seconds]       default 60
# BRULON_FUZZ_BUILD_DIR sets the build folder (default build-fuzz); findings
# land in its artifacts/xml_libxml2/.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BRULON_FUZZ_BUILD_DIR:-$root/build-fuzz}
seconds=${1:-60}

. "$root/scripts/build-fuzz-target.sh"
build_fuzz_target fuzz_xml_libxml2

corpus=$build/fuzz-corpus/xml_libxml2
findings=$build/artifacts/xml_libxml2
mkdir -p "$corpus" "$findings"
cp -n "$root"/../shared/fixtures/cfdi/*.xml "$corpus"/ 2>/dev/null || true
printf '<?xml version="1.0" encoding="UTF-8"?>\n<p:a xmlns:p="urn:p" p:x="1"><!-- c --><?pi x?><b xmlns="urn:b">t&#xE9;</b></p:a>\n' \
  > "$corpus/seed-namespaces"
cd "$build"
exec "$build/tests/fuzz/fuzz_xml_libxml2" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
  -max_len=65536 -dict="$root/tests/fuzz/xml_loader.dict" -artifact_prefix="$findings/" -print_final_stats=1 "$corpus" "$root/tests/fuzz/seeds/xml_libxml2"

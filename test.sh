#!/usr/bin/env bash
# Installs what is missing, builds, starts the private MariaDB server and
# runs every test.
set -euo pipefail
cd "$(dirname "$0")"
scripts/install-deps.sh
scripts/build.sh
scripts/db-start.sh
eval "$(scripts/db-env.sh)"
export BRULON_REQUIRE_DB=1   # database tests fail instead of skipping
ctest --test-dir build --output-on-failure -j "$(nproc)" "$@"

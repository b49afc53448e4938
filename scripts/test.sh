#!/usr/bin/env bash
# Installs what is missing, then builds and runs every test: the normal build,
# the fuzz targets for a short while, and finally the whole suite again under
# AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
jobs="${TR_JOBS:-$(nproc)}"
"$here/scripts/install-deps.sh"

"$here/scripts/build.sh"
ctest --test-dir "$here/build" --output-on-failure -j "$jobs"

"$here/scripts/build.sh" fuzz
ctest --test-dir "$here/build-fuzz" --output-on-failure -j "$jobs" -L fuzz

"$here/scripts/build.sh" asan
ctest --test-dir "$here/build-asan" --output-on-failure -j "$jobs"

#!/usr/bin/env bash
# Builds (optimised) and runs every benchmark, or those whose executable name
# matches the first argument: scripts/bench.sh [NAME-PATTERN] [benchmark flags...]
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$here/scripts/install-deps.sh"
"$here/scripts/build.sh"
pattern="${1:-}"
[ $# -gt 0 ] && shift
for b in "$here"/build/bench/*_benchmark; do
  [ -x "$b" ] || continue
  case "$(basename "$b")" in *"$pattern"*) ;; *) continue ;; esac
  echo "== $(basename "$b")"
  "$b" "$@"
done

#!/usr/bin/env bash
# Configures and builds one build folder.
#   scripts/build.sh            -> build/       (program, tools, tests, benchmarks)
#   scripts/build.sh asan       -> build-asan/  (tests under ASan + UBSan)
#   scripts/build.sh fuzz       -> build-fuzz/  (libFuzzer targets, clang)
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
kind="${1:-release}"
case "$kind" in
  release) dir=build; args=() ;;
  asan)    dir=build-asan; args=(-DTR_SANITIZE=ON -DTR_BUILD_BENCH=OFF -DCMAKE_BUILD_TYPE=Debug) ;;
  fuzz)    dir=build-fuzz; args=(-DTR_FUZZ=ON -DTR_BUILD_BENCH=OFF -DTR_BUILD_SHELL=OFF
                                 -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++) ;;
  *) echo "usage: $0 [release|asan|fuzz]" >&2; exit 2 ;;
esac
# A deployment's update service (see README.md): none unless both are given.
if [ -n "${TR_UPDATE_ENDPOINT:-}${TR_UPDATE_PUBKEY:-}" ]; then
  args+=("-DTR_UPDATE_ENDPOINT=${TR_UPDATE_ENDPOINT:-}" "-DTR_UPDATE_PUBKEY=${TR_UPDATE_PUBKEY:-}")
fi
if [ ! -f "$here/$dir/build.ninja" ]; then
  cmake -S "$here" -B "$here/$dir" -G Ninja "${args[@]}"
fi
# TR_JOBS bounds the parallel jobs (several builds sharing one machine).
cmake --build "$here/$dir" --parallel "${TR_JOBS:-$(nproc)}"

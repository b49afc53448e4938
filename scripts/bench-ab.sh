#!/usr/bin/env bash
# Runs one benchmark executable of this tree and of an older commit side by
# side and prints, per benchmark, the median real time of each and their ratio:
#   scripts/bench-ab.sh COMMIT NAME [ROUNDS] [benchmark flags...]
# e.g. scripts/bench-ab.sh 2523a99 redactor_engine_benchmark 5 --benchmark_filter=Short
# The older commit is checked out in a scratch worktree outside the repository
# (TR_AB_DIR, default /tmp/tr-bench-ab-COMMIT) with this tree's bench/ copied
# in (lines marked "new engine only" dropped) and built like this one; then the
# two executables run alternately, ROUNDS times each (default 5), so that the
# machine's load falls on both alike.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
commit="$1" name="$2"
rounds="${3:-5}"
shift 2
[ $# -gt 0 ] && shift
base="${TR_AB_DIR:-/tmp/tr-bench-ab-$commit}"
if [ ! -d "$base" ]; then
  git -C "$here" worktree add --detach "$base" "$commit"
  mkdir -p "$base/third_party"
  cp -r "$here/third_party/onnxruntime" "$base/third_party/"
fi
rm -rf "$base/bench"
cp -r "$here/bench" "$base/bench"
find "$base/bench" -name '*.cc' -exec sed -i '/new engine only/d' {} +
"$here/scripts/build.sh" >/dev/null
[ -f "$base/build/build.ninja" ] || cmake -S "$base" -B "$base/build" -G Ninja >/dev/null
cmake --build "$base/build" --parallel "${TR_JOBS:-$(nproc)}" --target "$name" >/dev/null
out="$(mktemp -d)"
for ((i = 0; i < rounds; ++i)); do
  "$base/build/bench/$name" --benchmark_format=json --benchmark_out="$out/old$i.json" "$@" >/dev/null
  "$here/build/bench/$name" --benchmark_format=json --benchmark_out="$out/new$i.json" "$@" >/dev/null
done
python3 - "$out" "$rounds" <<'PY'
import json, statistics, sys
out, rounds = sys.argv[1], int(sys.argv[2])
def times(kind):
    t = {}
    for i in range(rounds):
        for b in json.load(open(f"{out}/{kind}{i}.json"))["benchmarks"]:
            if b.get("run_type", "iteration") == "iteration":
                t.setdefault(b["name"], []).append(b["real_time"])
    return t
old, new = times("old"), times("new")
print(f"{'benchmark':60} {'old':>12} {'new':>12} {'old/new':>8}   (median real time, {rounds} rounds)")
for name, n in new.items():
    o = old.get(name)
    mo, mn = (statistics.median(o) if o else float("nan")), statistics.median(n)
    print(f"{name:60} {mo:12.3f} {mn:12.3f} {mo / mn:8.2f}")
PY
rm -rf "$out"

#!/usr/bin/env bash
# bench/wasm_compare.sh [NATIVE_BUILD_DIR] [WASM_BUILD_DIR]: the WebAssembly program under
# Node against the native program, on a cache miss (decode, scale, store, write) of the
# 160x100 logo (images/zorvik.png), a 1920x1080 photo PNG and a 4000x3000 JPEG (drawn by
# make_bench_inputs), each to 320x240, with `node -e 0` (Node's own start-up) measured in
# the same run. Defaults: build (a native build with the bench programs) and build-wasm
# (scripts/wasm-build). One hyperfine run per round, ROUNDS rounds (default 5) of RUNS
# runs (default 6) each, interleaving the commands as bench/compare.sh does; medians over
# all rounds. Then each command's peak resident memory (GNU time, the largest of 3 runs).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
native=$(cd "${1:-$root/build}" && pwd)
wasm=$(cd "${2:-$root/build-wasm}" && pwd)
rounds=${ROUNDS:-5} runs=${RUNS:-6}
work=$native/wasm-compare
rm -rf "$work"
mkdir -p "$work/inputs"
"$native/make_bench_inputs" "$work/inputs" >/dev/null
cp "$root/images/zorvik.png" "$work/inputs/zorvik.png"
cd "$work"
inputs=(zorvik.png photo.png baseline.jpg)
commands=() names=()
for input in "${inputs[@]}"; do
  for side in native wasm; do
    program=$native/pixforge
    [ "$side" = native ] || program=$wasm/bin/pixforge
    names+=("$side ${input}")
    commands+=("$program -size 320x240 -image inputs/$input -cache-dir cache-$side -output out-$side.bin")
  done
done
names+=("node -e 0")
commands+=("node -e 0")
jsons=()
for round in $(seq "$rounds"); do
  args=()
  for i in "${!commands[@]}"; do args+=(-n "${names[$i]}" "${commands[$i]}"); done
  jsons+=("$work/round-$round.json")
  hyperfine -N --style none 2>/dev/null --warmup 1 --runs "$runs" --prepare 'rm -rf cache-native cache-wasm' \
    --export-json "${jsons[-1]}" "${args[@]}" >/dev/null
done
python3 - "${jsons[@]}" <<'PY'
import json, statistics, sys
rounds = [json.load(open(p))["results"] for p in sys.argv[1:]]
median = {}
for i, r in enumerate(rounds[0]):
    median[r["command"]] = statistics.median(t for rd in rounds for t in rd[i]["times"]) * 1000
node = median["node -e 0"]
print(f"{'input':14} {'native ms':>10} {'Node ms':>10} {'ratio':>6} {'Node - node -e 0':>17} {'ratio':>6}")
for name in ("zorvik.png", "photo.png", "baseline.jpg"):
    n, w = median["native " + name], median["wasm " + name]
    print(f"{name:14} {n:10.1f} {w:10.1f} {w / n:6.1f} {w - node:17.1f} {(w - node) / n:6.1f}")
print(f"node -e 0: {node:.1f} ms")
PY
echo "peak resident memory (KiB, the largest of 3 runs):"
for i in "${!commands[@]}"; do
  peak=0
  for _ in 1 2 3; do
    rm -rf cache-native cache-wasm
    # shellcheck disable=SC2086
    kib=$(/usr/bin/time -f %M ${commands[$i]} 2>&1 >/dev/null | tail -n 1)
    [ "$kib" -gt "$peak" ] && peak=$kib
  done
  printf '  %-22s %8d\n' "${names[$i]}" "$peak"
done
cmp out-native.bin out-wasm.bin && echo "the last outputs are the same bytes"

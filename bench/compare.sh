#!/usr/bin/env bash
# Whole-process comparison of pixforge with the decode-only floors and the tools a user
# would pick instead. Not part of CI.
#
#   bench/compare.sh [BUILD_DIR]      (default: build-bench in the source tree)
#   RUNS=20 bench/compare.sh          (timed runs per command, default 20)
#   ROUNDS=4 bench/compare.sh         (rounds they are spread over, default 5)
#   PEER=old/pixforge bench/compare.sh (also times that pixforge's 320x240 misses and hits,
#                                       such as a build of an earlier commit, as "peer miss"
#                                       and "peer hit" rows)
#   TABLES="jpeg444 progressive6000" bench/compare.sh (only those tables; the names are
#                                       those of the measure calls below)
#
# sharp, the Node.js module, is a peer too where npm is at hand: it is installed into
# bench/node (node_modules stays out of git); without npm its rows are left out.
#
# Installs what is missing (apt-get), builds a Release tree, draws its own inputs into
# BUILD_DIR/compare, and measures with hyperfine every command of one input side by side,
# in ROUNDS rounds of RUNS/ROUNDS runs each (one warm-up run per command and round). The
# rounds interleave the commands: a shared host's slow and fast spells, which last seconds,
# then fall on every command alike instead of on whichever ran during them, and the median
# is taken over the runs of all rounds. Peak resident memory is the
# largest of three runs under /usr/bin/time -f %M. Prints one table per input: the median,
# the ratio of that median to pixforge's 320x240 miss, the peak RSS, and then the goals.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath -m "${1:-$root/build-bench}")
runs=${RUNS:-20}
rounds=${ROUNDS:-5}
per_round=$(( (runs + rounds - 1) / rounds ))
peer=$(if [ -n "${PEER:-}" ]; then realpath "$PEER"; fi)

install_missing() {
  local missing=() p
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return
  echo "Installing: ${missing[*]}" >&2
  local sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq "${missing[@]}" >&2
}

"$root/scripts/setup"
install_missing hyperfine time libjpeg-turbo-progs imagemagick libvips-tools python3 python3-pil
"$root/scripts/build" "$build" Release -DPIXFORGE_BENCH=ON -DBUILD_TESTING=OFF >&2

# sharp from npm into bench/node, once; its rows are left out if that fails.
sharp=
if [ -d "$root/bench/node/node_modules/sharp" ] ||
   { command -v npm >/dev/null &&
     (cd "$root/bench/node" && npm install --no-audit --no-fund --silent >&2); }; then
  sharp=$root/bench/node/resize.js
fi

# The peers by absolute path: a convert or python3 earlier on PATH may not be Debian's.
pixforge=$build/pixforge
convert=/usr/bin/convert
python=/usr/bin/python3
work=$build/compare
mkdir -p "$work"
[ -f "$work/photo444.jpg" ] || "$build/make_bench_inputs" "$work"

# Row table of the input being measured: names, commands, and the prepare step of each.
# The commands are words for bash and hyperfine -N alike, so every path in them is quoted
# (q): the checkout's path may hold spaces or glob characters, and a prepare step removes a
# directory.
q() { printf '%q' "$1"; }
names=() commands=() prepares=()
add() {  # add NAME PREPARE COMMAND
  names+=("$1") prepares+=("$2") commands+=("$3")
}
nothing=true  # a prepare step that does nothing

# pixforge on a cache miss: the prepare step removes the cache directory before every run.
add_miss() {  # add_miss INPUT SIZE [BINARY NAME]
  local binary=${3:-$pixforge} name=${4:-pixforge}
  local cache=$work/cache-miss-$name-$(basename "$1")-$2
  add "$name miss $2" "rm -rf $(q "$cache")" \
      "$(q "$binary") -size $2 -image $(q "$1") -cache-dir $(q "$cache") -output $(q "$work/out-miss.bin")"
}

# The same miss with the output to /dev/null, as djpeg's: rewriting an existing output
# file costs its own (on ext4, whose truncation to zero starts the old blocks' writeback
# and frees them, about 1 ms for 460 KB against 0.15 ms for a new file), and the ratio of
# this row to djpeg compares the decoding and scaling alone. For information.
add_miss_to_null() {  # add_miss_to_null INPUT
  local cache=$work/cache-miss-null-$(basename "$1")
  add "pixforge miss 320x240 to /dev/null" "rm -rf $(q "$cache")" \
      "$(q "$pixforge") -size 320x240 -image $(q "$1") -cache-dir $(q "$cache") -output /dev/null"
}
null_goal() {
  echo "miss to /dev/null / djpeg|pixforge miss 320x240 to /dev/null|djpeg (decode only)|info|"
}

# The PEER binary's 320x240 miss, and its goal line (a ratio for information), when set.
add_peer_miss() {  # add_peer_miss INPUT
  [ -z "$peer" ] || add_miss "$1" 320x240 "$peer" peer
}
peer_goal() {
  [ -z "$peer" ] || echo "peer miss / miss|peer miss 320x240|pixforge miss 320x240|info|"
}
peer_hit_goal() {  # for a table with add_hit
  [ -z "$peer" ] || echo "peer hit / hit|peer hit 320x240|pixforge hit 320x240|info|"
}

# pixforge on a cache hit, and cp of the very cache file it reads.
add_hit() {  # add_hit INPUT SIZE
  local cache=$work/cache-hit-$(basename "$1")
  rm -rf "$cache"
  "$pixforge" -size "$2" -image "$1" -cache-dir "$cache" -output "$work/out-hit.bin" >/dev/null
  add "pixforge hit $2" "$nothing" \
      "$(q "$pixforge") -size $2 -image $(q "$1") -cache-dir $(q "$cache") -output $(q "$work/out-hit.bin")"
  # The PEER binary on the same entry, to an output of its own.
  [ -z "$peer" ] || add "peer hit $2" "$nothing" \
      "$(q "$peer") -size $2 -image $(q "$1") -cache-dir $(q "$cache") -output $(q "$work/out-hit-peer.bin")"
  local base
  base=$(basename "$1")
  add "cp of the cached file" "$nothing" "cp $(q "$cache/${base%.*}_$2.bin") $(q "$work/out-cp.bin")"
}

# ImageMagick, libvips, Pillow and sharp, each to 320x240 with a triangle (bilinear) filter.
add_peers() {  # add_peers INPUT WIDTH HEIGHT
  add "ImageMagick" "$nothing" "$convert $(q "$1") -filter Triangle -resize 320x240! -depth 8 rgb:-"
  local hscale vscale
  hscale=$("$python" -c "print(320 / $2)")
  vscale=$("$python" -c "print(240 / $3)")
  add "libvips resize" "$nothing" \
      "vips resize $(q "$1") $(q "$work/out-vips.v") $hscale --vscale $vscale --kernel linear"
  add "Pillow" "$nothing" \
      "$python -c \"import sys; from PIL import Image; Image.open(sys.argv[1]).resize((320, 240), Image.BILINEAR).tobytes()\" $(q "$1")"
  [ -z "$sharp" ] || add "sharp" "$nothing" "node $(q "$sharp") $(q "$1") 320 240"
}
# Goal lines for the peers' ratios to the 320x240 miss: "at least" LIMIT, or "info".
peer_goals() {  # peer_goals OP LIMIT
  local op=$1 limit=${2:-} peer
  for peer in ImageMagick "libvips resize" Pillow ${sharp:+sharp}; do
    echo "$peer / miss|$peer|pixforge miss 320x240|$op|$limit"
  done
}

peak_rss_kib() {  # peak_rss_kib PREPARE COMMAND: the largest of three runs
  local best=0 i kib
  for i in 1 2 3; do
    bash -c "$1" >/dev/null 2>&1
    bash -c "exec /usr/bin/time -f %M -o $(q "$work/rss.txt") $2 >/dev/null 2>&1" || true
    kib=$(tail -n 1 "$work/rss.txt")
    [ "$kib" -gt "$best" ] && best=$kib
  done
  echo "$best"
}

# measure NAME TITLE GOALS: runs the table built with add, prints it, and forgets it; a
# table left out of TABLES is only forgotten.
# GOALS lines are "LABEL|NUMERATOR_ROW|DENOMINATOR_ROW|OP|LIMIT" (a time ratio; OP "info"
# prints the ratio with no goal) or "LABEL|ROW|rss|<|MIB" or "LABEL|ROW|rss+|DECODE_ROW|MIB"
# (peak RSS limits).
measure() {
  local table=$1 title=$2 goals=$3 rss=$work/rss-table.txt
  if [ -n "${TABLES:-}" ] && [[ " $TABLES " != *" $table "* ]]; then
    names=() commands=() prepares=()
    return
  fi
  local args=() i round jsons=()
  for i in "${!names[@]}"; do
    args+=(-n "${names[$i]}" --prepare "${prepares[$i]}" "${commands[$i]}")
  done
  for round in $(seq "$rounds"); do
    jsons+=("$work/hyperfine-$round.json")
    hyperfine -N --style basic --warmup 1 --runs "$per_round" --export-json "${jsons[-1]}" \
        "${args[@]}" >&2
  done
  : >"$rss"
  for i in "${!names[@]}"; do
    echo "$(peak_rss_kib "${prepares[$i]}" "${commands[$i]}")" >>"$rss"
  done
  "$python" - "$title" "$rss" "$goals" "${jsons[@]}" <<'EOF'
import json, statistics, sys
title, rss_path, goals, *json_paths = sys.argv[1:]
rounds = [json.load(open(path))["results"] for path in json_paths]
results = rounds[0]
rss = [int(line) / 1024 for line in open(rss_path)]
# The median over every timed run of every round.
median = {r["command"]: statistics.median(t for round in rounds for t in round[i]["times"]) * 1000
          for i, r in enumerate(results)}
peak = {r["command"]: m for r, m in zip(results, rss)}
reference = median[results[0]["command"]]
print(f"\n### {title}\n")
print("| command | median ms | × pixforge miss 320x240 | peak RSS MiB |")
print("|---|---:|---:|---:|")
for r in results:
    name = r["command"]
    print(f"| {name} | {median[name]:.1f} | {median[name] / reference:.2f} | {peak[name]:.1f} |")
print()
for line in filter(None, goals.splitlines()):
    label, row, kind, *rest = line.split("|")
    if kind == "rss":
        value, limit = peak[row], float(rest[1])
        ok = value < limit
        print(f"- {label}: {value:.1f} MiB (goal < {limit:g} MiB) {'met' if ok else 'MISSED'}")
    elif kind == "rss+":
        floor, extra = peak[rest[0]], float(rest[1])
        value = peak[row] - floor
        ok = value <= extra
        print(f"- {label}: {peak[row]:.1f} MiB = decode-only + {value:.1f} MiB "
              f"(goal ≤ + {extra:g} MiB) {'met' if ok else 'MISSED'}")
    elif rest[0] == "info":
        print(f"- {label}: {median[row] / median[kind]:.2f} (for information)")
    else:
        op, limit = rest[0], float(rest[1])
        value = median[row] / median[kind]
        ok = value <= limit if op == "<=" else value >= limit
        print(f"- {label}: {value:.2f} (goal {op.replace('<=', '≤').replace('>=', '≥')} {limit:g}) "
              f"{'met' if ok else 'MISSED'}")
EOF
  names=() commands=() prepares=()
}

# The goals of a large baseline JPEG source, against djpeg and the raw-data floor.
large_input_goals() {
  cat <<GOALS
miss 320x240 / djpeg|pixforge miss 320x240|djpeg (decode only)|<=|1.05
miss 240x135 / djpeg|pixforge miss 240x135|djpeg (decode only)|<=|1.05
miss 320x240 / raw-data floor|pixforge miss 320x240|raw-data floor|info|
miss 240x135 / raw-data floor|pixforge miss 240x135|raw-data floor|info|
$(peer_goals ">=" 3)
hit / cp|pixforge hit 320x240|cp of the cached file|<=|1.2
peak RSS, miss 320x240|pixforge miss 320x240|rss|<|24
peak RSS, miss 240x135|pixforge miss 240x135|rss|<|24
GOALS
}

# djpeg and the raw-data floor of a JPEG input.
add_jpeg_floors() {  # add_jpeg_floors INPUT
  add "djpeg (decode only)" "$nothing" "djpeg -outfile /dev/null $(q "$1")"
  add "raw-data floor" "$nothing" "$(q "$build/jpeg_decode_floor") $(q "$1")"
}

echo "## pixforge compared ($(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //'))"

jpeg=$work/baseline.jpg
add_miss "$jpeg" 320x240
add_miss "$jpeg" 240x135
add_miss_to_null "$jpeg"
add_peer_miss "$jpeg"
add_jpeg_floors "$jpeg"
add_peers "$jpeg" 4000 3000
add_hit "$jpeg" 320x240
measure jpeg420 "4000x3000 baseline 4:2:0 JPEG" "$(large_input_goals; null_goal; peer_goal; peer_hit_goal)"

jpeg444=$work/photo444.jpg
add_miss "$jpeg444" 320x240
add_miss_to_null "$jpeg444"
add_peer_miss "$jpeg444"
add_jpeg_floors "$jpeg444"
add_peers "$jpeg444" 1920 1080
measure jpeg444 "1920x1080 baseline 4:4:4 JPEG" "\
miss 320x240 / djpeg|pixforge miss 320x240|djpeg (decode only)|<=|1.15
miss 320x240 / raw-data floor|pixforge miss 320x240|raw-data floor|info|
$(peer_goals ">=" 3)
$(null_goal)
$(peer_goal)"

png=$work/photo.png
add_miss "$png" 320x240
add_miss "$png" 240x135
add_peer_miss "$png"
add "libspng decode only" "$nothing" "$(q "$build/png_decode_only") $(q "$png")"
add "pixforge decoder only" "$nothing" "$(q "$build/png_decode_floor") $(q "$png")"
add_peers "$png" 1920 1080
add_hit "$png" 320x240
measure png "1920x1080 truecolour PNG" "\
miss 320x240 / libspng decode-only|pixforge miss 320x240|libspng decode only|<=|0.6
miss 240x135 / libspng decode-only|pixforge miss 240x135|libspng decode only|<=|0.6
miss 320x240 / pixforge's own decoder into a null sink|pixforge miss 320x240|pixforge decoder only|info|
ImageMagick / miss|ImageMagick|pixforge miss 320x240|>=|3
libvips / miss|libvips resize|pixforge miss 320x240|>=|3
Pillow / miss|Pillow|pixforge miss 320x240|>=|3
hit / cp|pixforge hit 320x240|cp of the cached file|<=|1.2
peak RSS, miss 320x240|pixforge miss 320x240|rss|<|24
$(peer_goal)
$(peer_hit_goal)"

large=$work/large.png
add_miss "$large" 320x240
add "libspng decode only" "$nothing" "$(q "$build/png_decode_only") $(q "$large")"
add "pixforge decoder only" "$nothing" "$(q "$build/png_decode_floor") $(q "$large")"
measure largepng "4000x3000 truecolour PNG" "\
miss 320x240 / libspng decode-only|pixforge miss 320x240|libspng decode only|info|
miss 320x240 / pixforge's own decoder into a null sink|pixforge miss 320x240|pixforge decoder only|info|
peak RSS, miss 320x240|pixforge miss 320x240|rss|<|8"

# A progressive JPEG: every tool is bound by libjpeg's progressive Huffman decoding and
# its coefficient buffer, which huge pages fault in far fewer steps.
progressive_table() {  # progressive_table NAME INPUT WIDTH HEIGHT DJPEG_GOAL RSS_GOAL
  local input=$work/$2
  add_miss "$input" 320x240
  add_peer_miss "$input"
  add_jpeg_floors "$input"
  add_peers "$input" "$3" "$4"
  measure "$1" "$3x$4 progressive JPEG" "\
miss 320x240 / djpeg|pixforge miss 320x240|djpeg (decode only)|$5
miss 320x240 / raw-data floor|pixforge miss 320x240|raw-data floor|info|
$(peer_goals info)
peak RSS over djpeg|pixforge miss 320x240|rss+|djpeg (decode only)|$6
$(peer_goal)"
}
progressive_table progressive progressive.jpg 4000 3000 "info|" 16
progressive_table progressive6000 progressive-6000x4000.jpg 6000 4000 "<=|0.95" 2

# The cheapest miss: where the store's own cost (its flush to the disk) shows most.
logo=$work/logo.png
add_miss "$logo" 320x240
add_miss "$logo" 240x135
add_peer_miss "$logo"
add "pixforge decoder only" "$nothing" "$(q "$build/png_decode_floor") $(q "$logo")"
add_hit "$logo" 320x240
measure logo "320x240 logo PNG (ratios to its unscaled 320x240 miss)" "\
miss 320x240 / own hit|pixforge miss 320x240|pixforge hit 320x240|<=|1.6
miss 240x135 / hit 320x240|pixforge miss 240x135|pixforge hit 320x240|info|
hit / cp|pixforge hit 320x240|cp of the cached file|<=|1.2
peak RSS, miss 240x135|pixforge miss 240x135|rss|<|24
$(peer_goal; peer_hit_goal)"

#!/usr/bin/env bash
# Peak memory of the runs that must be refused at a source's header, before anything sized
# by the claimed image is allocated. Not part of CI (a timed or memory-measuring test would
# fail for the machine's reasons); run by hand after a change to the decoders' or the
# scaler's memory accounting.
#
#   bench/memory_refusals.sh [BUILD_DIR]   (default: build; needs BUILD_DIR/pixforge)
#   LIMIT_KIB=16384 bench/memory_refusals.sh
#
# Each run must end with status 1 and one fatal line, under LIMIT_KIB of peak resident
# memory (/usr/bin/time -f %M). Exits 1 when one does not.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath "${1:-$root/build}")
limit=${LIMIT_KIB:-16384}
fixtures=$root/tests/fixtures/reliability
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

failed=0
check() {  # check FIXTURE SIZE
  local status=0
  /usr/bin/time -f %M -o "$work/rss" "$build/pixforge" -size "$2" -image "$fixtures/$1" \
    -cache-dir "$work/cache" -output "$work/out.bin" >"$work/out" 2>"$work/err" || status=$?
  local kib lines
  kib=$(tail -n 1 "$work/rss")
  lines=$(wc -l <"$work/err")
  local verdict=ok
  if [ "$status" -ne 1 ] || [ "$lines" -ne 1 ] || [ "$kib" -ge "$limit" ]; then
    verdict=FAILED
    failed=1
  fi
  printf '%-6s %-28s %-14s status %d, %5d KiB peak: %s' "$verdict" "$1" "$2" "$status" "$kib" \
    "$(cut -d' ' -f3- "$work/err")"
  echo
}

# 59 bytes claiming 1000000000x1 1-bit grey: scaled, and at its own size (the text, the
# colour rule's row and the decoder's rows together exceed the budget).
check wide_grey1.png 320x240
check wide_grey1.png 1000000000x1
# Interlaced images held whole, and the largest size PNG allows.
check huge_rgba16_interlaced.png 320x240
check huge_rgba8_interlaced.png 320x240
check huge_grey1_max.png 320x240
# A progressive JPEG's coefficients with its own output text.
check big_progressive.jpg 40000x40000
check huge_progressive.jpg 320x240
exit $failed

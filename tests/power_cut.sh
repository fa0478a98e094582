#!/usr/bin/env bash
# tests/power_cut.sh PIXFORGE STOP_LIBRARY IMAGE: a cache entry on an ext4 file system whose
# machine loses its power in the middle of a store is never a hit with other bytes than a
# whole store writes.
#
# The file system lives on a loop device over an image file. The loop device writes into
# that file exactly what ext4 has sent to its "disk", in the order the disk completed it;
# what ext4 still holds in memory (dirty pages, the running journal transaction) is not
# there. A copy of the image file taken while the store is stopped is therefore what the
# disk would hold if the power went at that moment, and mounting the copy replays its
# journal as the next boot would. (device-mapper's flakey and log-writes targets give the
# same states where the kernel has them; a loop device is all this needs.)
#
# The store is stopped (tests/support/stop_mid_write.cc) right after the open of its entry,
# half-way through its write, right after the flush of its data and right after its mark
# is taken away, and it has ended once; each time the disk is taken as it is, and again
# after ext4's next journal commit (commit=1). On every copy a run of the same key must miss
# (and store the whole text) or hit with the whole text.
#
# Needs root, loop devices and a mount namespace of its own; skips with the reason (ctest's
# status 77) where the machine lacks one. Takes about twenty seconds.
set -euo pipefail
program=$1 library=$2 image=$3

skip() {
  echo "power_cut.sh: Skipped"
  echo "$*"
  echo "[  SKIPPED ] PowerCut"
  exit 77
}

case $program in
  *.exe) skip "a Windows program: Wine keeps its mark in an extended attribute; docs/design.md argues the order" ;;
esac
# A program for another processor (the arm64 check's) does not run here by itself; its
# store is the same code as the native program's.
"$program" -h >/dev/null 2>&1 ||
  skip "the program does not run on this machine by itself (another processor's, for an emulator)"
[ "$(id -u)" -eq 0 ] || skip "needs root for loop devices and mounts"
for tool in mkfs.ext4 losetup mount umount unshare; do
  command -v "$tool" >/dev/null || skip "needs $tool"
done
if [ -z "${POWER_CUT_NAMESPACE:-}" ]; then
  # Every mount stays inside a namespace of this script's own, and goes with it.
  unshare -m --propagation private true 2>/dev/null || skip "cannot make a private mount namespace (unshare -m)"
  exec env POWER_CUT_NAMESPACE=1 unshare -m --propagation private "$0" "$@"
fi

work=$(mktemp -d)
mounted=()
cleanup() {
  local m
  for m in "${mounted[@]}"; do umount "$m" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

mountImage() {  # IMAGE DIR: a loop mount, detached again by its unmount
  mkdir -p "$2"
  mount -o loop,commit=1 "$1" "$2" || return 1
  mounted+=("$2")
}

unmount() {
  umount "$1"
  local kept=() m
  for m in "${mounted[@]}"; do [ "$m" = "$1" ] || kept+=("$m"); done
  mounted=("${kept[@]}")
}

truncate -s 64M "$work/pristine.img"
mkfs.ext4 -q -F -E lazy_itable_init=0,lazy_journal_init=0 "$work/pristine.img" ||
  skip "mkfs.ext4 failed on an image file"
if ! mountImage "$work/pristine.img" "$work/m"; then
  skip "cannot mount an ext4 image through a loop device"
fi
mkdir "$work/m/cache"
unmount "$work/m"

cp "$image" "$work/logo.png"
args=(-size 320x240 -image "$work/logo.png")
# The whole text, from a run on a cache of its own.
"$program" "${args[@]}" -cache-dir "$work/solo" -output "$work/whole.bin" >/dev/null
asan="${ASAN_OPTIONS:-}${ASAN_OPTIONS:+:}verify_asan_link_order=0"

checks=0 misses=0 hits=0 failures=0
# Mounts a copy of the disk as it is now and runs the key on it.
check() {
  local label=$1 copy=$work/copy.img
  cp --sparse=always "$work/disk.img" "$copy"
  mountImage "$copy" "$work/c" || { echo "power_cut.sh: $label: the copy does not mount"; failures=$((failures + 1)); return; }
  local out status=0 found
  found=$(cd "$work/c/cache" && stat -c '%n %A %s' -- * 2>/dev/null || true)
  out=$("$program" "${args[@]}" -cache-dir "$work/c/cache" -output "$work/check.bin" 2>&1) || status=$?
  checks=$((checks + 1))
  if [ "$status" -ne 0 ] || ! cmp -s "$work/check.bin" "$work/whole.bin"; then
    echo "power_cut.sh: $label: status $status, output of $(stat -c %s "$work/check.bin" 2>/dev/null || echo no) bytes: $out"
    failures=$((failures + 1))
  elif [[ $out == "Using cached: "* ]]; then
    hits=$((hits + 1))
    echo "power_cut.sh: $label: hit, with the whole text (${found})"
  else
    misses=$((misses + 1))
    echo "power_cut.sh: $label: miss (${found:-no entry})"
  fi
  rm -f "$work/check.bin"
  unmount "$work/c"
}

for stop in STOP_BEFORE_WRITE STOP_MID_WRITE STOP_AFTER_SYNC STOP_AFTER_CHMOD none; do
  cp --sparse=always "$work/pristine.img" "$work/disk.img"
  mountImage "$work/disk.img" "$work/m"
  entry=$work/m/cache/logo_320x240.bin
  env LD_PRELOAD="$library" ASAN_OPTIONS="$asan" "$stop=$entry" \
    "$program" "${args[@]}" -cache-dir "$work/m/cache" -output "$work/out.bin" >"$work/run.out" 2>&1 &
  pid=$!
  if [ "$stop" != none ]; then
    # Stopped (state T), or ended, which is a failure of its own.
    for _ in $(seq 3000); do
      state=$(awk '{print $3}' "/proc/$pid/stat" 2>/dev/null || echo gone)
      [ "$state" = T ] || [ "$state" = gone ] || [ "$state" = Z ] && break
      sleep 0.01
    done
    if [ "$state" != T ]; then
      echo "power_cut.sh: $stop: the store never stopped there (state $state): $(cat "$work/run.out")"
      failures=$((failures + 1))
    fi
  else
    wait "$pid" || { echo "power_cut.sh: the whole store failed: $(cat "$work/run.out")"; failures=$((failures + 1)); }
  fi
  check "$stop, at once"
  sleep 3  # a journal commit (commit=1, and its timer's slack) of what the store did so far
  check "$stop, after a commit"
  if [ "$stop" != none ]; then
    kill -KILL "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  fi
  unmount "$work/m"
done

echo "power_cut.sh: $checks disks after a power cut: $misses misses, $hits hits with the whole text, $failures failures"
[ "$failures" -eq 0 ]

#!/usr/bin/env bash
# Whole kelto-cli runs against their yardsticks, as ratios with their spread
# (min, median and max of the pair-by-pair ratios; the two commands take
# turns within each round, so a machine whose speed drifts moves both):
#   - one core, one 256 MiB file on a RAM disk (tmpfs): kelto-cli encrypt
#     and decrypt against openssl enc -cast5-ecb, both pinned to the same
#     core with taskset (target: openssl's time / kelto's >= 6), and the
#     file system's share alone on that core: the same bytes read, written
#     and deleted by dd and rm, whose ratio is the most any tool could reach;
#   - the same file on disk, every flush included: kelto-cli against age
#     followed by an fsync of its output (target > 1) and against
#     dd bs=1M conv=fsync (target: kelto's time / dd's <= 1.5);
#   - 10000 files of 1 KiB in 100 folders on disk, with the zero pass and
#     every barrier: the time per file (target <= 0.15 ms);
#   - the peak resident memory of kelto-cli for 16 MiB, 256 MiB and 1 GiB
#     (target: flat, under 16 MiB).
# Usage: bench/whole_run.sh [build dir]   (default build/release)
# RUNS (default 5) rounds; CORE (default the last processor) for the
# one-core rows; RAMDIR a tmpfs folder to use (otherwise, as root, a tmpfs
# is mounted for the run); KELTO_CAST_KERNEL is passed on to kelto-cli.
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "${1:-build/release}")
cli=$build/kelto-cli
[ -x "$cli" ] || { echo "missing $cli (build it first)" >&2; exit 1; }
runs=${RUNS:-5}
mib=${MIB:-256}
small_files=${SMALL_FILES:-10000}
core=${CORE:-$(($(nproc) - 1))}

work=$(mktemp -d /var/tmp/kelto-whole.XXXXXX)   # on disk
ram=${RAMDIR:-}
mounted=0
cleanup() {
  rm -rf "$work"
  if [ $mounted = 1 ]; then umount "$ram" && rmdir "$ram"; elif [ -n "$ram" ]; then rm -rf "$ram/kelto-whole"; fi
}
trap cleanup EXIT
if [ -z "$ram" ]; then
  [ "$(id -u)" -eq 0 ] || { echo "give RAMDIR, a folder on a tmpfs (not below /dev or /run)" >&2; exit 1; }
  ram=$(mktemp -d /mnt/kelto-ram.XXXXXX)
  mount -t tmpfs -o size=$((4 * mib + 64))m tmpfs "$ram"
  mounted=1
fi
[ "$(stat -f -c %T "$ram")" = tmpfs ] || { echo "$ram is not on a tmpfs" >&2; exit 1; }
rwork=$ram/kelto-whole
mkdir -p "$rwork"
. bench/common.sh
common=(--password-file "$work/pw" --no-ram-temp --no-zero --no-rand -q)
pin=(taskset -c "$core")

check() { cmp -s "$1" "$2" || { echo "$3: the round trip differs" >&2; exit 1; }; }

cpu=$(awk -F': ' '/^model name/ { print $2; exit }' /proc/cpuinfo)
flags=$(grep -m1 -o -w -E 'avx2|avx512f|avx512bw|avx512vbmi|gfni' /proc/cpuinfo | sort -u | tr '\n' ' ' || true)
echo "whole_run.sh: $(date -u '+%Y-%m-%d %H:%M UTC'), $cpu, $(nproc) cores ($flags), load $(cut -d' ' -f1-3 /proc/loadavg)"
echo "ratios as median (min-max) of $runs pairs; kelto-cli and each yardstick take turns"
echo

# ---- one core, RAM disk -------------------------------------------------------
head -c $((mib * 1024 * 1024)) /dev/urandom > "$rwork/orig.bin"
for r in $(seq "$runs"); do
  cp "$rwork/orig.bin" "$rwork/k.bin"
  timed rkenc "${pin[@]}" "$cli" "${enc[@]}" "${common[@]}" "$rwork/k.bin"
  timed roenc "${pin[@]}" "${ossl[@]}" -in "$rwork/orig.bin" -out "$rwork/o.enc"
  timed rkdec "${pin[@]}" "$cli" decrypt "${common[@]}" "$rwork/k.bin.cpy"
  timed rodec "${pin[@]}" "${ossl[@]}" -d -in "$rwork/o.enc" -out "$rwork/o.dec"
  timed rfloor "${pin[@]}" sh -c 'dd if="$1" of="$2" bs=1M 2>/dev/null && rm -f "$2"' sh "$rwork/orig.bin" "$rwork/f.bin"
  check "$rwork/orig.bin" "$rwork/k.bin" kelto-cli
  check "$rwork/orig.bin" "$rwork/o.dec" openssl
  rm -f "$rwork/k.bin" "$rwork/o.enc" "$rwork/o.dec"
done
rm -f "$rwork/orig.bin"
row() { printf '%-44s %-20s %s\n' "$@"; }
echo "one core (processor $core), ${mib} MiB on a RAM disk, no flush but kelto's own (a no-op there)"
row "" "median s" "openssl's time / kelto's (target >= 6)"
row "kelto-cli encrypt / openssl enc" "$(median rkenc) / $(median roenc)" "$(spread rkenc roenc)"
row "kelto-cli decrypt / openssl enc -d" "$(median rkdec) / $(median rodec)" "$(spread rkdec rodec)"
row "no cipher: dd bs=1M, then rm / openssl enc" "$(median rfloor) / $(median roenc)" "$(spread rfloor roenc) (the ceiling here)"
echo

# ---- on disk, flushes included ----------------------------------------------------
head -c $((mib * 1024 * 1024)) /dev/urandom > "$work/orig.bin"
sync
for r in $(seq "$runs"); do
  cp "$work/orig.bin" "$work/k.bin"; sync
  timed dkenc "$cli" "${enc[@]}" "${common[@]}" "$work/k.bin"; sync
  if [ $have_age = 1 ]; then
    timed aenc sh -c 'age -r "$1" -o "$3" "$2" && sync "$3"' sh "$age_to" "$work/orig.bin" "$work/a.age"; sync
  fi
  timed dd dd if="$work/orig.bin" of="$work/d.bin" bs=1M conv=fsync; rm -f "$work/d.bin"; sync
  timed dkdec "$cli" decrypt "${common[@]}" "$work/k.bin.cpy"; sync
  check "$work/orig.bin" "$work/k.bin" kelto-cli
  if [ $have_age = 1 ]; then
    timed adec sh -c 'age -d -i "$1" -o "$3" "$2" && sync "$3"' sh "$work/age.key" "$work/a.age" "$work/a.dec"
    check "$work/orig.bin" "$work/a.dec" age
  fi
  rm -f "$work/k.bin" "$work/a.age" "$work/a.dec"; sync
done
echo "${mib} MiB on disk ($(findmnt -n -o FSTYPE,OPTIONS -T "$work")), every flush included"
if [ $have_age = 1 ]; then
  row "" "median s" "age's time / kelto's (target > 1)"
  row "kelto-cli encrypt / age, then fsync" "$(median dkenc) / $(median aenc)" "$(spread dkenc aenc)"
  row "kelto-cli decrypt / age -d, then fsync" "$(median dkdec) / $(median adec)" "$(spread dkdec adec)"
else
  echo "age is not installed (apt-get install age): no age rows"
fi
row "" "median s" "kelto's time / dd's (target <= 1.5)"
row "kelto-cli encrypt / dd bs=1M conv=fsync" "$(median dkenc) / $(median dd)" "$(spread dkenc dd 1)"
row "kelto-cli decrypt / dd bs=1M conv=fsync" "$(median dkdec) / $(median dd)" "$(spread dkdec dd 1)"
echo

# ---- many small files ------------------------------------------------------------
small_tree "$work/small.tpl" "$small_files"
small=(--password-file "$work/pw" --no-ram-temp --zero --no-rand -q)
for r in $(seq "$runs"); do
  rm -rf "$work/small"; cp -a "$work/small.tpl" "$work/small"; sync
  timed senc "$cli" "${enc[@]}" "${small[@]}" "$work/small"; sync
  timed sdec "$cli" decrypt "${small[@]}" "$work/small"; sync
  diff -r -q "$work/small.tpl" "$work/small" >/dev/null || { echo "small files: the round trip differs" >&2; exit 1; }
done
rm -rf "$work/small" "$work/small.tpl"
echo "$small_files files of 1 KiB in $((small_files / 100)) folders on disk, zero pass, every barrier kept"
row "" "a file (target <= 0.15 ms)" ""
row "kelto-cli encrypt" "$(per senc "$small_files")" ""
row "kelto-cli decrypt" "$(per sdec "$small_files")" ""
echo

# ---- memory ------------------------------------------------------------------------
rss_of() {
  head -c $(($1 * 1024 * 1024)) /dev/urandom > "$work/m.bin"; sync
  /usr/bin/time -f %M -o "$work/rss" "$cli" "${enc[@]}" "${common[@]}" "$work/m.bin" >/dev/null 2>&1
  local e; e=$(tail -1 "$work/rss")
  /usr/bin/time -f %M -o "$work/rss" "$cli" decrypt "${common[@]}" "$work/m.bin.cpy" >/dev/null 2>&1
  rm -f "$work/m.bin" "$work/m.bin.cpy"
  echo "$e / $(tail -1 "$work/rss") KiB"
}
echo "peak resident memory of kelto-cli, encrypt / decrypt (target: flat, under 16 MiB)"
for m in 16 256 1024; do row "$m MiB file" "$(rss_of $m)" ""; done

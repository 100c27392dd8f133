#!/usr/bin/env bash
# The many-small-files row of whole_run.sh on its own, and optionally a
# second kelto-cli beside it (the two take turns within each round, so a
# machine whose speed drifts moves both): files of 1 KiB on disk, the zero
# pass and every barrier, the time a file as median (min-max) of the rounds.
# Usage: bench/small_files.sh [kelto-cli [other kelto-cli]]
#   (default build/release/kelto-cli); RUNS rounds (default 5),
#   SMALL_FILES files (default 2000, 100 to a folder), in a scratch folder
#   made below SMALL_DIR (default /var/tmp, on disk).
set -euo pipefail
cd "$(dirname "$0")/.."
a=$(realpath "${1:-build/release/kelto-cli}")
b=${2:+$(realpath "$2")}
for cli in "$a" ${b:+"$b"}; do [ -x "$cli" ] || { echo "missing $cli" >&2; exit 1; }; done
runs=${RUNS:-5}
n=${SMALL_FILES:-2000}

work=$(mktemp -d "${SMALL_DIR:-/var/tmp}/kelto-small.XXXXXX")   # on disk
trap 'rm -rf "$work"' EXIT
. bench/common.sh
opts=(--password-file "$work/pw" --no-ram-temp --zero --no-rand -q)

small_tree "$work/tpl" "$n"

round() {  # round TAG CLI
  rm -rf "$work/small"; cp -a "$work/tpl" "$work/small"; sync
  timed "$1enc" "$2" encrypt --yes --no-random-name "${opts[@]}" "$work/small"; sync
  timed "$1dec" "$2" decrypt "${opts[@]}" "$work/small"; sync
  diff -r -q "$work/tpl" "$work/small" >/dev/null || { echo "$2: the round trip differs" >&2; exit 1; }
}
for r in $(seq "$runs"); do
  round a "$a"
  [ -z "$b" ] || round b "$b"
done

cpu=$(awk -F': ' '/^model name/ { print $2; exit }' /proc/cpuinfo)
echo "small_files.sh: $(date -u '+%Y-%m-%d %H:%M UTC'), $cpu, $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
echo "$n files of 1 KiB on disk ($(findmnt -n -o FSTYPE,OPTIONS -T "$work")), zero pass, every barrier; $runs rounds"
printf '%-10s %-28s %s\n' "" "a file, median (min-max)" "${b:+A / B pair by pair}"
for op in enc dec; do
  printf '%-10s %-28s %s\n' "$op A" "$(per a$op "$n")" "${b:+$(spread a$op b$op 1)}"
  [ -z "$b" ] || printf '%-10s %-28s\n' "$op B" "$(per b$op "$n")"
done
echo "A = $a${b:+, B = $b}"

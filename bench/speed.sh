#!/usr/bin/env bash
# One run of the speed comparison, printed as ratios:
#   - one large file (256 MiB, on disk in /var/tmp): kelto-cli encrypt and
#     decrypt, with and without the read-back check (--verify), against
#     openssl enc -cast5-ecb, gpg with CAST5 and age followed by an fsync
#     (when installed), cp and dd conv=fsync;
#   - many small files (10000 x 1 KiB in 100 folders): kelto-cli encrypt
#     (with its zero pass and without) and decrypt, once more with every
#     file flushed on its own (KELTO_BATCH_FILES=1);
#   - the walk (the collection alone, kelto_bench BM_Walk) against
#     find -printf '%s' on the same tree;
#   - the cipher pass (kelto_bench) against OpenSSL's CAST5-ECB.
# Every figure is the median of RUNS whole-command runs (default 5), the
# tools taking turns within each round. On a machine shared with other work
# only the ratios of one run mean much; the script says so in its output.
# Usage: bench/speed.sh [build dir]   (default build/release, built with
#        -DKELTO_BUILD_CLI=ON -DKELTO_BUILD_BENCH=ON)
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "${1:-build/release}")
cli=$build/kelto-cli
bench=$build/kelto_bench
for f in "$cli" "$bench"; do
  [ -x "$f" ] || { echo "missing $f (build it first)" >&2; exit 1; }
done
runs=${RUNS:-5}
mib=${MIB:-256}
tree_files=${TREE_FILES:-58000}
small_files=${SMALL_FILES:-10000}

work=$(mktemp -d /var/tmp/kelto-speed.XXXXXX)   # on disk, not tmpfs
trap 'rm -rf "$work"' EXIT
. bench/common.sh
common=(--password-file "$work/pw" --no-ram-temp --no-zero --no-rand)
have_gpg=0
command -v gpg >/dev/null && have_gpg=1
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

echo "speed.sh: $(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)," \
     "cipher kernel: $("$bench" --benchmark_filter=BM_CastParallelEncrypt --benchmark_min_time=0.01 2>/dev/null | awk '/BM_CastParallel/ { print $NF }')"
echo "medians of $runs runs; a shared machine moves single figures, the ratios of one run less so"
echo

# ---- one large file ----------------------------------------------------------
head -c $((mib * 1024 * 1024)) /dev/urandom > "$work/orig.bin"
sync
for r in $(seq "$runs"); do
  cp "$work/orig.bin" "$work/k.bin"; sync
  timed kenc "$cli" "${enc[@]}" "${common[@]}" "$work/k.bin"
  [ -f "$work/k.bin.cpy" ] && [ ! -e "$work/k.bin" ] || { echo "kelto-cli encrypt failed" >&2; exit 1; }
  sync
  timed kdec "$cli" decrypt "${common[@]}" "$work/k.bin.cpy"
  cmp -s "$work/orig.bin" "$work/k.bin" || { echo "kelto-cli round trip differs" >&2; exit 1; }
  rm -f "$work/k.bin"; sync

  # The same file again with the read-back check (--verify): its cost.
  cp "$work/orig.bin" "$work/k.bin"; sync
  timed kvenc "$cli" "${enc[@]}" "${common[@]}" --verify "$work/k.bin"
  [ -f "$work/k.bin.cpy" ] && [ ! -e "$work/k.bin" ] || { echo "kelto-cli encrypt --verify failed" >&2; exit 1; }
  sync
  timed kvdec "$cli" decrypt "${common[@]}" --verify "$work/k.bin.cpy"
  cmp -s "$work/orig.bin" "$work/k.bin" || { echo "kelto-cli verified round trip differs" >&2; exit 1; }
  rm -f "$work/k.bin"; sync

  timed oenc "${ossl[@]}" -in "$work/orig.bin" -out "$work/o.enc"; sync
  timed odec "${ossl[@]}" -d -in "$work/o.enc" -out "$work/o.dec"
  cmp -s "$work/orig.bin" "$work/o.dec" || { echo "openssl round trip differs" >&2; exit 1; }
  rm -f "$work/o.enc" "$work/o.dec"; sync

  if [ $have_gpg = 1 ]; then
    gpgargs=(--homedir "$work/gpg" --batch --yes --pinentry-mode loopback --passphrase-file "$work/pw")
    mkdir -p -m 700 "$work/gpg"
    timed genc gpg "${gpgargs[@]}" --symmetric --cipher-algo CAST5 --compress-algo none \
      -o "$work/g.gpg" "$work/orig.bin"; sync
    timed gdec gpg "${gpgargs[@]}" -d -o "$work/g.dec" "$work/g.gpg"
    cmp -s "$work/orig.bin" "$work/g.dec" || { echo "gpg round trip differs" >&2; exit 1; }
    rm -f "$work/g.gpg" "$work/g.dec"; sync
  fi

  if [ $have_age = 1 ]; then
    # age and then an fsync of its output (sync FILE), as kelto flushes.
    timed aenc sh -c 'age -r "$1" -o "$3" "$2" && sync "$3"' sh "$age_to" "$work/orig.bin" "$work/a.age"; sync
    timed adec sh -c 'age -d -i "$1" -o "$3" "$2" && sync "$3"' sh "$work/age.key" "$work/a.age" "$work/a.dec"
    cmp -s "$work/orig.bin" "$work/a.dec" || { echo "age round trip differs" >&2; exit 1; }
    rm -f "$work/a.age" "$work/a.dec"; sync
  fi

  timed cp cp "$work/orig.bin" "$work/c.bin"; rm -f "$work/c.bin"; sync
  timed dd dd if="$work/orig.bin" of="$work/d.bin" bs=1M conv=fsync; rm -f "$work/d.bin"; sync

  # Whole round trips one after another: what a user waits for, and less
  # moved by where the disk's own write-back falls than one direction.
  cp "$work/orig.bin" "$work/k.bin"; sync
  timed krt bash -c '"$1" encrypt --yes --no-random-name "${@:3}" "$2" && "$1" decrypt "${@:3}" "$2.cpy"' \
    bash "$cli" "$work/k.bin" "${common[@]}"
  cmp -s "$work/orig.bin" "$work/k.bin" || { echo "kelto-cli round trip differs" >&2; exit 1; }
  if [ $have_age = 1 ]; then
    timed art sh -c 'age -r "$1" -o "$3.age" "$2" && sync "$3.age" && age -d -i "$4" -o "$3.dec" "$3.age" && sync "$3.dec"' \
      sh "$age_to" "$work/k.bin" "$work/a" "$work/age.key"
    rm -f "$work/a.age" "$work/a.dec"
  fi
  timed drt sh -c 'dd if="$1" of="$2.1" bs=1M conv=fsync status=none && dd if="$2.1" of="$2.2" bs=1M conv=fsync status=none' \
    sh "$work/k.bin" "$work/d"
  rm -f "$work/k.bin" "$work/d.1" "$work/d.2"; sync
done

kenc=$(median kenc); kdec=$(median kdec)
row() { printf '%-36s %8s s  %-30s %s\n' "$@"; }
echo "one ${mib} MiB file on disk (ratio > 1: kelto-cli takes less time)"
row "kelto-cli encrypt (no wipe pass)" "$kenc" "flush: .cpy and folder fsync" ""
row "kelto-cli decrypt" "$kdec" "flush: file and folder fsync" ""
row "kelto-cli encrypt --verify" "$(median kvenc)" "read back from the disk" "verify/plain encrypt $(ratio "$(median kvenc)" "$kenc")"
row "kelto-cli decrypt --verify" "$(median kvdec)" "read back from the disk" "verify/plain decrypt $(ratio "$(median kvdec)" "$kdec")"
row "openssl enc -cast5-ecb" "$(median oenc)" "no flush" "openssl/kelto encrypt $(ratio "$(median oenc)" "$kenc")"
row "openssl enc -d -cast5-ecb" "$(median odec)" "no flush" "openssl/kelto decrypt $(ratio "$(median odec)" "$kdec")"
if [ $have_gpg = 1 ]; then
  row "gpg --symmetric CAST5" "$(median genc)" "no flush" "gpg/kelto encrypt $(ratio "$(median genc)" "$kenc")"
  row "gpg -d" "$(median gdec)" "no flush" "gpg/kelto decrypt $(ratio "$(median gdec)" "$kdec")"
else
  row "gpg" "-" "not installed" ""
fi
if [ $have_age = 1 ]; then
  row "age (X25519, ChaCha20-Poly1305)" "$(median aenc)" "flush: fsync of its output" "age/kelto encrypt $(ratio "$(median aenc)" "$kenc")"
  row "age -d" "$(median adec)" "flush: fsync of its output" "age/kelto decrypt $(ratio "$(median adec)" "$kdec")"
else
  row "age" "-" "not installed" ""
fi
row "cp" "$(median cp)" "no flush" "kelto encrypt/cp $(ratio "$kenc" "$(median cp)")"
row "dd bs=1M conv=fsync" "$(median dd)" "flush: fsync" \
  "kelto/dd encrypt $(ratio "$kenc" "$(median dd)"), decrypt $(ratio "$kdec" "$(median dd)")"
row "kelto-cli encrypt + decrypt" "$(median krt)" "both flushed" ""
if [ $have_age = 1 ]; then
  row "age + age -d, each fsynced" "$(median art)" "flush: fsync of each output" "kelto/age round trip $(ratio "$(median krt)" "$(median art)")"
fi
row "dd conv=fsync twice" "$(median drt)" "flush: fsync" "kelto/dd round trip $(ratio "$(median krt)" "$(median drt)")"
# Peak memory must not grow with the file: the same encrypt on 16 MiB.
rss_of() {
  cp "$1" "$work/m.bin"; sync
  /usr/bin/time -f %M -o "$work/rss" "$cli" "${enc[@]}" "${common[@]}" "$work/m.bin" >/dev/null 2>&1
  rm -f "$work/m.bin.cpy"; tail -1 "$work/rss"
}
head -c $((16 * 1024 * 1024)) "$work/orig.bin" > "$work/small.bin"
printf '%-36s %s KiB (16 MiB file), %s KiB (%s MiB file)\n' "kelto-cli encrypt, peak RSS" \
  "$(rss_of "$work/small.bin")" "$(rss_of "$work/orig.bin")" "$mib"
rm -f "$work/orig.bin" "$work/small.bin"
echo

# ---- many small files -----------------------------------------------------------
small=(--password-file "$work/pw" --no-ram-temp --no-rand)
small_tree "$work/small.tpl" "$small_files"
fresh() { rm -rf "$work/small"; cp -a "$work/small.tpl" "$work/small"; sync; }
check_small() {
  diff -r -q "$work/small.tpl" "$work/small" >/dev/null || { echo "$1: the files differ after the round trip" >&2; exit 1; }
}
for r in $(seq "$runs"); do
  fresh
  timed senc "$cli" "${enc[@]}" "${small[@]}" --zero "$work/small"; sync
  timed sdec "$cli" decrypt "${small[@]}" "$work/small"
  check_small "kelto-cli"
  fresh
  timed senc0 "$cli" "${enc[@]}" "${small[@]}" --no-zero "$work/small"; sync
  timed sdec0 "$cli" decrypt "${small[@]}" "$work/small"
  check_small "kelto-cli --no-zero"
  fresh
  timed senc1 env KELTO_BATCH_FILES=1 "$cli" "${enc[@]}" "${small[@]}" --zero "$work/small"; sync
  timed sdec1 env KELTO_BATCH_FILES=1 "$cli" decrypt "${small[@]}" "$work/small"
  check_small "kelto-cli, each file on its own"
done
rm -rf "$work/small" "$work/small.tpl"
per() { awk -v t="$1" -v n="$small_files" 'BEGIN { printf "%.3f ms", t * 1000 / n }'; }
srow() { printf '%-36s %-10s %-10s %s\n' "$@"; }
echo "$small_files files of 1 KiB in $((small_files / 100)) folders, time per file"
srow "" "encrypt" "decrypt" "flush"
srow "kelto-cli (zero pass)" "$(per "$(median senc)")" "$(per "$(median sdec)")" "batched: data, names, wipe pass"
srow "kelto-cli --no-zero" "$(per "$(median senc0)")" "$(per "$(median sdec0)")" "batched: data, names"
srow "kelto-cli, each file on its own" "$(per "$(median senc1)")" "$(per "$(median sdec1)")" \
  "fsync per file and folder (KELTO_BATCH_FILES=1)"
echo

# ---- the walk -----------------------------------------------------------------
python3 - "$work/tree" "$tree_files" <<'EOF'
import os, sys
root, total = sys.argv[1], int(sys.argv[2])
per = 100
for n in range(0, total, per):
    d = os.path.join(root, f"d{n // (per * 29)}", f"e{(n // per) % 29}")
    os.makedirs(d, exist_ok=True)
    for i in range(min(per, total - n)):
        with open(os.path.join(d, f"f{i}.txt"), "w") as f:
            f.write("x" * (i % 7))
EOF
sync
: > "$work/t.find"; : > "$work/t.findcpu"
find "$work/tree" -printf '%s\n' >/dev/null   # warm the caches for both
for r in $(seq "$runs"); do
  /usr/bin/time -f '%e %U %S' -o "$work/ft" find "$work/tree" -printf '%s\n' >/dev/null
  awk '{ print $1 }' "$work/ft" >> "$work/t.find"
  awk '{ printf "%.4f\n", $2 + $3 }' "$work/ft" >> "$work/t.findcpu"
done
KELTO_BENCH_TREE=$work/tree "$bench" --benchmark_filter='^BM_Walk' --benchmark_repetitions="$runs" \
  --benchmark_format=csv 2>/dev/null > "$work/walk.csv"
# name,iterations,real_time,cpu_time,time_unit,...: the median row, in ms.
wreal=$(awk -F, '/BM_Walk.*_median/ { printf "%.4f", $3 / 1000 }' "$work/walk.csv")
wcpu=$(awk -F, '/BM_Walk.*_median/ { printf "%.4f", $4 / 1000 }' "$work/walk.csv")
echo "walk of $tree_files files (ratio: kelto's time in find's; target <= 2)"
printf '%-36s wall %7.3f s  cpu %7.3f s\n' "kelto collection (BM_Walk)" "$wreal" "$wcpu"
printf '%-36s wall %7.3f s  cpu %7.3f s\n' "find -printf '%s'" "$(median find)" "$(median findcpu)"
printf '%-36s wall %s  cpu %s\n' "kelto/find" "$(ratio "$wreal" "$(median find)")" "$(ratio "$wcpu" "$(median findcpu)")"
echo

# ---- the cipher pass ------------------------------------------------------------
# Side by side: each iteration runs our pass and OpenSSL's over the same
# 1 MiB in turn on one core (CPU time of the thread), the repetitions of all
# kernels interleaved at random; the ratio is OpenSSL's time over ours.
"$bench" --benchmark_filter='VsOpenSsl|BM_CastParallel' --benchmark_repetitions="$runs" \
  --benchmark_enable_random_interleaving=true --benchmark_format=csv 2>/dev/null > "$work/cipher.csv"
# A counter's column by its quoted header name; the figure of the _median row
# and the least and greatest of the single repetitions.
counter() {  # NAME COLUMN -> "median min max"
  awk -F, -v n="\"$1" -v c="\"$2\"" '
    NR == 1 { for (i = 1; i <= NF; i++) if ($i == c) col = i; next }
    $1 == n "_median\"" { med = $col }
    $1 == n "\"" { if (lo == "" || $col + 0 < lo + 0) lo = $col; if (hi == "" || $col + 0 > hi + 0) hi = $col }
    END { if (col && med != "") printf "%s %s %s", med, lo, hi }' "$work/cipher.csv"
}
cpu=$(awk -F': ' '/^model name/ { print $2; exit }' /proc/cpuinfo)
flags=$(awk '/^flags/ { print; exit }' /proc/cpuinfo | grep -o -w -E 'avx2|avx512f|avx512bw|avx512vbmi|gfni' | tr '\n' ' ')
echo "cipher pass over 1 MiB, one core, side by side with OpenSSL's CAST5-ECB"
echo "CPU: $cpu ($flags)"
for dir in Encrypt Decrypt; do
  for k in -1:chosen 0:scalar 1:avx2 2:avx512 3:avx512vbmi; do
    name="BM_Cast${dir}VsOpenSsl/${k%%:*}"
    r=$(counter "$name" ratio)
    [ -n "$r" ] || continue
    read -r kb _ _ <<< "$(counter "$name" kelto_MBps)"
    read -r ob _ _ <<< "$(counter "$name" openssl_MBps)"
    read -r rm rl rh <<< "$r"
    label=$(awk -F, -v n="\"$name\"" '$1 == n { gsub(/"/, "", $8); print $8; exit }' "$work/cipher.csv")
    printf '%-40s %6.0f MB/s  OpenSSL %4.0f MB/s  %5.2fx (%.2f-%.2f)\n' \
      "kelto ${dir,,}, $label" "$kb" "$ob" "$rm" "$rl" "$rh"
  done
done
read -r both _ _ <<< "$(awk -F, '$1 == "\"BM_CastParallelEncrypt/2/real_time_median\"" { print $6 / 1e6 }' "$work/cipher.csv")"
printf '%-40s %6.0f MB/s\n' "kelto both cores (CParallelCipher)" "${both:-0}"

# Sourced by the bench scripts once they have made their scratch folder
# $work: kelto-cli's store and temporary folder inside it, the password
# file, the yardsticks' arguments and the timing helpers.
mkdir -p "$work/config" "$work/tmp"
export XDG_CONFIG_HOME=$work/config TMPDIR=$work/tmp
printf 'benchmark password\n' > "$work/pw"
enc=(encrypt --yes --no-random-name)
key=00112233445566778899aabbccddeeff
ossl=(openssl enc -cast5-ecb -provider legacy -provider default -nopad -K $key)
have_age=0
if command -v age >/dev/null && command -v age-keygen >/dev/null; then
  have_age=1
  age-keygen -o "$work/age.key" 2>/dev/null
  age_to=$(age-keygen -y "$work/age.key")
fi

now() { date +%s.%N; }
# timed NAME CMD...: runs CMD, appends its wall time to $work/t.NAME; a
# command that fails ends the script, as its figure would mean nothing.
timed() {
  local name=$1; shift
  local t0 t1
  t0=$(now); "$@" >/dev/null 2>&1 || { echo "failed: $*" >&2; exit 1; }; t1=$(now)
  awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.4f\n", b - a }' >> "$work/t.$name"
}
median() { sort -g "$work/t.$1" | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
# spread A B [invert]: min, median and max of B/A pair by pair (A/B with invert).
spread() {
  paste "$work/t.$1" "$work/t.$2" | awk -v inv="${3:-0}" '{ print inv ? $1 / $2 : $2 / $1 }' | sort -g |
    awk '{ v[NR] = $1 } END { m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2;
                              printf "%.2f (%.2f-%.2f)", m, v[1], v[NR] }'
}
# per NAME N: the times of NAME as ms for each of N files, median (min-max).
per() { sort -g "$work/t.$1" | awk -v n="$2" '{ v[NR] = $1 * 1000 / n }
  END { m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2; printf "%.3f (%.3f-%.3f) ms", m, v[1], v[NR] }'; }
# small_tree DIR N: N files of 1 KiB of random bytes, 100 to a folder.
small_tree() {
  python3 - "$1" "$2" <<'PYEOF'
import os, sys
root, total = sys.argv[1], int(sys.argv[2])
for n in range(total):
    d = os.path.join(root, f"d{n // 100}")
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, f"f{n}.txt"), "wb") as f:
        f.write(os.urandom(1024))
PYEOF
}

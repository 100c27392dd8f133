#!/usr/bin/env bash
# run.sh [kelto arguments...]: on a fresh Debian 12 machine, install what the
# build needs, build the release and start the window with the arguments
# (files, folders, switches). Without a display, run the kelto-cli sample
# round trip instead: encrypt a sample folder and decrypt it back.
set -euo pipefail
# Arguments are the user's paths: make relative ones absolute before the cd.
args=()
for a in "$@"; do
  if [[ $a != -* && $a != /* && -e "$PWD/$a" ]]; then args+=("$PWD/$a"); else args+=("$a"); fi
done
cd "$(dirname "$0")/.."

echo "== Installing build dependencies"
scripts/install-deps.sh

echo "== Building the two programs into build/release"
# Configured as scripts/test.sh does, so the two share the build; only the
# programs are built here, not the tests and benchmarks.
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DKELTO_SANITIZE=OFF -DKELTO_BUILD_CLI=ON -DKELTO_BUILD_TESTS=ON -DKELTO_BUILD_BENCH=ON >/dev/null
cmake --build build/release -j"$(nproc)" --target kelto kelto-cli

if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  echo "== Starting the window"
  exec build/release/kelto ${args[@]+"${args[@]}"}
fi
echo "== No display (neither DISPLAY nor WAYLAND_DISPLAY is set): the window cannot open."
echo "== Running the kelto-cli sample round trip instead."
cli=$PWD/build/release/kelto-cli

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# A private config home, so the sample run leaves the user's options alone.
export XDG_CONFIG_HOME=$work/config

echo "== Making a sample folder in $work/sample"
mkdir -p "$work/sample/docs/deeper"
echo "a short note" > "$work/sample/note.txt"
: > "$work/sample/empty.dat"
head -c 4096 /dev/urandom > "$work/sample/docs/page.bin"
head -c 3000000 /dev/urandom > "$work/sample/docs/deeper/large.bin"
cp -a "$work/sample" "$work/original"
printf 'sample password\n' > "$work/password"

echo "== Encrypting"
"$cli" encrypt --password-file "$work/password" "$work/sample"
echo "== The folder now holds"
find "$work/sample" -type f -exec ls -l {} +

echo "== Decrypting"
"$cli" decrypt --password-file "$work/password" "$work/sample"

echo "== Comparing with the original"
status=0
while IFS= read -r -d '' f; do
  rel=${f#"$work/original/"}
  if cmp "$f" "$work/sample/$rel"; then echo "restored: $rel"; else status=1; fi
done < <(find "$work/original" -type f -print0)
[ "$(find "$work/sample" -type f | wc -l)" -eq "$(find "$work/original" -type f | wc -l)" ] || status=1
if [ $status -eq 0 ]; then echo "== All files restored byte for byte"; else echo "== MISMATCH" >&2; fi
exit $status

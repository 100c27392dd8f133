#!/usr/bin/env bash
# install_test.sh BUILD_DIR gui|nogui
# Installs the build into a scratch prefix and checks it the way the desktop
# sees it (desktop entry, MIME type, icons, manual pages), then builds the
# Debian package and checks its control fields and contents. A part whose
# tools are missing is skipped; the test then reports itself skipped (77).
set -euo pipefail
build=$(cd "$1" && pwd)
gui=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
skipped=()

fail() { echo "FAIL: $*" >&2; exit 1; }
have() { command -v "$1" >/dev/null 2>&1; }
need() {
  local t
  for t in "$@"; do have "$t" || { skipped+=("$t"); return 1; }; done
}

prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null
share=$prefix/share

# Every file where it belongs.
expected=(
  bin/kelto-cli
  share/mime/packages/kelto.xml
  share/kelto/languages/english.zen
  share/man/man1/kelto-cli.1.gz
  share/bash-completion/completions/kelto-cli
  share/zsh/vendor-completions/_kelto-cli
  share/fish/vendor_completions.d/kelto-cli.fish
  share/icons/hicolor/scalable/apps/kelto.svg
  share/icons/hicolor/scalable/mimetypes/application-x-kelto.svg
)
[ "$gui" = gui ] && expected+=(bin/kelto share/applications/kelto.desktop share/man/man1/kelto.1.gz)
for size in 16 22 24 32 48 64 128 256; do
  expected+=("share/icons/hicolor/${size}x${size}/apps/kelto.png"
             "share/icons/hicolor/${size}x${size}/mimetypes/application-x-kelto.png")
done
for f in "${expected[@]}"; do [ -f "$prefix/$f" ] || fail "not installed: $f"; done
for f in "$prefix"/bin/*; do [ -x "$f" ] || fail "not executable: $f"; done

# Started as the file manager or a script starts it, on a fresh profile
# under an English and a Japanese locale, the installed window program
# encrypts the folder and exits: no question waits in between.
if [ "$gui" = gui ]; then
  for loc in en_US.UTF-8 ja_JP.UTF-8; do
    home=$work/start-$loc
    mkdir -p "$home/folder/sub" "$home/tmp"
    echo one > "$home/folder/a.txt"
    echo two > "$home/folder/sub/b.txt"
    status=0
    env -i HOME="$home" XDG_CONFIG_HOME="$home/config" XDG_DATA_HOME="$home/data" TMPDIR="$home/tmp" \
        XDG_RUNTIME_DIR="$home/tmp" LANG="$loc" QT_QPA_PLATFORM=offscreen PATH=/usr/bin:/bin \
        timeout 30 "$prefix/bin/kelto" -E -P pw -AUTOSTART -ALWAYEXIT "$home/folder" >"$home/out" 2>&1 || status=$?
    [ $status -eq 0 ] || fail "kelto -AUTOSTART under $loc ended with $status (124: still waiting): $(cat "$home/out")"
    plain=$(find "$home/folder" -type f ! -name '*.cpy')
    [ -z "$plain" ] || fail "under $loc, left unencrypted: $plain"
    for d in "$home/folder" "$home/folder/sub"; do
      ls "$d"/*.cpy >/dev/null 2>&1 || fail "under $loc, no .cpy file in $d"
    done
  done
fi

# Each PNG is of the size its folder names (width and height from its header).
for png in "$share"/icons/hicolor/*x*/*/*.png; do
  size=$(basename "$(dirname "$(dirname "$png")")")
  read -r w3 w2 w1 w0 h3 h2 h1 h0 < <(od -An -tu1 -j16 -N8 "$png")
  got="$(( (w3 << 24) | (w2 << 16) | (w1 << 8) | w0 ))x$(( (h3 << 24) | (h2 << 16) | (h1 << 8) | h0 ))"
  [ "$got" = "$size" ] || fail "$png is $got"
done

# The icon theme looks only in the folders its index names.
index=/usr/share/icons/hicolor/index.theme
if [ -f "$index" ]; then
  dirs=$(sed -n 's/^Directories=//p' "$index" | tr ',' '\n')
  for d in "$share"/icons/hicolor/*/*/; do
    rel=${d#"$share/icons/hicolor/"}
    rel=${rel%/}
    grep -qx "$rel" <<<"$dirs" || fail "the hicolor theme does not look in $rel"
  done
else
  skipped+=("hicolor index.theme")
fi

if [ "$gui" = gui ] && need desktop-file-validate; then
  out=$(desktop-file-validate "$share/applications/kelto.desktop" 2>&1) || fail "desktop entry: $out"
  [ -z "$out" ] || fail "desktop entry: $out"
  grep -q '^Exec=kelto %F$' "$share/applications/kelto.desktop" || fail "Exec does not take files"
  grep -q '^Name\[ja\]=' "$share/applications/kelto.desktop" || fail "no Japanese name"
  # Declaring the type is the package's; the default application is the user's.
  ! grep -q '^MimeType=' "$share/applications/kelto.desktop" || fail "the entry claims the type"
fi

# The manual pages format without warnings.
if need groff; then
  for page in "$share"/man/man1/*.1.gz; do
    out=$(gzip -dc "$page" | groff -man -Tutf8 -ww -z 2>&1) || fail "$page: $out"
    [ -z "$out" ] || fail "$page: $out"
    ! gzip -dc "$page" | grep -q '@KELTO_VERSION@' || fail "$page: version not filled in"
  done
  # The version they name is the one kelto-cli --version shows.
  version=$("$prefix/bin/kelto-cli" --version)
  version=${version#kelto-cli }
  for page in "$share"/man/man1/*.1.gz; do
    gzip -dc "$page" | grep -q "^\.TH .* \"Kelto $version\" " || fail "$page does not name version $version"
  done
fi

# The desktop finds the type of a ".cpy" file and its icon from the prefix.
if need update-mime-database xdg-mime gio; then
  update-mime-database "$share/mime" >/dev/null 2>&1 || fail "update-mime-database"
  mkdir -p "$work/home" "$work/empty"
  head -c 64 /dev/urandom > "$work/sample.cpy"
  # GNOME: xdg-mime then asks gio, which reads the shared MIME database.
  run() {
    env -u XDG_CONFIG_DIRS HOME="$work/home" XDG_DATA_HOME="$work/empty" XDG_CONFIG_HOME="$work/home" \
      XDG_DATA_DIRS="$share" XDG_CURRENT_DESKTOP=GNOME "$@"
  }
  type=$(run xdg-mime query filetype "$work/sample.cpy" 2>/dev/null)
  [ "$type" = application/x-kelto ] || fail "xdg-mime says the type is '$type'"
  icons=$(run gio info -a standard::icon "$work/sample.cpy" 2>/dev/null)
  grep -q 'application-x-kelto' <<<"$icons" || fail "the file's icons are: $icons"
  # The package does not make itself the default application.
  default=$(run xdg-mime query default application/x-kelto 2>/dev/null)
  [ -z "$default" ] || fail "the type has a default application: $default"
fi

# The Debian package.
if need cpack dpkg-deb; then
  (cd "$build" && cpack -G DEB -B "$work/deb" >/dev/null) || fail "cpack"
  deb=$(ls "$work"/deb/*.deb)
  info=$(dpkg-deb -I "$deb")
  field() { sed -n "s/^ $1: //p" <<<"$info"; }
  [ "$(field Package)" = kelto ] || fail "Package: $(field Package)"
  [ -n "$(field Version)" ] || fail "no Version"
  [ "$(field Architecture)" = "$(dpkg --print-architecture)" ] || fail "Architecture: $(field Architecture)"
  depends=$(field Depends)
  for dep in libqt6widgets6 libqt6gui6 libqt6core6 qt6-qpa-plugins libzxcvbn0 libdbus-1-3 \
             "fonts-vlgothic | fonts-noto-cjk"; do
    grep -qF "$dep" <<<"$depends" || fail "Depends lacks $dep: $depends"
  done
  grep -qF qt6-wayland <<<"$(field Recommends)" || fail "Recommends lacks qt6-wayland: $(field Recommends)"
  [ -n "$(field Maintainer)" ] || fail "no Maintainer"
  [ -n "$(field Description)" ] || fail "no Description"
  contents=$(dpkg-deb -c "$deb" | awk '{print $6}')
  for f in "${expected[@]}"; do
    grep -qx "./usr/$f" <<<"$contents" || fail "the package lacks /usr/$f"
  done
  # Unpacked into a throwaway root, the programs are whole and run.
  dpkg-deb -x "$deb" "$work/root"
  "$work/root/usr/bin/kelto-cli" --version >/dev/null || fail "the packaged kelto-cli does not run"
fi

if [ ${#skipped[@]} -gt 0 ]; then
  echo "Skipped the parts that need: ${skipped[*]}"
  exit 77
fi
echo "Installation checked"

#!/usr/bin/env bash
# Installs the Debian packages the build needs, when they are missing.
set -euo pipefail

packages=(cmake g++ make pkg-config libgtest-dev libgmock-dev libbenchmark-dev
          libssl-dev openssl libcli11-dev libzxcvbn-dev libdbus-1-dev
          qt6-base-dev qt6-translations-l10n fonts-vlgothic xvfb xauth xdotool dbus at-spi2-core python3-pyatspi
          xdg-utils shared-mime-info desktop-file-utils libglib2.0-bin hicolor-icon-theme groff-base
          qt6-wayland weston python3-gi zsh fish locales)
# The tests start both programs under an English and a Japanese locale.
locales=(en_US.UTF-8 ja_JP.UTF-8)
# The benchmarks' yardsticks, only when asked for.
[ "${1:-}" = --bench ] && packages+=(age)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "Missing packages: ${missing[*]} (run as root, or install them with apt-get)" >&2
    exit 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# "locale -a" spells them in lower case without the dash.
have=$(locale -a 2>/dev/null | tr 'A-Z' 'a-z' | tr -d '-')
absent=()
for l in "${locales[@]}"; do
  grep -qx "$(tr 'A-Z' 'a-z' <<<"$l" | tr -d '-')" <<<"$have" || absent+=("$l")
done
[ ${#absent[@]} -eq 0 ] && exit 0
if [ "$(id -u)" -ne 0 ]; then
  echo "Missing locales: ${absent[*]} (run as root, or add them to /etc/locale.gen and run locale-gen)" >&2
  exit 1
fi
for l in "${absent[@]}"; do
  sed -i "s/^# *\($l UTF-8\)/\1/" /etc/locale.gen
  grep -q "^$l UTF-8" /etc/locale.gen || echo "$l UTF-8" >> /etc/locale.gen
done
locale-gen >/dev/null

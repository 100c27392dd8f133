#!/usr/bin/env bash
# Installs the Debian packages the build needs, when they are missing.
set -euo pipefail

packages=(cmake g++ make pkg-config libgtest-dev libgmock-dev libbenchmark-dev
          libssl-dev openssl libcli11-dev
          qt6-base-dev qt6-translations-l10n fonts-vlgothic xvfb xauth xdotool dbus
          xdg-utils shared-mime-info desktop-file-utils libglib2.0-bin hicolor-icon-theme groff-base)
# The benchmarks' yardsticks, only when asked for.
[ "${1:-}" = --bench ] && packages+=(age)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
  echo "Missing packages: ${missing[*]} (run as root, or install them with apt-get)" >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
apt-get update -q
apt-get install -y -q --no-install-recommends "${missing[@]}"

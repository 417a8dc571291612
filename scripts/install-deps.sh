#!/usr/bin/env bash
# Installs every Debian package the project needs to build, run and test;
# with --packaging, also what building and checking its Debian packages
# needs. Safe to run again: packages already present are left alone.
set -euo pipefail

PACKAGES=(
  # toolchain
  build-essential cmake pkg-config git clang libclang-rt-14-dev lld
  # core libraries
  libhidapi-dev libusb-1.0-0-dev libusb-1.0-0 libsqlite3-dev nlohmann-json3-dev
  libasio-dev libssl-dev libsecret-1-dev libglib2.0-dev
  # desktop application
  qt6-base-dev qt6-svg-dev libqt6svg6 fonts-wqy-microhei
  # tests and benchmarks
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  xvfb xauth trayer x11-utils python3-aiosmtpd openssl
  dbus dbus-x11 gnome-keyring libsecret-tools
  # the accessibility bus and a screen reader's view of it
  at-spi2-core python3-pyatspi
  # NUT's own programs, the peers of the NUT tests
  nut-client nut-server
)
if [ "${1:-}" = "--packaging" ]; then
  PACKAGES+=(dpkg-dev debhelper lintian desktop-file-utils)
fi

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "All required packages are installed."
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  SUDO="sudo"
fi

echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update
$SUDO apt-get install -y --no-install-recommends "${missing[@]}"

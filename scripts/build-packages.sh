#!/usr/bin/env bash
# Builds the Debian packages of the editions named (default: all four) from
# this tree, checks them with lintian (no errors or warnings allowed) and
# puts them in dist/.
#
# Usage: scripts/build-packages.sh [orvane] [brimvolt] [kelmar] [palvex]
#   ORVANE_UPDATE_FEED_URL  https:// address of the update feed, in which
#                           "{edition}" becomes each package's edition
#                           (default: none; the packages then say so when
#                           asked to check for updates)
set -euo pipefail
cd "$(dirname "$0")/.."

editions=(orvane brimvolt kelmar palvex)
wanted=("$@")
if [ ${#wanted[@]} -eq 0 ]; then
  wanted=("${editions[@]}")
fi
profiles=()
for edition in "${editions[@]}"; do
  if [[ ! " ${wanted[*]} " =~ " ${edition} " ]]; then
    profiles+=("pkg.orvane-ups-monitor.no-${edition}")
  fi
done
for edition in "${wanted[@]}"; do
  if [[ ! " ${editions[*]} " =~ " ${edition} " ]]; then
    echo "No edition named \"${edition}\"; the editions are: ${editions[*]}" >&2
    exit 2
  fi
done

bash scripts/install-deps.sh --packaging

# dpkg-buildpackage writes next to the source folder and leaves build trees
# in it: build a copy in a scratch folder instead.
work="$(mktemp -d /tmp/orvane-packages.XXXXXX)"
trap 'rm -rf "$work"' EXIT
mkdir "$work/src"
tar -cf - --exclude='./build*' --exclude=./dist --exclude=./.git --exclude=./.cache . | tar -xf - -C "$work/src"

options=(--build=binary --no-sign)
if [ ${#profiles[@]} -gt 0 ]; then
  options+=("--build-profiles=$(IFS=,; echo "${profiles[*]}")")
fi
(
  cd "$work/src"
  export DEB_BUILD_OPTIONS="parallel=2 noddebs"
  export ORVANE_UPDATE_FEED_URL="${ORVANE_UPDATE_FEED_URL:-}"
  dpkg-buildpackage "${options[@]}"
)

lintian --fail-on error,warning "$work"/*.changes
mkdir -p dist
for deb in "$work"/*.deb; do
  cp "$deb" dist/
  echo "dist/$(basename "$deb")"
done

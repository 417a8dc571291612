#!/usr/bin/env bash
# Installs one edition's package into a scratch root with dpkg (a database
# of its own; nothing of this machine's is touched), checks what it holds,
# runs the installed program's --version, then purges the package and
# checks that nothing is left behind.
#
# Usage: tests/packaging/install_test.sh PACKAGE.deb
# The program is /usr/bin/<package name>; --version must print the name in
# its desktop entry and the package's version (not a development build).
set -euo pipefail

deb="$(realpath "$1")"
package="$(dpkg-deb --field "$deb" Package)"
version="$(dpkg-deb --field "$deb" Version)"
root="$(mktemp -d /tmp/package-root.XXXXXX)"
log="$(mktemp /tmp/package-root-log.XXXXXX)"
trap 'rm -rf "$root" "$log"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
touch "$root/var/lib/dpkg/status"
# The scratch root has no shell to run the package's scripts in: they run
# here, told by DPKG_ROOT that the package goes elsewhere. The libraries it
# depends on are this machine's, so the empty database's complaints about
# them are only logged.
dpkg=(dpkg --root="$root" --force-script-chrootless --force-depends --log=/dev/null)
"${dpkg[@]}" --install "$deb" >"$log" 2>&1 || { cat "$log" >&2; exit 1; }

for file in "/usr/bin/$package" "/usr/share/applications/$package.desktop" \
            "/usr/share/icons/hicolor/scalable/apps/$package.svg" "/usr/share/man/man1/$package.1.gz" \
            "/lib/udev/rules.d/70-$package.rules" "/usr/share/doc/$package/copyright" \
            /usr/bin/orvane-upsd /lib/systemd/system/orvane-upsd.service /usr/share/man/man8/orvane-upsd.8.gz; do
  [ -e "$root$file" ] || fail "$file is missing"
done

desktop="$root/usr/share/applications/$package.desktop"
if [ -e "$desktop" ]; then
  desktop-file-validate "$desktop" || fail "the desktop entry does not validate"
  grep -qx "Exec=$package" "$desktop" || fail "the desktop entry does not start $package"
  grep -qx "Icon=$package" "$desktop" || fail "the desktop entry does not show the icon $package"
  name="$(sed -n 's/^Name=//p' "$desktop")"
  answer="$("$root/usr/bin/$package" --version)" || fail "--version failed"
  [ "$answer" = "$name $version" ] || fail "--version says \"$answer\", not \"$name $version\""
fi
for page in "$root/usr/share/man/man1/$package.1.gz" "$root/usr/share/man/man8/orvane-upsd.8.gz"; do
  [ -e "$page" ] || continue
  warnings="$(LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z "$page" 2>&1 >/dev/null)"
  [ -z "$warnings" ] || fail "the man page $(basename "$page") has warnings: $warnings"
done
if [ -x "$root/usr/bin/orvane-upsd" ]; then
  [ "$("$root/usr/bin/orvane-upsd" --version)" = "$answer" ] || fail "orvane-upsd --version does not say \"$answer\""
fi

"${dpkg[@]}" --purge "$package" >"$log" 2>&1 || { cat "$log" >&2; exit 1; }
left="$(find "$root" -mindepth 1 -not -path "$root/var/lib/dpkg*" -not -path "$root/var/log*" \
        -not -type d)"
[ -z "$left" ] || fail "files left after purging: $left"

if [ "$failures" -gt 0 ]; then
  exit 1
fi
echo "$package $version: installs, answers \"$answer\", and leaves nothing behind"

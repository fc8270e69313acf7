#!/bin/sh
# The Debian package passes lintian: no error, no warning, no hardening tag; its desktop entry
# names the installed icon; its Depends name each package once and none of the commands or
# libraries the programs do not use; what it recommends brings no terminal.
#   lintian.sh BUILD_DIR      packages that build (cpack) in a scratch folder, then checks it
#   lintian.sh PACKAGE.deb    checks that package (scripts/package runs it on the release build)
# Exit 77 (skipped) without lintian or dpkg-dev.
set -eu
for tool in lintian dpkg-deb dpkg-shlibdeps; do
  command -v "$tool" >/dev/null || { echo "$tool missing: skipped"; exit 77; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
if [ -d "$1" ]; then
  (cd "$1" && cpack -G DEB -B "$work" >"$work/cpack.log" 2>&1) || { cat "$work/cpack.log"; exit 1; }
  deb=$(ls "$work"/*.deb)
else
  deb=$1
fi
fail=0

# 1. lintian, informational tags shown too (the hardening ones among them count).
lintian --tag-display-limit 0 -I "$deb" >"$work/lintian" 2>&1 || true
grep -v 'running with root privileges' "$work/lintian" || true
if grep -Eq '^[EW]: |hardening-' "$work/lintian"; then
  echo "lintian: errors, warnings or hardening tags above"
  fail=1
fi

# 2. The desktop entry's icon is the installed icon.
mkdir "$work/tree"
dpkg-deb -x "$deb" "$work/tree"
icon=$(sed -n 's/^Icon=//p' "$work"/tree/usr/share/applications/*.desktop)
if ! ls "$work"/tree/usr/share/icons/hicolor/*/apps/"$icon".* >/dev/null 2>&1; then
  echo "Icon=$icon: no such icon installed"
  fail=1
fi

# 3. Depends: each package once, none that nothing uses.
dpkg-deb -f "$deb" Depends | tr ',' '\n' | sed 's/^ *//; s/ .*//' | sort >"$work/depends"
if [ -n "$(uniq -d "$work/depends")" ]; then
  echo "named twice in Depends: $(uniq -d "$work/depends" | tr '\n' ' ')"
  fail=1
fi
for unused in qpdf tesseract-ocr poppler-utils libqt6concurrent6 qt6-image-formats-plugins; do
  if grep -qx "$unused" "$work/depends"; then
    echo "Depends names $unused, which the programs do not use"
    fail=1
  fi
done

# 4. Recommends: nothing that brings a terminal emulator along.
recommends=$(dpkg-deb -f "$deb" Recommends | tr ',|' '\n\n' | sed 's/^ *//; s/ .*//' | grep -v '^$' || true)
if command -v apt-cache >/dev/null && [ -n "$recommends" ]; then
  # shellcheck disable=SC2086
  if apt-cache depends --recurse --no-suggests --no-conflicts --no-breaks --no-replaces --no-enhances $recommends \
       2>/dev/null | grep -Eq '(Depends|Recommends): <?(x-terminal-emulator|xterm|gnome-terminal|konsole)>?$'; then
    echo "Recommends ($recommends) brings a terminal emulator"
    fail=1
  fi
fi
# 5. The changelog's latest entry is this version.
logged=$(gzip -dc "$work"/tree/usr/share/doc/brievon/changelog.gz | sed -n '1s/^[^(]*(\([^)]*\)).*/\1/p')
if [ "$logged" != "$(dpkg-deb -f "$deb" Version)" ]; then
  echo "packaging/changelog starts with $logged, the package is $(dpkg-deb -f "$deb" Version)"
  fail=1
fi
exit $fail

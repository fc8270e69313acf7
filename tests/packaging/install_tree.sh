#!/bin/sh
# Installs the build into a scratch prefix and checks the installed files: exactly the
# programs, assets and desktop files, nothing from the tests or benchmarks.
#   install_tree.sh BUILD_DIR
set -eu
build=$1
dest=$(mktemp -d)
trap 'rm -rf "$dest"' EXIT
cmake --install "$build" --prefix "$dest/usr" >/dev/null
(cd "$dest" && find . -type f | sort) >"$dest/actual"
sort >"$dest/expected" <<'LIST'
./usr/bin/brievon
./usr/bin/brievon-cli
./usr/share/applications/fr.brievon.Brievon.desktop
./usr/share/brievon/assets/google_credentials_editor.json
./usr/share/icons/hicolor/scalable/apps/fr.brievon.Brievon.svg
./usr/share/man/man1/brievon-cli.1.gz
./usr/share/man/man1/brievon.1.gz
./usr/share/metainfo/fr.brievon.Brievon.metainfo.xml
LIST
grep -v '^./actual$\|^./expected$' "$dest/actual" >"$dest/files" || true
if ! diff -u "$dest/expected" "$dest/files"; then
  echo "Installed files differ from the expected layout."
  exit 1
fi
# The installed command-line tool runs and names its version.
"$dest/usr/bin/brievon-cli" --version

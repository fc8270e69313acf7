#!/bin/sh
# Installs the build into a scratch prefix and checks the installed files: exactly the
# programs, assets and desktop files, nothing from the tests or benchmarks; the desktop
# files agree with each other; the installed brievon-cli runs.
#   install_tree.sh BUILD_DIR
set -eu
build=$1
dest=$(mktemp -d)
lists=$(mktemp -d)
trap 'rm -rf "$dest" "$lists"' EXIT
cmake --install "$build" --prefix "$dest/usr" >/dev/null
(cd "$dest" && find . -type f | sort) >"$lists/actual"
sort >"$lists/expected" <<'LIST'
./usr/bin/brievon
./usr/bin/brievon-cli
./usr/libexec/brievon/brievon-cli-documents
./usr/share/applications/fr.brievon.Brievon.desktop
./usr/share/bash-completion/completions/brievon-cli
./usr/share/brievon/assets/google_credentials_editor.json
./usr/share/doc/brievon/changelog.gz
./usr/share/doc/brievon/copyright
./usr/share/icons/hicolor/scalable/apps/fr.brievon.Brievon.svg
./usr/share/man/man1/brievon-cli.1.gz
./usr/share/man/man1/brievon.1.gz
./usr/share/metainfo/fr.brievon.Brievon.metainfo.xml
LIST
if ! diff -u "$lists/expected" "$lists/actual"; then
  echo "Installed files differ from the expected layout."
  exit 1
fi
# Metainfo, desktop entry and icon agree with each other in the installed tree.
if command -v appstreamcli >/dev/null; then
  appstreamcli validate-tree --no-net "$dest" >"$lists/validate" 2>&1 || { cat "$lists/validate"; exit 1; }
fi
# The installed brievon-cli needs no document library; it hands a document command to the
# installed document program (here: a text file made a PDF beside it).
if command -v readelf >/dev/null; then
  heavy=$(readelf -d "$dest/usr/bin/brievon-cli" | grep -E 'NEEDED.*lib(vips|heif|poppler|tesseract|lept|qpdf|hpdf|zip)' || true)
  [ -z "$heavy" ] || { echo "brievon-cli needs document libraries:"; echo "$heavy"; exit 1; }
fi
printf 'Bonjour Maître\n' >"$lists/note.txt"
(mkdir "$lists/home" && cd / && HOME="$lists/home" "$dest/usr/bin/brievon-cli" topdf -q "$lists/note.txt") || { echo "topdf through the installed programs failed"; exit 1; }
[ -s "$lists/note.pdf" ] || { echo "topdf wrote no PDF"; exit 1; }
# The installed completion loads in bash and completes the commands.
if command -v bash >/dev/null; then
  words=$(bash -c '. "$0"; COMP_WORDS=(brievon-cli oc); COMP_CWORD=1; _brievon_cli; echo "${COMPREPLY[*]}"' \
          "$dest/usr/share/bash-completion/completions/brievon-cli")
  [ "$words" = "ocr" ] || { echo "bash completion of brievon-cli: '$words'"; exit 1; }
fi
# The installed command-line tool runs and names its version.
"$dest/usr/bin/brievon-cli" --version

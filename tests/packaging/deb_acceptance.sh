#!/usr/bin/env bash
# Acceptance of the Debian package on this machine (as root; not part of ctest: it installs
# and removes a system package). Installs DEB, OCRs a generated scan with the installed
# brievon-cli from another folder, checks the version, purges the package and checks that
# none of its files is left. The machine ends as it was (brievon must not be installed before).
#   tests/packaging/deb_acceptance.sh build/brievon_<version>_<arch>.deb
set -euo pipefail
deb=$(realpath "$1")
if dpkg-query -W -f='${Status}' brievon 2>/dev/null | grep -q 'install ok installed'; then
  echo "brievon est déjà installé : désinstallez-le d'abord." >&2
  exit 1
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
version=$(dpkg-deb -f "$deb" Version)

DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "$deb" >/dev/null
purge() { DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq brievon >/dev/null; }
trap 'purge || true; rm -rf "$work"' EXIT
dpkg -L brievon >"$work/files"

# A one-page scan: text rendered to an image by Ghostscript, wrapped in a PDF by brievon-cli.
mkdir -p "$work/home" "$work/case/PDF"
cat >"$work/page.ps" <<'PS'
%!PS
/Helvetica findfont 28 scalefont setfont
72 700 moveto (Tribunal judiciaire de Paris) show
72 650 moveto (Conclusions du demandeur) show
showpage
PS
gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=pnggray -r200 -sOutputFile="$work/scan.png" "$work/page.ps"
export HOME=$work/home
(cd / && env -u TESSDATA_PREFIX /usr/bin/brievon-cli topdf "$work/scan.png" >/dev/null)
mv "$work/scan.pdf" "$work/case/PDF/"
(cd / && env -u TESSDATA_PREFIX /usr/bin/brievon-cli ocr "$work/case/PDF" >/dev/null 2>&1)
grep -q "Tribunal judiciaire" "$work"/case/OCR/*_OCR.txt || { echo "OCR : texte non reconnu" >&2; exit 1; }
[ -n "$(ls "$work"/case/OCR/*_OCR.pdf)" ]
[ "$(/usr/bin/brievon-cli --version)" = "Brievon $version" ] || { echo "version différente de $version" >&2; exit 1; }
# brievon-cli itself loads no document library (the OCR above went through the document program).
if ldd /usr/bin/brievon-cli | grep -E 'lib(vips|heif|poppler|tesseract|lept|qpdf|hpdf)' >&2; then
  echo "brievon-cli charge des bibliothèques de documents" >&2; exit 1
fi

purge
trap 'rm -rf "$work"' EXIT
left=0
while read -r f; do
  # Folders shared with other packages (/usr, /usr/share...) stay; files and our own folders go.
  if [ -e "$f" ] && { [ ! -d "$f" ] || [ -z "$(dpkg -S "$f" 2>/dev/null)" ]; }; then
    echo "reste après purge : $f" >&2
    left=1
  fi
done <"$work/files"
[ "$left" = 0 ]
echo "Paquet $version : installation, OCR, version et purge vérifiés."

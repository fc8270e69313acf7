# Shared set-up of scripts/run, scripts/test and scripts/package: Debian packages, configure, build.
# shellcheck shell=bash

BRV_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BRV_BUILD=${BRV_BUILD:-$BRV_ROOT/build}

BRV_PKGS_BUILD="cmake ninja-build g++ pkg-config qt6-base-dev qt6-base-dev-tools qt6-image-formats-plugins \
qtkeychain-qt6-dev libgmime-3.0-dev libqpdf-dev libhpdf-dev libvips-dev libheif-dev libtesseract-dev \
libleptonica-dev libzip-dev libgsf-1-dev libssl-dev libpoppler-cpp-dev libsecret-1-0 libfreetype-dev libfontconfig-dev"
BRV_PKGS_RUNTIME="tesseract-ocr tesseract-ocr-fra poppler-utils libpoppler-cpp0v5 ghostscript qpdf libreoffice-writer-nogui \
libreoffice-calc-nogui libreoffice-impress-nogui fonts-dejavu-core fonts-liberation2 fonts-symbola fonts-noto-color-emoji \
xdg-utils qt6-translations-l10n"
BRV_PKGS_TEST="libgtest-dev libgmock-dev dovecot-imapd gnome-keyring dbus dbus-x11 libsecret-1-0 xvfb xauth \
openssl python3 libsecret-tools desktop-file-utils appstream groff-base lintian dpkg-dev file exfat-fuse exfatprogs fuse3"
BRV_PKGS_PACKAGE="dpkg-dev file lintian"

brv_missing_packages() {
  local p missing=()
  for p in "$@"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
      missing+=("$p")
    fi
  done
  echo "${missing[@]:-}"
}

# brv_install PKG... : installs what is missing (apt-get update only when something is).
brv_install() {
  local missing
  missing=$(brv_missing_packages "$@")
  [ -z "$missing" ] && return 0
  if ! command -v apt-get >/dev/null 2>&1; then
    echo "Paquets manquants (installation automatique réservée à Debian) : $missing" >&2
    return 1
  fi
  local sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  echo "Installing: $missing"
  # Another installer at work (a second checkout's set-up) is waited for, not failed on.
  $sudo apt-get -o DPkg::Lock::Timeout=900 update -qq
  # shellcheck disable=SC2086
  DEBIAN_FRONTEND=noninteractive $sudo apt-get -o DPkg::Lock::Timeout=900 install -y -qq \
    --no-install-recommends $missing
}

brv_build() {
  local tests=${1:-ON}
  cmake -S "$BRV_ROOT" -B "$BRV_BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DBRIEVON_BUILD_TESTS="$tests" >/dev/null
  # BRV_JOBS caps the compile jobs (several checkouts building on one machine); default: all cores.
  cmake --build "$BRV_BUILD" --parallel "${BRV_JOBS:-$(nproc)}"
}

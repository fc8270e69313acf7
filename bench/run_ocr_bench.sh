#!/bin/sh
# Runs bench_ocr (see README.md, "bench_ocr"). Installs Debian's ocrmypdf first when it is
# missing: it is a point of comparison only, never used by the program.
set -e
build=${1:-/work/main/build}
shift || true
if ! command -v ocrmypdf >/dev/null 2>&1; then
    DEBIAN_FRONTEND=noninteractive apt-get install -y ocrmypdf
fi
ninja -C "$build" bench_ocr brievon-cli
exec "$build/bench/bench_ocr" "$@"

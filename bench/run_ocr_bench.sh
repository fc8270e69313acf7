#!/bin/sh
# Runs bench_ocr (see README.md, "bench_ocr"): step 5 and the searchable copy against
# ocrmypdf on the same scans and cores. Installs Debian's ocrmypdf first when it is
# missing: it is a point of comparison only, never used by the program.
# Usage: bench/run_ocr_bench.sh [build folder] [rounds=1] [page counts=12,48]
set -e
build=${1:-$(cd "$(dirname "$0")/.." && pwd)/build}
shift || true
if ! command -v ocrmypdf >/dev/null 2>&1; then
    sudo=""
    [ "$(id -u)" -ne 0 ] && sudo="sudo"
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends ocrmypdf
fi
ninja -C "$build" bench_ocr brievon-cli
exec "$build/bench/bench_ocr" "${1:-1}" "${2:-12,48}"

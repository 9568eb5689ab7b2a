#!/usr/bin/env bash
# Installs the Debian packages that building, testing and running need.
# Idempotent: does nothing when every package is already present, and runs
# `apt-get update` only when something has to be installed.
# Extra groups as arguments: `fuzz` (clang, libFuzzer: scripts/fuzz.sh),
# `bench` (wrk, vipsthumbnail, nginx, galera-4 and mariadb-backup: the
# benchmarks under bench/).
set -euo pipefail

packages=(
  # toolchain
  g++ cmake make pkg-config libgtest-dev
  # compiler cache (scripts/build.sh) and a faster linker
  ccache lld
  # sanitizer runtimes (build-asan/, build-tsan/; g++ already pulls them in)
  libasan8 libubsan1 libtsan2
  # http server (header-only, standalone asio)
  librestinio-dev libasio-dev libhttp-parser-dev libfmt-dev
  # database server (tests and local runs) and client library
  mariadb-server mariadb-client libmariadb-dev
  # json, tokens, digests, tls
  nlohmann-json3-dev libssl-dev openssl
  # outgoing requests (the feeding platform, the mini-program login)
  libcurl4-openssl-dev
  # the metrics route's registry and text format (core library only)
  prometheus-cpp-dev
  # workbooks (openpyxl reads them back in tests)
  libxlsxwriter-dev zlib1g-dev python3 python3-openpyxl
  # workbook import: unzip and stream the sheet XML
  libzip-dev libexpat1-dev
  # thumbnails of uploaded images (JPEG through libvips, PNG and GIF through libpng and giflib)
  libvips-dev libpng-dev libgif-dev
  # scripts
  curl procps
  # the Debian package (scripts/package.sh: dpkg-shlibdeps, file) and its test (systemd-analyze)
  dpkg-dev file systemd
  # the API document viewer's test and the console's browser tests run in a
  # headless browser; a CJK font so that the console's Chinese is drawn as a
  # farm's browser draws it (text widths, screenshots)
  chromium fonts-wqy-microhei
)
# The viewer's files come from the npm registry at configure time: any
# Node.js with npm will do (Debian's when there is none).
if ! command -v npm >/dev/null 2>&1; then packages+=(nodejs npm); fi
for group in "$@"; do
  case "$group" in
    fuzz) packages+=(clang libclang-rt-14-dev) ;;
    bench) packages+=(wrk libvips-tools nginx galera-4 mariadb-backup) ;;
    *) echo "install-deps.sh: unknown group $group" >&2; exit 2 ;;
  esac
done

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "installing: ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"

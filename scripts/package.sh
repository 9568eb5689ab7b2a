#!/usr/bin/env bash
# Builds the Debian package rationd_<version>_amd64.deb from the plain build
# tree (build/, or BUILD_DIR) into its package/ folder and prints its path.
# What goes in: cmake/package.cmake and packaging/.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${BUILD_DIR:-build}
scripts/install-deps.sh
scripts/build.sh rationd rationd-sqlcheck console >/dev/null
out="$PWD/$dir/package"
rm -rf "$out"
mkdir -p "$out"
(cd "$dir" && cpack -G DEB -B "$out" >"$out/cpack.log" 2>&1) || { cat "$out/cpack.log" >&2; exit 1; }
ls "$out"/rationd_*.deb

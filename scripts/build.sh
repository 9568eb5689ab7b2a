#!/usr/bin/env bash
# Configures and builds into build/ (targets given as arguments, default all);
# BUILD_DIR names another tree for the plain build.
#
# SANITIZE=address builds into build-asan/ with AddressSanitizer, LeakSanitizer
# and UndefinedBehaviorSanitizer; SANITIZE=thread into build-tsan/ with
# ThreadSanitizer. Those trees are compiled at -O1 (quicker to build, clearer
# stacks) with assertions left on, and leave out the benchmarks and the console.
#
# Compiles go through ccache when it is installed (RATIOND_CCACHE=0: not),
# in its own directory kept between runs (~/.cache/ccache unless CCACHE_DIR
# says otherwise). Paths below the checkout count relative to it, so a fresh
# clone elsewhere finds what another clone compiled.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc 2>/dev/null || echo 2)
dir=${BUILD_DIR:-build}
args=(-DCMAKE_BUILD_TYPE="${BUILD_TYPE:-RelWithDebInfo}")
case "${SANITIZE:-}" in
  "") ;;
  address) dir=build-asan ;;
  thread) dir=build-tsan ;;
  *) echo "SANITIZE must be address or thread, not '$SANITIZE'" >&2; exit 2 ;;
esac
if [ -n "${SANITIZE:-}" ]; then
  # No console there: those builds never run npm or Vite.
  args+=(-DRATIOND_SANITIZE="$SANITIZE" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g" -DRATIOND_CONSOLE=OFF)
fi
if [ "${RATIOND_CCACHE:-1}" != 0 ] && command -v ccache >/dev/null 2>&1; then
  export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$PWD}
  export CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-true}
  args+=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
if [ ! -f "$dir/CMakeCache.txt" ]; then
  cmake -S . -B "$dir" "${args[@]}" >/dev/null
fi
if [ $# -eq 0 ]; then
  cmake --build "$dir" -j"$jobs"
else
  cmake --build "$dir" -j"$jobs" --target "$@"
fi

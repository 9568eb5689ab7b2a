#!/usr/bin/env bash
# Configures and builds into build/ (targets given as arguments, default all).
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc 2>/dev/null || echo 2)
if [ ! -f build/CMakeCache.txt ]; then
  cmake -S . -B build -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-RelWithDebInfo}" >/dev/null
fi
if [ $# -eq 0 ]; then
  cmake --build build -j"$jobs"
else
  for t in "$@"; do cmake --build build -j"$jobs" --target "$t"; done
fi

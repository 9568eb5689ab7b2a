#!/usr/bin/env bash
# The console's size and speed, as a browser sees them.
#
# 1. Sizes: every chunk of the built console (build/dist/static) with its
#    gzipped size, and the first screen's JavaScript and CSS in all: the
#    entry script of index.html, the chunks it imports before it runs
#    (modulepreload) and the style sheets. Target: at most 200 KB gzipped.
# 2. Times in headless Chromium (Debian's) against a running service, by
#    default ./run.sh's at http://127.0.0.1:8080 (or CONSOLE_URL), with the
#    demo data; median of RUNS (default 10), each in a new browser context:
#      - login: from the click on "log in" to the first menu painted (≤ 1 s)
#      - data page: from the click on "run" to a page of 20 rows shown (≤ 300 ms)
#      - dashboard: from opening the demo dashboard to its 6 tiles drawn (≤ 1 s)
#      - builder preview: from an edit to the preview drawn again (≤ 300 ms)
#    and, per screen, whether ECharts was loaded (only screens that draw may).
#
#   ./run.sh &  bench/console.sh
#   CONSOLE_URL=http://127.0.0.1:18080 RUNS=20 bench/console.sh
set -euo pipefail
cd "$(dirname "$0")/.."
dist=${CONSOLE_DIST:-build/dist}
url=${CONSOLE_URL:-http://127.0.0.1:8080}
[ -f "$dist/index.html" ] || { echo "no console in $dist: build it first (scripts/build.sh console)" >&2; exit 1; }

echo "== chunks (gzip -9 sizes)"
first=0
entries=$(grep -oE '(src|href)="/static/[^"]+\.(js|css)"' "$dist/index.html" | sed -E 's/.*"\/static\/([^"]+)"/\1/' | sort -u)
for f in $(cd "$dist/static" && ls); do
  raw=$(stat -c %s "$dist/static/$f")
  gz=$(gzip -9 -c "$dist/static/$f" | wc -c)
  mark=""
  if grep -qx "$f" <<<"$entries"; then mark=" (first screen)"; first=$((first + gz)); fi
  printf '%-44s %9d B  %8d B gzipped%s\n' "$f" "$raw" "$gz" "$mark"
done
printf 'first screen, JavaScript and CSS: %d B gzipped (%.1f KB; target 200 KB)\n' "$first" "$(echo "$first / 1024" | bc -l)"

echo "== times against $url"
if ! curl -sf "$url/healthz" >/dev/null; then
  echo "no service answers at $url: start ./run.sh (or set CONSOLE_URL)" >&2
  exit 1
fi
RUNS=${RUNS:-10} CONSOLE_URL=$url node bench/console-timing.mjs

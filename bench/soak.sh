#!/usr/bin/env bash
# A soak run: a mixed load on rationd over HTTP for a while, then whether it
# kept up, stayed small and lost or doubled no write.
#
# Starts a private MariaDB (stopped at the end) holding the schema, the demo
# data, a 100,000-row table soak_feed and the named statements of
# bench/soak_load.sh, serves rationd (CacheApiSql on, as run.sh writes it)
# from a temporary install directory, and runs one wrk process per endpoint
# class at the same time (the load of bench/soak_load.sh),
# 64 connections in all:
#
#   login  8   POST /auth
#   page  24   GetDataByName, a page of 20 rows
#   batch 10   GetDataByNames, two pages and a count
#   write 14   PostDataByName, snowid and a key unique to the request
#   exec   8   ExecDataByConfig: a validation, an insert, a read
#
# Prints per endpoint req/s, p50/p99 latency and errors (non-2xx, envelopes
# that are not "code":200 "msg":"ok", socket errors and timeouts); rationd's
# resident memory sampled every second (peak, mean of the first and the last
# quarter of the run); and checks every acknowledged write against the
# rows: each write reports the id of its row (soak_write.seq, numbered by
# the database), so every acknowledgement must find its own row, no key may
# be stored twice, and the only rows without an acknowledgement may be
# those of requests still in flight when wrk stopped. Ends with the targets
# met or not; the exit status is 1 when one is not met.
#
#   bench/soak.sh            60 s
#   bench/soak.sh 10         or SOAK_SECONDS=10 bench/soak.sh
set -euo pipefail
cd "$(dirname "$0")/.."
duration=${1:-${SOAK_SECONDS:-60}}
[[ "$duration" =~ ^[1-9][0-9]*$ ]] || { echo "usage: $0 [SECONDS]" >&2; exit 2; }

scripts/install-deps.sh bench
scripts/build.sh rationd

. bench/service.sh soak
. bench/soak_load.sh
soak_tables

write_conf true
start_rationd soak
token=$(login)
[ -n "$token" ] || { echo "login failed" >&2; exit 1; }
url="http://127.0.0.1:$http_port"

# Warm up (pool connections, prepared statements, allocator arenas); its
# rows carry another tag and are not counted.
run_wrk "warm$$" 3 "$tmp/warm" || { cat "$tmp"/warm-*.out >&2; exit 1; }

tag="soak$$x$(date +%s)"
rss_file="$tmp/rss"
: >"$rss_file"
(
  while kill -0 "$rationd_pid" 2>/dev/null; do
    awk '/^VmRSS/ {print $2}' "/proc/$rationd_pid/status" >>"$rss_file" 2>/dev/null || true
    sleep 1
  done
) &
sampler=$!
echo "soak: ${duration} s, 64 connections, tag $tag"
wrk_ok=1
run_wrk "$tag" "$duration" "$tmp/soak" || wrk_ok=0
kill "$sampler" 2>/dev/null || true
wait "$sampler" 2>/dev/null || true
hwm=$(awk '/^VmHWM/ {print $2}' "/proc/$rationd_pid/status")
alive=1
kill -0 "$rationd_pid" 2>/dev/null || alive=0

echo
echo "soak, ${duration} s, $(nproc) cores, load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
soak_table "$tmp/soak"

# Resident memory: peak, and the first against the last quarter of the samples.
read -r samples peak first last <<<"$(awk '
  { v[NR] = $1; if ($1 > peak) peak = $1 }
  END {
    q = int(NR / 4); if (q < 1) q = 1
    for (i = 1; i <= q; i++) a += v[i]
    for (i = NR - q + 1; i <= NR; i++) b += v[i]
    printf "%d %d %.0f %.0f\n", NR, peak, a / q, b / q
  }' "$rss_file")"
# The shape over the run: the mean of each tenth of the samples, in MB.
tenths=$(awk '{ v[NR] = $1 } END {
  for (t = 0; t < 10; t++) {
    lo = int(NR * t / 10) + 1; hi = int(NR * (t + 1) / 10); s = 0; n = 0
    for (i = lo; i <= hi; i++) { s += v[i]; n++ }
    if (n) printf "%s%.1f", (t ? " " : ""), s / n / 1024
  } }' "$rss_file")
growth=$(awk -v a="$first" -v b="$last" 'BEGIN { printf "%.1f", (a > 0 ? (b - a) * 100 / a : 0) }')
# Growing: the last quarter 10% and 2 MB or more above the first (below
# that, on a process this small, it is the allocator settling).
growing=$(awk -v a="$first" -v b="$last" 'BEGIN { print (b - a >= a / 10 && b - a >= 2048) ? 1 : 0 }')
mb() { awk -v kb="$1" 'BEGIN { printf "%.1f", kb / 1024 }'; }
echo "rationd RSS: peak $(mb "$peak") MB (VmHWM $(mb "$hwm") MB, $samples samples), first quarter $(mb "$first") MB, last quarter $(mb "$last") MB (${growth}%)"

echo "rationd RSS by tenths of the run (MB): $tenths"

soak_check_writes "$tmp/soak" "$tag"

verdict() {  # condition text
  if [ "$1" = 1 ]; then echo "  met      $2"; else echo "  NOT met  $2"; all_met=0; fi
}
all_met=1
echo "targets:"
verdict "$([ "$errors" -eq 0 ] && [ "$wrk_ok" = 1 ] && [ "$alive" = 1 ] && echo 1 || echo 0)" \
  "zero failed requests ($errors failed; rationd $([ "$alive" = 1 ] && echo running || echo GONE))"
verdict "$(soak_writes_ok && echo 1 || echo 0)" \
  "zero lost or duplicated rows (acknowledged but missing $((acks - matched)), keys stored twice $((rows - keys)), rows nobody asked for $((unacked > unanswered_writes + failed_writes ? unacked - unanswered_writes - failed_writes : 0)))"
verdict "$([ -n "$page_p99" ] && [ "$page_p99" -lt 50000 ] && echo 1 || echo 0)" \
  "paged read p99 < 50 ms ($(ms "${page_p99:-0}") ms)"
verdict "$([ "$peak" -lt $((150 * 1024)) ] && [ "$growing" = 0 ] && echo 1 || echo 0)" \
  "RSS < 150 MB and not growing (peak $(mb "$peak") MB, last quarter ${growth}% over the first)"
[ "$all_met" = 1 ]

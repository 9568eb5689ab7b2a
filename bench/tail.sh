#!/usr/bin/env bash
# Tail latency of the page read as the client sees it: a page of 20 rows at
# 64 connections, measured by wrk from the moment each request is sent,
# against the same statements sent straight to the database from 64
# threads (bench/api_ceiling), in two runs:
#   light   SELECT id, pastureid, name, qty, weight, price, made, note FROM
#           bench_feed WHERE pastureid = ? AND id > ? ORDER BY id
#           (20 of up to 10,000 matching rows), CacheApiSql false
#   heavy   SELECT * FROM bench_feed WHERE pastureid = ? ORDER BY id
#           (a count over 10,000 rows and a page of 20: the database is the
#           limit), CacheApiSql true
# bench_feed holds 100,000 rows in 10 pastures. rationd runs with its
# default settings (HandlerThreads 10), every request slower than SLOW_MS
# (default 1000) printing its timeline. For each run: p50, p99 and the
# slowest request of both, the targets (rationd's p99 at most 1.2 x the
# direct client's, no request over 4 x rationd's median), where the slow
# requests spent their time, and rationd's own wait histograms.
#
#   bench/tail.sh            20 s per run
#   DURATION=30 bench/tail.sh
set -euo pipefail
cd "$(dirname "$0")/.."
duration=${DURATION:-20}
slow_ms=${SLOW_MS:-1000}
conns=64

scripts/install-deps.sh bench
if [ -f "${BUILD_DIR:-build}/CMakeCache.txt" ]; then cmake "${BUILD_DIR:-build}" >/dev/null; fi
scripts/build.sh rationd api_ceiling
bin=${BUILD_DIR:-build}

. bench/service.sh tail
load_bench_feed
sql rationd <<'SQL'
-- lo picks the pasture (and, for the light read, where the page starts);
-- both statements take (lo, lo), so that the same clients drive both.
INSERT INTO apisql (sqlname, sqlstr, params, enable) VALUES
  ('bench_light', 'SELECT id, pastureid, name, qty, weight, price, made, note FROM bench_feed WHERE pastureid = ? % 10 AND id > ? ORDER BY id', 'lo,lo', 1),
  ('bench_heavy', 'SELECT * FROM bench_feed WHERE pastureid = ? % 10 AND ? >= 0 ORDER BY id', 'lo,lo', 1);
SQL

field() { sed -n "s/.*\b$1=\([^ ]*\).*/\1/p" <<<"$2"; }
ms() { awk -v us="$1" 'BEGIN { printf "%.1f", us / 1000 }'; }

# run_phase LABEL STATEMENT CACHE(true|false) DESCRIPTION
run_phase() {
  local label=$1 statement=$2 cache=$3 what=$4
  export PAGE_STATEMENT=$statement
  write_conf "$cache"
  sed -i "/^\[server\]/a SlowRequestLog = $slow_ms" "$inst/conf/app.ini"
  start_rationd "$label"
  local token url out svc direct
  token=$(login)
  url="http://127.0.0.1:$http_port/authdata/GetDataByName"
  echo
  echo "######## $label: $what"
  echo "warming up..."
  wrk -t2 -c16 -d3s -s bench/page.lua -H "token: $token" "$url" >/dev/null
  local before_slow
  before_slow=$(grep -c '^\[SLOW\]' "$tmp/rationd-$label.out" || true)
  curl -s "http://127.0.0.1:$http_port/metrics" >"$tmp/metrics-before.txt"

  echo "== rationd, $conns connections, ${duration} s"
  out=$(wrk -t2 -c"$conns" -d"${duration}s" --latency -s bench/page.lua -H "token: $token" "$url")
  echo "$out" | grep -E 'Latency|Req/Sec|requests in|RESULT|^ +(50|75|90|99)%'
  svc=$(grep '^RESULT' <<<"$out")
  curl -s "http://127.0.0.1:$http_port/metrics" >"$tmp/metrics-after.txt"
  stop_rationd

  local cache_flag=0
  [ "$cache" = true ] && cache_flag=1
  echo "== direct client, $conns connections, ${duration} s"
  direct=$("$bin/bench/api_ceiling" "127.0.0.1:$db_port" rationd "$db_password" rationd "$duration" "$conns" "$cache_flag")
  echo "$direct"

  local s50 s99 smax d50 d99 dmax errors
  s50=$(field p50_us "$svc"); s99=$(field p99_us "$svc"); smax=$(field max_us "$svc")
  d50=$(field p50_us "$direct"); d99=$(field p99_us "$direct"); dmax=$(field max_us "$direct")
  errors=$(( $(field non2xx "$svc") + $(field bad_body "$svc") + $(field socket_errors "$svc") ))

  echo
  echo "$label page read ($what), $conns connections, ${duration} s per run, $(nproc) cores"
  printf '%-14s %9s %9s %9s %9s\n' "" "req/s" "p50 ms" "p99 ms" "max ms"
  printf '%-14s %9s %9s %9s %9s\n' rationd "$(field rps "$svc")" "$(ms "$s50")" "$(ms "$s99")" "$(ms "$smax")"
  printf '%-14s %9s %9s %9s %9s\n' "direct client" "$(field 'req\/s' "$direct")" "$(ms "$d50")" "$(ms "$d99")" "$(ms "$dmax")"
  echo "errors: $errors"
  awk -v s99="$s99" -v d99="$d99" -v smax="$smax" -v s50="$s50" -v label="$label" 'BEGIN {
    r = (d99 > 0 ? s99 / d99 : 0); m = (s50 > 0 ? smax / s50 : 0)
    printf "%s: p99 / direct p99: %.2f (target at most 1.20) %s\n", label, r, (r <= 1.2 ? "met" : "MISSED")
    printf "%s: slowest / median: %.2f (target at most 4.00) %s\n", label, m, (m <= 4 ? "met" : "MISSED")
  }'

  # Where the requests slower than SLOW_MS waited: milliseconds after the
  # request was read at which the handler started, the connection was in
  # hand, the answer was complete and written.
  local slow
  slow=$(grep '^\[SLOW\]' "$tmp/rationd-$label.out" | tail -n +"$((before_slow + 1))" || true)
  echo "requests over ${slow_ms} ms (read to written): $(grep -c . <<<"$slow" || true)"
  if [ -n "$slow" ]; then
    awk '{
      for (i = 1; i <= NF; i++) {
        if ($i == "handler") h += $(i + 1)
        if ($i == "connection") c += $(i + 1)
        if ($i == "answered") a += $(i + 1)
        if ($i == "written") w += $(i + 1)
      }
      n++
    } END { if (n) printf "mean over them, ms after read: handler %.1f, connection %.1f, answered %.1f, written %.1f\n", h / n, c / n, a / n, w / n }' \
      <<<"$(sed 's/[(),]/ /g' <<<"$slow")"
  fi
  # rationd's own histograms over the measured run: the wait for a worker
  # and the write.
  local h
  for h in rationd_http_handler_queue_seconds rationd_http_write_seconds; do
    awk -v h="$h" '
      FNR == NR { if (index($1, h "_") == 1) before[$1] = $2; next }
      index($1, h "_") == 1 { d = $2 - before[$1]; if ($1 ~ /_count$/) n = d; else if ($1 ~ /_sum$/) s = d;
        else if ($1 ~ /le="(0.01|0.1|0.25|1)"/) { match($1, /le="[^"]*"/); le[substr($1, RSTART + 4, RLENGTH - 5)] = d } }
      END { if (n > 0) printf "%s: %d requests, mean %.2f ms; within 10 ms %.1f%%, 100 ms %.1f%%, 250 ms %.1f%%, 1 s %.1f%%\n",
        h, n, s / n * 1000, le["0.01"] * 100 / n, le["0.1"] * 100 / n, le["0.25"] * 100 / n, le["1"] * 100 / n }' \
      "$tmp/metrics-before.txt" "$tmp/metrics-after.txt"
  done
}

run_phase light bench_light false "20 of up to 10,000 matching rows, CacheApiSql false"
[ -n "${ONLY_LIGHT:-}" ] || run_phase heavy bench_heavy true "a count over 10,000 rows and 20 of them, CacheApiSql true"

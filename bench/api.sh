#!/usr/bin/env bash
# The page read endpoint over HTTP against the same database work done
# directly.
#
# Starts a private MariaDB (stopped at the end) holding the schema, the demo
# data, a 100,000-row table `bench_feed` and the named statement bench_page (a
# page of 20 rows out of 100 matching rows). Then, with CacheApiSql off and
# on, serves rationd from a temporary install directory and loads
# POST /authdata/GetDataByName with wrk at 1, 16 and 64 connections; after
# each HTTP run the same wrk load goes to bench/api_bare, an HTTP server on
# the same library and thread model that runs the same statements per
# request and does nothing else (no token, no parsing, no logging, a fixed
# answer): what any service doing this work over HTTP could reach on this
# machine. With the cache on, a second api_bare also does the work every page
# read needs on top of its statements, with rationd's own pieces (the body
# parsed, a log line, the rows written as JSON, an access line): what that
# leaves of the bare figure. Then bench/api_ceiling sends the statement
# sequence of one such request from as many threads, each on a connection of
# its own. With the cache on, an empty HTTP exchange (a 404) is timed too;
# the last table shows the CPU per request of each side.
#
#   bench/api.sh              10 s per run
#   DURATION=30 bench/api.sh
#
# wrk, the server, MariaDB and the ceiling client all share this machine's
# cores: the ratio is that of what each side gets out of the same box.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
duration=${DURATION:-10}
conns=(1 16 64)

scripts/install-deps.sh bench
# A build directory configured before api_ceiling existed needs to see it.
if [ -f build/CMakeCache.txt ]; then cmake build >/dev/null; fi
scripts/build.sh rationd api_ceiling api_bare metrics_bench page_json_bench

. bench/service.sh api
load_bench_feed
sql rationd <<'SQL'
INSERT INTO apisql (sqlname, sqlstr, params, enable) VALUES
  ('bench_page', 'SELECT * FROM bench_feed WHERE id > ? AND id <= ? + 100 ORDER BY id', 'lo,lo', 1);
SQL
# CPU seconds (user + system) a process has used so far.
cpu_seconds() {
  awk -v hz="$(getconf CLK_TCK)" '{ printf "%.2f", ($14 + $15) / hz }' "/proc/$1/stat"
}
cores() {  # cpu seconds before, after, wall seconds before, after: cores busy in between
  awk -v a="$1" -v b="$2" -v t0="$3" -v t1="$4" 'BEGIN { printf "%.2f", (b - a) / (t1 - t0) }'
}
# Context switches of all a process's threads so far: "voluntary involuntary"
# (went to sleep waiting; preempted while runnable).
switches() {
  cat /proc/"$1"/task/*/status 2>/dev/null |
    awk '/^voluntary_ctxt_switches/ { v += $2 } /^nonvoluntary_ctxt_switches/ { n += $2 } END { print v + 0, n + 0 }'
}
# switches before, after (each "vol invol"), req/s, wall seconds before, after: "vol/invol" per request
switches_per_request() {
  awk -v a="$1" -v b="$2" -v r="$3" -v t0="$4" -v t1="$5" 'BEGIN {
    split(a, x, " "); split(b, y, " "); n = r * (t1 - t0); if (n <= 0) n = 1
    printf "%.2f/%.2f", (y[1] - x[1]) / n, (y[2] - x[2]) / n }'
}
server_connections() {
  sql -N -e "SHOW GLOBAL STATUS LIKE 'Connections'" | awk '{print $2}'
}


field() {  # name line: the value of name=value in line
  sed -n "s/.*\b$1=\([^ ]*\).*/\1/p" <<<"$2"
}

declare -A svc_rps svc_p50 svc_p99 svc_err ceil_rps ceil_p50 ceil_p99 ceil_err opened
declare -A peak_rss svc_cpu db_cpu ceil_db_cpu svc_cpu_us db_cpu_us wrk_cpu_us ceil_cpu_us
declare -A floor_rps floor_rd_us floor_wrk_us bare_rps bare_p50 bare_p99 bare_err bare_cpu_us bare_db_cpu_us
declare -A work_rps work_cpu_us work_db_cpu_us
# Context switches per request of each server and of MariaDB serving it (cache on).
declare -A svc_cs svc_db_cs bare_cs bare_db_cs work_cs work_db_cs
bare_pid=""
work_pid=""
stop_bare() {
  if [ -n "$bare_pid" ]; then kill -TERM "$bare_pid" 2>/dev/null || true; wait "$bare_pid" 2>/dev/null || true; bare_pid=""; fi
  if [ -n "$work_pid" ]; then kill -TERM "$work_pid" 2>/dev/null || true; wait "$work_pid" 2>/dev/null || true; work_pid=""; fi
}
trap 'stop_bare; cleanup' EXIT
bare_port=$(free_port)
bare_url="http://127.0.0.1:$bare_port/authdata/GetDataByName"
work_port=$(free_port)
work_url="http://127.0.0.1:$work_port/authdata/GetDataByName"
# Keeps the figures of a page.lua RESULT line in the arrays <prefix>_rps,
# _p50, _p99 and _err under key.
store_result() {  # prefix key line
  local -n rps_=$1_rps p50_=$1_p50 p99_=$1_p99 err_=$1_err
  rps_[$2]=$(field rps "$3")
  p50_[$2]=$(field p50_us "$3")
  p99_[$2]=$(field p99_us "$3")
  err_[$2]=$(( $(field non2xx "$3") + $(field bad_body "$3") + $(field socket_errors "$3") ))
}
# Runs a command and appends a line "TIMED cpu_s=<user + system seconds>".
timed() {
  local f; f=$(mktemp "$tmp/time-XXXXXX")
  /usr/bin/time -f "TIMED cpu_s=%U+%S" -o "$f" "$@"
  awk -F'[=+]' '{ printf "TIMED cpu_s=%.2f\n", $2 + $3 }' "$f"
  rm -f "$f"
}
# cpu seconds before, after, req/s, wall seconds before, after: microseconds per request
per_request() {
  awk -v a="$1" -v b="$2" -v r="$3" -v t0="$4" -v t1="$5" \
    'BEGIN { n = r * (t1 - t0); printf "%.0f", (n > 0 ? (b - a) * 1e6 / n : 0) }'
}
db_pid=$(cat "$tmp/db/mariadb.pid")
load_start=$(cut -d' ' -f1-3 /proc/loadavg)
url="http://127.0.0.1:$http_port/authdata/GetDataByName"

for cache in false true; do
  c01=0; [ "$cache" = true ] && c01=1
  write_conf "$cache"
  start_rationd "cache-$cache"
  token=$(login)
  [ -n "$token" ] || { echo "login failed" >&2; exit 1; }
  # The bare server with as many handler threads as rationd has by default.
  build/bench/api_bare "127.0.0.1:$db_port" rationd "$db_password" rationd "$bare_port" 10 "$c01" \
    >"$tmp/bare-$cache.out" 2>&1 &
  bare_pid=$!
  if [ "$cache" = true ]; then
    # The same with the work every page read needs on top of its statements
    # (the body parsed, a log line, the page written as JSON, an access line).
    mkdir -p "$tmp/work-log"
    build/bench/api_bare "127.0.0.1:$db_port" rationd "$db_password" rationd "$work_port" 10 "$c01" "$tmp/work-log" \
      >"$tmp/work.out" 2>&1 &
    work_pid=$!
  fi
  for pid_port in "$bare_pid:$bare_port" ${work_pid:+"$work_pid:$work_port"}; do
    for _ in $(seq 1 100); do
      (exec 3<>"/dev/tcp/127.0.0.1/${pid_port#*:}") 2>/dev/null && break
      if ! kill -0 "${pid_port%%:*}" 2>/dev/null; then
        echo "api_bare did not start:" >&2; cat "$tmp/bare-$cache.out" "$tmp/work.out" >&2 2>/dev/null; exit 1
      fi
      sleep 0.1
    done
  done
  # Warm up: connections in the pool, prepared statements, page cache.
  wrk -t2 -c16 -d2s --latency -s bench/page.lua -H "token: $token" "$url" >/dev/null
  wrk -t2 -c16 -d2s --latency -s bench/page.lua "$bare_url" >/dev/null
  if [ -n "${PROFILE:-}" ] && [ "$cache" = true ] && command -v perf >/dev/null; then
    # Where rationd spends its time under load (PROFILE=1 bench/api.sh).
    wrk -t2 -c16 -d10s -s bench/page.lua -H "token: $token" "$url" >/dev/null &
    perf record -F 999 -g -o "$tmp/perf.data" -p "$rationd_pid" -- sleep 8 >/dev/null 2>&1
    wait
    perf report -i "$tmp/perf.data" --no-children --percent-limit 1.5 --stdio 2>/dev/null |
      grep -E '^ +[0-9]' | head -40
  fi
  for c in "${conns[@]}"; do
    key="$cache/$c"
    before=$(server_connections)
    s0=$(switches "$rationd_pid"); ds0=$(switches "$db_pid")
    rd0=$(cpu_seconds "$rationd_pid"); db0=$(cpu_seconds "$db_pid"); t0=$(date +%s.%N)
    threads=2; [ "$c" -lt 2 ] && threads=1  # wrk wants a connection per thread at least
    out=$(timed wrk -t"$threads" -c"$c" -d"${duration}s" --latency -s bench/page.lua -H "token: $token" "$url")
    rd1=$(cpu_seconds "$rationd_pid"); db1=$(cpu_seconds "$db_pid"); t1=$(date +%s.%N)
    s1=$(switches "$rationd_pid"); ds1=$(switches "$db_pid")
    after=$(server_connections)
    svc_cpu[$key]=$(cores "$rd0" "$rd1" "$t0" "$t1"); db_cpu[$key]=$(cores "$db0" "$db1" "$t0" "$t1")
    echo "== rationd CacheApiSql=$cache, $c connections"
    echo "$out"
    line=$(grep '^RESULT' <<<"$out")
    store_result svc "$key" "$line"
    svc_cpu_us[$key]=$(per_request "$rd0" "$rd1" "${svc_rps[$key]}" "$t0" "$t1")
    db_cpu_us[$key]=$(per_request "$db0" "$db1" "${svc_rps[$key]}" "$t0" "$t1")
    wrk_cpu_us[$key]=$(awk -v s="$(field cpu_s "$(grep '^TIMED' <<<"$out")")" -v n="$(field requests "$line")" \
      'BEGIN { printf "%.0f", (n > 0 ? s * 1e6 / n : 0) }')
    opened[$key]=$(( after - before - 1 ))  # less the second status read itself
    svc_cs[$key]=$(switches_per_request "$s0" "$s1" "${svc_rps[$key]}" "$t0" "$t1")
    svc_db_cs[$key]=$(switches_per_request "$ds0" "$ds1" "${svc_rps[$key]}" "$t0" "$t1")
    s0=$(switches "$bare_pid"); ds0=$(switches "$db_pid")
    b0=$(cpu_seconds "$bare_pid"); db0=$(cpu_seconds "$db_pid"); t0=$(date +%s.%N)
    out=$(wrk -t"$threads" -c"$c" -d"${duration}s" --latency -s bench/page.lua "$bare_url")
    b1=$(cpu_seconds "$bare_pid"); db1=$(cpu_seconds "$db_pid"); t1=$(date +%s.%N)
    s1=$(switches "$bare_pid"); ds1=$(switches "$db_pid")
    line=$(grep '^RESULT' <<<"$out")
    echo "== api_bare, $c connections: $line"
    store_result bare "$key" "$line"
    bare_cpu_us[$key]=$(per_request "$b0" "$b1" "${bare_rps[$key]}" "$t0" "$t1")
    bare_db_cpu_us[$key]=$(per_request "$db0" "$db1" "${bare_rps[$key]}" "$t0" "$t1")
    bare_cs[$key]=$(switches_per_request "$s0" "$s1" "${bare_rps[$key]}" "$t0" "$t1")
    bare_db_cs[$key]=$(switches_per_request "$ds0" "$ds1" "${bare_rps[$key]}" "$t0" "$t1")
    if [ -n "$work_pid" ] && [ "$c" -gt 1 ]; then
      [ "$c" = 16 ] && wrk -t2 -c16 -d2s -s bench/page.lua "$work_url" >/dev/null
      s0=$(switches "$work_pid"); ds0=$(switches "$db_pid")
      b0=$(cpu_seconds "$work_pid"); db0=$(cpu_seconds "$db_pid"); t0=$(date +%s.%N)
      line=$(wrk -t"$threads" -c"$c" -d"${duration}s" --latency -s bench/page.lua "$work_url" | grep '^RESULT')
      b1=$(cpu_seconds "$work_pid"); db1=$(cpu_seconds "$db_pid"); t1=$(date +%s.%N)
      s1=$(switches "$work_pid"); ds1=$(switches "$db_pid")
      echo "== api_bare with the required work, $c connections: $line"
      work_rps[$key]=$(field rps "$line")
      work_cpu_us[$key]=$(per_request "$b0" "$b1" "${work_rps[$key]}" "$t0" "$t1")
      work_db_cpu_us[$key]=$(per_request "$db0" "$db1" "${work_rps[$key]}" "$t0" "$t1")
      work_cs[$key]=$(switches_per_request "$s0" "$s1" "${work_rps[$key]}" "$t0" "$t1")
      work_db_cs[$key]=$(switches_per_request "$ds0" "$ds1" "${work_rps[$key]}" "$t0" "$t1")
    fi
    db0=$(cpu_seconds "$db_pid"); t0=$(date +%s.%N)
    cline=$(build/bench/api_ceiling "127.0.0.1:$db_port" rationd "$db_password" rationd "$duration" "$c" "$c01")
    echo "$cline"
    ceil_db_cpu[$key]=$(cores "$db0" "$(cpu_seconds "$db_pid")" "$t0" "$(date +%s.%N)")
    ceil_rps[$key]=$(field 'req\/s' "$cline")
    ceil_p50[$key]=$(field p50_us "$cline")
    ceil_p99[$key]=$(field p99_us "$cline")
    ceil_err[$key]=$(field errors "$cline")
    ceil_cpu_us[$key]=$(awk -v db="${ceil_db_cpu[$key]}" -v r="${ceil_rps[$key]}" -v cl="$(field client_cpu_us "$cline")" \
      'BEGIN { printf "%.0f", (r > 0 ? db * 1e6 / r : 0) + cl }')
  done
  if [ "$cache" = true ]; then
    # The floor of any HTTP service on this box: a request that does no work
    # at all (an unknown path: routing, the access log line and a 404), from
    # the same wrk. Its cost per request, added to the ceiling's database
    # work, bounds what a service doing that work over HTTP can reach.
    for c in 1 64; do
      threads=2; [ "$c" -lt 2 ] && threads=1
      rd0=$(cpu_seconds "$rationd_pid"); t0=$(date +%s.%N)
      out=$(timed wrk -t"$threads" -c"$c" -d"${duration}s" "http://127.0.0.1:$http_port/no-such-page")
      rd1=$(cpu_seconds "$rationd_pid"); t1=$(date +%s.%N)
      floor_rps[$c]=$(awk '/^Requests\/sec:/ { print $2 }' <<<"$out")
      floor_rd_us[$c]=$(per_request "$rd0" "$rd1" "${floor_rps[$c]}" "$t0" "$t1")
      floor_wrk_us[$c]=$(awk -v s="$(field cpu_s "$(grep '^TIMED' <<<"$out")")" -v r="${floor_rps[$c]}" -v d="$duration" \
        'BEGIN { printf "%.0f", (r > 0 ? s * 1e6 / (r * d) : 0) }')
    done
  fi
  stop_bare
  peak_rss[$cache]=$(awk '/^VmHWM/ {print $2 " " $3}' "/proc/$rationd_pid/status")
  stop_rationd
done

# Variants of the cached page read at 16 and 64 connections, each against
# the same wrk load: the metrics off (what recording costs), and the
# database reached over its Unix socket instead of TCP.
sql <<SQL
CREATE USER IF NOT EXISTS 'rationd'@'localhost' IDENTIFIED BY '$db_password';
GRANT ALL PRIVILEGES ON rationd.* TO 'rationd'@'localhost';
SQL
declare -A var_rps var_runs
variant_conns=(16 64)
# On and off alternate twice: each figure is the mean of its two runs, so
# that a drift of the machine over the minutes does not pass for a cost.
for variant in metrics-on metrics-off metrics-on metrics-off socket; do
  write_conf true
  case "$variant" in
    metrics-off) sed -i '/^\[server\]/a Metrics = false' "$inst/conf/app.ini" ;;
    socket) sed -i "s|^Host = .*|Host = $tmp/db/mariadb.sock|" "$inst/conf/app.ini" ;;
  esac
  start_rationd "$variant"
  token=$(login)
  wrk -t2 -c16 -d2s -s bench/page.lua -H "token: $token" "$url" >/dev/null
  for c in "${variant_conns[@]}"; do
    line=$(wrk -t2 -c"$c" -d"${duration}s" --latency -s bench/page.lua -H "token: $token" "$url" | grep '^RESULT')
    echo "== rationd $variant, $c connections: $line"
    var_rps[$variant/$c]=$(awk -v a="${var_rps[$variant/$c]:-0}" -v b="$(field rps "$line")" 'BEGIN { print a + b }')
    var_runs[$variant/$c]=$(( ${var_runs[$variant/$c]:-0} + 1 ))
  done
  stop_rationd
done

echo
echo "page read, 20 of 100 rows, ${duration} s per run, $(nproc) cores"
echo "load average (1/5/15 min) before the runs: $load_start, after: $(cut -d' ' -f1-3 /proc/loadavg)"
fmt='%-5s %5s | %9s %7s %7s %6s %7s %6s %6s | %9s %7s %7s %6s | %5s\n'
printf "$fmt" cache conns "svc r/s" "p50 ms" "p99 ms" errors "db conn" "rd cpu" "db cpu" \
  "ceil r/s" "p50 ms" "p99 ms" "db cpu" ratio
ms() { awk -v us="$1" 'BEGIN { printf "%.2f", us / 1000 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }'; }
for cache in false true; do
  for c in "${conns[@]}"; do
    key="$cache/$c"
    r=$(ratio "${svc_rps[$key]}" "${ceil_rps[$key]}")
    printf "$fmt" "$([ "$cache" = true ] && echo on || echo off)" "$c" \
      "${svc_rps[$key]}" "$(ms "${svc_p50[$key]}")" "$(ms "${svc_p99[$key]}")" "${svc_err[$key]}" "${opened[$key]}" \
      "${svc_cpu[$key]}" "${db_cpu[$key]}" \
      "${ceil_rps[$key]}" "$(ms "${ceil_p50[$key]}")" "$(ms "${ceil_p99[$key]}")" "${ceil_db_cpu[$key]}" "$r"
  done
done
echo "errors: non-2xx + bad bodies + socket errors; db conn: connections MariaDB accepted during the HTTP run"
echo "rd cpu / db cpu: cores rationd / MariaDB kept busy during the run (wrk and the ceiling client not counted)"
echo "ceiling errors: cache off ${ceil_err[false/1]}/${ceil_err[false/16]}/${ceil_err[false/64]}, on ${ceil_err[true/1]}/${ceil_err[true/16]}/${ceil_err[true/64]}"
echo "rationd peak RSS (VmHWM): CacheApiSql=false ${peak_rss[false]}, CacheApiSql=true ${peak_rss[true]}"

echo
echo "api_bare: the same statements per request over the same HTTP library, nothing else"
fmt3='%-5s %5s | %9s %7s %7s %6s | %10s %10s\n'
printf "$fmt3" cache conns "bare r/s" "p50 ms" "p99 ms" errors "bare/ceil" "rd/bare"
for cache in false true; do
  for c in "${conns[@]}"; do
    key="$cache/$c"
    printf "$fmt3" "$([ "$cache" = true ] && echo on || echo off)" "$c" \
      "${bare_rps[$key]}" "$(ms "${bare_p50[$key]}")" "$(ms "${bare_p99[$key]}")" "${bare_err[$key]}" \
      "$(ratio "${bare_rps[$key]}" "${ceil_rps[$key]}")" "$(ratio "${svc_rps[$key]}" "${bare_rps[$key]}")"
  done
done

echo
echo "CPU per request (us)"
echo "empty HTTP exchange (404): 1 connection ${floor_rps[1]} req/s; 64 connections ${floor_rps[64]} req/s," \
  "rationd ${floor_rd_us[64]} us, wrk ${floor_wrk_us[64]} us per request"
fmt2='%-5s %5s | %7s %7s %7s | %7s %7s | %9s\n'
printf "$fmt2" cache conns rationd mariadb wrk bare mariadb "ceiling"
for cache in false true; do
  for c in "${conns[@]}"; do
    key="$cache/$c"
    printf "$fmt2" "$([ "$cache" = true ] && echo on || echo off)" "$c" \
      "${svc_cpu_us[$key]}" "${db_cpu_us[$key]}" "${wrk_cpu_us[$key]}" \
      "${bare_cpu_us[$key]}" "${bare_db_cpu_us[$key]}" "${ceil_cpu_us[$key]}"
  done
done
echo "rationd / bare: the server's own CPU, with MariaDB's in the same run; ceiling: MariaDB + client"

echo
echo "cache on, run one after another: metrics recorded or not, the database over TCP or its socket"
fmt4='%5s | %12s %12s %8s | %12s %8s\n'
printf "$fmt4" conns "metrics r/s" "off r/s" "cost" "socket r/s" "vs TCP"
for c in "${variant_conns[@]}"; do
  mean() { awk -v s="${var_rps[$1/$c]}" -v n="${var_runs[$1/$c]}" 'BEGIN { printf "%.1f", s / n }'; }
  on=$(mean metrics-on) off=$(mean metrics-off) sock=$(mean socket)
  printf "$fmt4" "$c" "$on" "$off" \
    "$(awk -v a="$on" -v b="$off" 'BEGIN { printf "%+.1f%%", (b > 0 ? (b - a) * 100 / b : 0) }')" \
    "$sock" "$(ratio "$sock" "$on")"
done
echo "cost: throughput lost to recording (target at most 2 %); the TCP figures are those with the metrics on"
# The same cost without the noise of whole runs: the recording calls of one
# request, timed alone, against the CPU one request took in rationd.
for line in $(build/bench/metrics_bench 1000000 | sed -n 's/.*threads=\([0-9]*\).*ns_per_request=\([0-9.]*\).*/\1:\2/p'); do
  echo "recording one request, ${line%%:*} thread(s): ${line#*:} ns, $(awk -v ns="${line#*:}" -v us="${svc_cpu_us[true/64]}" \
    'BEGIN { printf "%.2f", (us > 0 ? ns / 10 / us : 0) }') % of rationd's CPU per request (cache on, 64 connections: ${svc_cpu_us[true/64]} us)"
done
# Writing the page answer's JSON, the largest piece of work rationd adds to
# the statements, timed alone on a page shaped like bench_page's.
echo "$(build/bench/page_json_bench) against rationd's ${svc_cpu_us[true/64]} us of CPU per request"
echo "api_bare with the required work (body parsed, log line, page JSON, access line), cache on:" \
  "16 connections ${work_rps[true/16]} r/s, ${work_cpu_us[true/16]} us per request (MariaDB ${work_db_cpu_us[true/16]} us)," \
  "$(ratio "${work_rps[true/16]}" "${bare_rps[true/16]}") of bare;" \
  "64 connections ${work_rps[true/64]} r/s, ${work_cpu_us[true/64]} us (MariaDB ${work_db_cpu_us[true/64]} us)," \
  "$(ratio "${work_rps[true/64]}" "${bare_rps[true/64]}") of bare;" \
  "rd/work $(ratio "${svc_rps[true/16]}" "${work_rps[true/16]}") and $(ratio "${svc_rps[true/64]}" "${work_rps[true/64]}")"
echo "rd/bare at 16 and 64 connections, cache on (target at least 0.90): " \
  "$(ratio "${svc_rps[true/16]}" "${bare_rps[true/16]}") and $(ratio "${svc_rps[true/64]}" "${bare_rps[true/64]}")"

# The same statements cost MariaDB more CPU when the server between them
# takes longer: its session threads then go to sleep between statements
# more often (and must be woken) instead of being merely preempted.
echo
echo "context switches per request, cache on: voluntary/involuntary (went to sleep / preempted)"
fmt5='%5s | %11s %11s | %11s %11s | %11s %11s\n'
printf "$fmt5" conns rationd mariadb bare mariadb work mariadb
for c in 16 64; do
  key="true/$c"
  printf "$fmt5" "$c" "${svc_cs[$key]}" "${svc_db_cs[$key]}" "${bare_cs[$key]}" "${bare_db_cs[$key]}" \
    "${work_cs[$key]:-}" "${work_db_cs[$key]:-}"
done

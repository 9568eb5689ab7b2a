#!/usr/bin/env bash
# What statements by role cost the page read: POST /authdata/GetDataByName
# (bench_page, 20 of 100 rows, CacheApiSql on) by the demo's feeding
# operator, whose role is given the statement, with [app] StatementAccess =
# open and = roles, at 16 and 64 connections. The modes alternate, each
# round a fresh rationd per mode, in the order open, roles, roles, open,
# open, ..., so that a drift of the machine (its cores are shared) does not
# pass for a cost; every round is printed, then the means and the cost in
# percent (target: at most 3 %). Beside req/s, the CPU rationd itself spent
# per request, which other load on the machine moves less than the
# throughput; last, the check alone (roles_bench) against that CPU.
#
#   bench/roles.sh                      3 rounds of 10 s runs
#   ROUNDS=5 DURATION=20 bench/roles.sh
#   BUILD_DIR=build-x bench/roles.sh    the rationd of another build tree
set -euo pipefail
cd "$(dirname "$0")/.."
duration=${DURATION:-10}
rounds=${ROUNDS:-3}
conns=(16 64)

scripts/install-deps.sh bench
scripts/build.sh rationd roles_bench

. bench/service.sh roles
sql rationd <db/demo-roles.sql
load_bench_feed
sql rationd <<'SQL'
INSERT INTO apisql (sqlname, sqlstr, params, enable) VALUES
  ('bench_page', 'SELECT * FROM bench_feed WHERE id > ? AND id <= ? + 100 ORDER BY id', 'lo,lo', 1);
INSERT INTO apisql_role (sqlname, roleid) VALUES ('bench_page', 2);
SQL
url="http://127.0.0.1:$http_port/authdata/GetDataByName"

feeder_token() {
  curl -sS --fail -H 'Content-Type: application/json' \
    -d '{"username":"feeder","password":"feeder123"}' "http://127.0.0.1:$http_port/auth" |
    python3 -c 'import json, sys; print(json.load(sys.stdin)["data"]["token"])'
}
field() { sed -n "s/.*\b$1=\([^ ]*\).*/\1/p" <<<"$2"; }
# CPU seconds (user + system) a process has used so far.
cpu_seconds() { awk -v hz="$(getconf CLK_TCK)" '{ printf "%.2f", ($14 + $15) / hz }' "/proc/$1/stat"; }

declare -A sum runs cpu
load_start=$(cut -d' ' -f1-3 /proc/loadavg)
for round in $(seq 1 "$rounds"); do
  order="open roles"
  [ $((round % 2)) = 0 ] && order="roles open"
  for mode in $order; do
    write_conf true
    sed -i "s/^StatementAccess = .*/StatementAccess = $mode/" "$inst/conf/app.ini"
    start_rationd "$mode-$round"
    token=$(feeder_token)
    [ -n "$token" ] || { echo "login failed" >&2; exit 1; }
    wrk -t2 -c16 -d2s -s bench/page.lua -H "token: $token" "$url" >/dev/null
    for c in "${conns[@]}"; do
      c0=$(cpu_seconds "$rationd_pid")
      line=$(wrk -t2 -c"$c" -d"${duration}s" --latency -s bench/page.lua -H "token: $token" "$url" | grep '^RESULT')
      c1=$(cpu_seconds "$rationd_pid")
      us=$(awk -v a="$c0" -v b="$c1" -v n="$(field requests "$line")" 'BEGIN { printf "%.1f", (n > 0 ? (b - a) * 1e6 / n : 0) }')
      errors=$(( $(field non2xx "$line") + $(field bad_body "$line") + $(field socket_errors "$line") ))
      echo "round $round, $mode, $c connections: $line rationd_cpu_us=$us"
      cpu[$mode/$c]=$(awk -v a="${cpu[$mode/$c]:-0}" -v b="$us" 'BEGIN { print a + b }')
      [ "$errors" = 0 ] || { echo "errors in the run above" >&2; exit 1; }
      sum[$mode/$c]=$(awk -v a="${sum[$mode/$c]:-0}" -v b="$(field rps "$line")" 'BEGIN { print a + b }')
      runs[$mode/$c]=$(( ${runs[$mode/$c]:-0} + 1 ))
    done
    stop_rationd
  done
done

echo
echo "page read by a role given the statement, $rounds rounds of ${duration} s per mode, $(nproc) cores"
echo "load average (1/5/15 min) before the runs: $load_start, after: $(cut -d' ' -f1-3 /proc/loadavg)"
fmt='%5s | %10s %10s %8s | %12s %12s %8s\n'
printf "$fmt" conns "open r/s" "roles r/s" cost "open cpu us" "roles cpu us" "cpu +"
mean() { awk -v s="$1" -v n="$2" 'BEGIN { printf "%.1f", s / n }'; }
for c in "${conns[@]}"; do
  open=$(mean "${sum[open/$c]}" "${runs[open/$c]}") roles=$(mean "${sum[roles/$c]}" "${runs[roles/$c]}")
  open_cpu=$(mean "${cpu[open/$c]}" "${runs[open/$c]}") roles_cpu=$(mean "${cpu[roles/$c]}" "${runs[roles/$c]}")
  printf "$fmt" "$c" "$open" "$roles" \
    "$(awk -v a="$open" -v b="$roles" 'BEGIN { printf "%+.1f%%", (a > 0 ? (a - b) * 100 / a : 0) }')" \
    "$open_cpu" "$roles_cpu" \
    "$(awk -v a="$open_cpu" -v b="$roles_cpu" 'BEGIN { printf "%+.1f%%", (a > 0 ? (b - a) * 100 / a : 0) }')"
done
echo "cost: throughput lost to the role check (target at most 3 %); cpu us: rationd's CPU per request;"
echo "each figure the mean of its rounds"
# The check alone, without the noise of whole runs, against the CPU one
# request took in rationd (open mode, 64 connections).
base=$(mean "${cpu[open/64]}" "${runs[open/64]}")
"${BUILD_DIR:-build}/bench/roles_bench" | while read -r line; do
  ns=$(field ns_per_check "$line")
  echo "$line: $(awk -v ns="$ns" -v us="$base" 'BEGIN { printf "%.2f", (us > 0 ? ns / 10 / us : 0) }') %" \
    "of rationd's $base us of CPU per request"
done

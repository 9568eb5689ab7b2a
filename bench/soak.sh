#!/usr/bin/env bash
# A soak run: a mixed load on rationd over HTTP for a while, then whether it
# kept up, stayed small and lost or doubled no write.
#
# Starts a private MariaDB (stopped at the end) holding the schema, the demo
# data, a 100,000-row table soak_feed and the named statements below, serves
# rationd (CacheApiSql on, as run.sh writes it) from a temporary install
# directory, and runs one wrk process per endpoint class at the same time,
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
echo "loading 100,000 rows..."
sql rationd <<'SQL'
CREATE TABLE soak_feed (id BIGINT PRIMARY KEY, pastureid INT, name VARCHAR(40), weight DOUBLE,
  price DECIMAL(10,2), qty INT, made DATETIME, note VARCHAR(60));
INSERT INTO soak_feed SELECT seq, seq % 10, CONCAT('feed ', seq), seq * 1.25, seq % 1000 + 0.5, seq % 97,
  '2024-01-01 00:00:00' + INTERVAL seq MINUTE, CONCAT('note <', seq, '> & more') FROM seq_1_to_100000;
-- id is the snowid; seq, numbered by the database, comes back as the
-- write's LastInsertId. No unique key on ckey: a write stored twice shows
-- as two rows.
CREATE TABLE soak_write (id BIGINT PRIMARY KEY, seq BIGINT NOT NULL AUTO_INCREMENT, tag VARCHAR(40) NOT NULL,
  ckey VARCHAR(80) NOT NULL, made DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP, UNIQUE KEY (seq), KEY (tag),
  KEY (ckey));
CREATE TABLE soak_ack (seq BIGINT NOT NULL, KEY (seq));
ANALYZE TABLE soak_feed;
INSERT INTO apisql (sqlname, sqlstr, params, enable) VALUES
  ('soak_page', 'SELECT * FROM soak_feed WHERE id > ? AND id <= ? + 100 ORDER BY id', 'lo,lo', 1),
  ('soak_page2', 'SELECT * FROM soak_feed WHERE id > ? AND id <= ? + 100 ORDER BY id', 'lo,lo', 1),
  ('soak_count', 'SELECT COUNT(*) AS n, SUM(qty) AS qty FROM soak_feed WHERE id > ? AND id <= ? + 1000', 'lo,lo', 1),
  ('soak_insert', 'INSERT INTO soak_write (id, tag, ckey) VALUES (?, ?, ?)', 'snowid,tag,ckey', 1),
  ('soak_check', 'SELECT IF(COUNT(*) > 0, CONCAT(''key used twice: '', ?), '''') AS vmsg FROM soak_write WHERE ckey = ?',
   'ckey,ckey', 1);
SQL

write_conf true
start_rationd soak
token=$(login)
[ -n "$token" ] || { echo "login failed" >&2; exit 1; }
url="http://127.0.0.1:$http_port"
modes=(login page batch write exec)
declare -A conns=([login]=8 [page]=24 [batch]=10 [write]=14 [exec]=8)

run_wrk() {  # tag seconds out-prefix: every endpoint class at once, waits for all
  local pids=() mode
  for mode in "${modes[@]}"; do
    wrk -t1 -c"${conns[$mode]}" -d"$2s" --timeout 10s --latency -s bench/soak.lua -H "token: $token" \
      "$url" -- "$mode" "$1" "$3-$mode.ack" >"$3-$mode.out" 2>&1 &
    pids+=($!)
  done
  local failed=0 pid
  for pid in "${pids[@]}"; do wait "$pid" || failed=1; done
  return $failed
}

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

field() {  # name line: the value of name=value in line
  sed -n "s/.*\b$1=\([^ ]*\).*/\1/p" <<<"$2"
}
ms() { awk -v us="$1" 'BEGIN { printf "%.2f", us / 1000 }'; }

echo
echo "soak, ${duration} s, $(nproc) cores, load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
fmt='%-6s %5s | %9s %8s %8s %9s | %6s %6s %6s\n'
printf "$fmt" endpoint conns "req/s" "p50 ms" "p99 ms" requests non2xx "bad" socket
errors=0 acked=0 failed_writes=0 unanswered_writes=0 page_p99=""
for mode in "${modes[@]}"; do
  out="$tmp/soak-$mode.out"
  line=$(grep '^RESULT' "$out" || true)
  if [ -z "$line" ]; then
    echo "wrk ($mode) printed no result:" >&2
    cat "$out" >&2
    errors=$((errors + 1))
    continue
  fi
  grep '^first bad body' "$out" | sed "s/^/  $mode: /" || true
  n2=$(field non2xx "$line") bad=$(field bad "$line") sock=$(field socket_errors "$line")
  errors=$((errors + n2 + bad + sock))
  acked=$((acked + $(field acked "$line")))
  if [ "$mode" = write ] || [ "$mode" = exec ]; then
    failed_writes=$((failed_writes + n2 + bad + sock))
    unanswered_writes=$((unanswered_writes + $(field unanswered "$line")))
  fi
  [ "$mode" = page ] && page_p99=$(field p99_us "$line")
  printf "$fmt" "$mode" "${conns[$mode]}" "$(field rps "$line")" "$(ms "$(field p50_us "$line")")" \
    "$(ms "$(field p99_us "$line")")" "$(field requests "$line")" "$n2" "$bad" "$sock"
done
echo "non2xx: HTTP status not 2xx; bad: 2xx whose envelope is not \"code\":200 \"msg\":\"ok\" with data; socket: connect/read/write errors and timeouts (10 s)"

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

# Every acknowledged write once: each acknowledgement finds its own row with
# the run's tag, no key is stored twice, and no row lacks an acknowledgement
# but those of requests that were in flight or failed.
{ cat "$tmp/soak-write.ack" "$tmp/soak-exec.ack" 2>/dev/null || true; } |
  awk 'NR % 1000 == 1 { if (NR > 1) print ";"; printf "INSERT INTO soak_ack VALUES (%s)", $1; next }
       { printf ",(%s)", $1 } END { if (NR) print ";" }' | sql rationd
read -r acks ack_ids matched rows keys <<<"$(sql rationd -N -e "SELECT
  (SELECT COUNT(*) FROM soak_ack), (SELECT COUNT(DISTINCT seq) FROM soak_ack),
  (SELECT COUNT(*) FROM soak_ack a JOIN soak_write w ON w.seq = a.seq AND w.tag = '$tag'),
  (SELECT COUNT(*) FROM soak_write WHERE tag = '$tag'), (SELECT COUNT(DISTINCT ckey) FROM soak_write WHERE tag = '$tag')")"
unacked=$((rows - matched))
echo "writes: $acked acknowledged (write + exec; $acks ids, $ack_ids distinct), $matched of them found with the tag;"
echo "        $rows rows with the tag, $keys distinct keys; $unacked rows without an acknowledgement" \
  "($unanswered_writes writes in flight when wrk stopped, $failed_writes failed)"

verdict() {  # condition text
  if [ "$1" = 1 ]; then echo "  met      $2"; else echo "  NOT met  $2"; all_met=0; fi
}
all_met=1
echo "targets:"
verdict "$([ "$errors" -eq 0 ] && [ "$wrk_ok" = 1 ] && [ "$alive" = 1 ] && echo 1 || echo 0)" \
  "zero failed requests ($errors failed; rationd $([ "$alive" = 1 ] && echo running || echo GONE))"
verdict "$([ "$acks" -eq "$acked" ] && [ "$ack_ids" -eq "$acks" ] && [ "$matched" -eq "$acks" ] &&
           [ "$keys" -eq "$rows" ] && [ "$unacked" -le $((unanswered_writes + failed_writes)) ] && echo 1 || echo 0)" \
  "zero lost or duplicated rows (acknowledged but missing $((acks - matched)), keys stored twice $((rows - keys)), rows nobody asked for $((unacked > unanswered_writes + failed_writes ? unacked - unanswered_writes - failed_writes : 0)))"
verdict "$([ -n "$page_p99" ] && [ "$page_p99" -lt 50000 ] && echo 1 || echo 0)" \
  "paged read p99 < 50 ms ($(ms "${page_p99:-0}") ms)"
verdict "$([ "$peak" -lt $((150 * 1024)) ] && [ "$growing" = 0 ] && echo 1 || echo 0)" \
  "RSS < 150 MB and not growing (peak $(mb "$peak") MB, last quarter ${growth}% over the first)"
[ "$all_met" = 1 ]

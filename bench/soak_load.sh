# Sourced by bench/soak.sh and bench/two-nodes.sh: the soak's tables and
# named statements, its mixed load (one wrk process per endpoint class,
# 64 connections in all, bench/soak.lua) and the reading of its results.
#
#   soak_tables                   soak_feed (100,000 rows), soak_write, soak_ack
#                                 and the named statements; needs sql()
#   run_wrk TAG SECONDS PREFIX    every class at once against $url with $token,
#                                 output in PREFIX-MODE.out, acknowledged write
#                                 ids in PREFIX-MODE.ack; waits for all
#   soak_table PREFIX [LABEL]     prints the per-class table; sets errors, acked,
#                                 failed_writes, unanswered_writes, page_p99 and,
#                                 with LABEL, res[LABEL,MODE,FIELD] (rps p50 p99
#                                 requests non2xx bad socket; latencies in ms)
#   soak_check_writes PREFIX TAG  matches the acknowledgements with the rows;
#                                 prints the outcome, sets acks ack_ids matched
#                                 rows keys unacked
#   soak_writes_ok                true when the last check found every
#                                 acknowledged write stored once and no row
#                                 beyond the writes in flight or failed

modes=(login page batch write exec)
declare -A conns=([login]=8 [page]=24 [batch]=10 [write]=14 [exec]=8)
declare -A res=()

soak_tables() {
  echo "loading 100,000 rows..."
  sql rationd <<'SQL'
CREATE TABLE soak_feed (id BIGINT PRIMARY KEY, pastureid INT, name VARCHAR(40), weight DOUBLE,
  price DECIMAL(10,2), qty INT, made DATETIME, note VARCHAR(60));
INSERT INTO soak_feed SELECT seq, seq % 10, CONCAT('feed ', seq), seq * 1.25, seq % 1000 + 0.5, seq % 97,
  '2024-01-01 00:00:00' + INTERVAL seq MINUTE, CONCAT('note <', seq, '> & more') FROM seq_1_to_100000;
-- id is the snowid; seq, numbered by the database, comes back as the
-- write's LastInsertId. No unique key on ckey: a write stored twice shows
-- as two rows; none on id either, so that an id issued twice shows too.
CREATE TABLE soak_write (seq BIGINT NOT NULL AUTO_INCREMENT PRIMARY KEY, id BIGINT NOT NULL,
  tag VARCHAR(40) NOT NULL, ckey VARCHAR(80) NOT NULL, made DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
  KEY (id), KEY (tag), KEY (ckey));
-- The acknowledged ids of one run (a primary key of its own: a replicated
-- table needs one, and an id acknowledged twice must still go in twice).
CREATE TABLE soak_ack (n BIGINT NOT NULL AUTO_INCREMENT PRIMARY KEY, seq BIGINT NOT NULL, KEY (seq));
ANALYZE TABLE soak_feed;
INSERT INTO apisql (sqlname, sqlstr, params, enable) VALUES
  ('soak_page', 'SELECT * FROM soak_feed WHERE id > ? AND id <= ? + 100 ORDER BY id', 'lo,lo', 1),
  ('soak_page2', 'SELECT * FROM soak_feed WHERE id > ? AND id <= ? + 100 ORDER BY id', 'lo,lo', 1),
  ('soak_count', 'SELECT COUNT(*) AS n, SUM(qty) AS qty FROM soak_feed WHERE id > ? AND id <= ? + 1000', 'lo,lo', 1),
  ('soak_insert', 'INSERT INTO soak_write (id, tag, ckey) VALUES (?, ?, ?)', 'snowid,tag,ckey', 1),
  ('soak_check', 'SELECT IF(COUNT(*) > 0, CONCAT(''key used twice: '', ?), '''') AS vmsg FROM soak_write WHERE ckey = ?',
   'ckey,ckey', 1);
SQL
}

run_wrk() {  # tag seconds out-prefix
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

field() {  # name line: the value of name=value in line
  sed -n "s/.*\b$1=\([^ ]*\).*/\1/p" <<<"$2"
}
ms() { awk -v us="$1" 'BEGIN { printf "%.2f", us / 1000 }'; }

soak_table() {  # out-prefix [label]
  local fmt='%-6s %5s | %9s %8s %8s %9s | %6s %6s %6s\n' mode out line n2 bad sock
  printf "$fmt" endpoint conns "req/s" "p50 ms" "p99 ms" requests non2xx "bad" socket
  errors=0 acked=0 failed_writes=0 unanswered_writes=0 page_p99=""
  for mode in "${modes[@]}"; do
    out="$1-$mode.out"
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
    if [ -n "${2:-}" ]; then
      res[$2,$mode,rps]=$(field rps "$line") res[$2,$mode,p50]=$(ms "$(field p50_us "$line")")
      res[$2,$mode,p99]=$(ms "$(field p99_us "$line")") res[$2,$mode,requests]=$(field requests "$line")
      res[$2,$mode,non2xx]=$n2 res[$2,$mode,bad]=$bad res[$2,$mode,socket]=$sock
    fi
  done
  echo "non2xx: HTTP status not 2xx; bad: 2xx whose envelope is not \"code\":200 \"msg\":\"ok\" with data; socket: connect/read/write errors and timeouts (10 s)"
}

# Every acknowledged write once: each acknowledgement finds its own row with
# the run's tag, no key is stored twice, and no row lacks an acknowledgement
# but those of requests that were in flight or failed. Uses the totals of
# the last soak_table.
soak_check_writes() {  # out-prefix tag
  sql rationd -e "DELETE FROM soak_ack"
  { cat "$1-write.ack" "$1-exec.ack" 2>/dev/null || true; } |
    awk 'NR % 1000 == 1 { if (NR > 1) print ";"; printf "INSERT INTO soak_ack (seq) VALUES (%s)", $1; next }
         { printf ",(%s)", $1 } END { if (NR) print ";" }' | sql rationd
  read -r acks ack_ids matched rows keys <<<"$(sql rationd -N -e "SELECT
    (SELECT COUNT(*) FROM soak_ack), (SELECT COUNT(DISTINCT seq) FROM soak_ack),
    (SELECT COUNT(*) FROM soak_ack a JOIN soak_write w ON w.seq = a.seq AND w.tag = '$2'),
    (SELECT COUNT(*) FROM soak_write WHERE tag = '$2'), (SELECT COUNT(DISTINCT ckey) FROM soak_write WHERE tag = '$2')")"
  unacked=$((rows - matched))
  echo "writes: $acked acknowledged (write + exec; $acks ids, $ack_ids distinct), $matched of them found with the tag;"
  echo "        $rows rows with the tag, $keys distinct keys; $unacked rows without an acknowledgement" \
    "($unanswered_writes writes in flight when wrk stopped, $failed_writes failed)"
}

soak_writes_ok() {
  [ "$acks" -eq "$acked" ] && [ "$ack_ids" -eq "$acks" ] && [ "$matched" -eq "$acks" ] &&
    [ "$keys" -eq "$rows" ] && [ "$unacked" -le $((unanswered_writes + failed_writes)) ]
}

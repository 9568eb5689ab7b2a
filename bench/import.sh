#!/usr/bin/env bash
# Sheet import over HTTP against the same database work done directly.
#
#  1. ReadSheet on a 10,000-row × 10-column workbook built in memory (best
#     and median of 5 reads).
#  2. A private MariaDB (stopped at the end) with the schema, the demo data,
#     a table bench_cow and the named statement bench_cow_add (one INSERT of
#     13 values). rationd is served from a temporary install directory and
#     one POST /authdata/ImportExcel uploads a sheet of 9,999 valid rows
#     (date, number and required-column rules on), so 9,999 inserts, each in
#     a transaction of its own. Then bench/import_bench sends the same
#     inserts with the same bound values straight to MariaDB, BEGIN; INSERT;
#     COMMIT per row on one connection. Both with CacheApiSql off and on.
#
#   bench/import.sh
#
# The server, MariaDB and the client share this machine's cores.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
rows=9999

scripts/install-deps.sh
# A build directory configured before import_bench existed needs to see it.
if [ -f build/CMakeCache.txt ]; then cmake build >/dev/null; fi
scripts/build.sh rationd import_bench

echo "== ReadSheet, 10,000 rows x 10 columns"
read_line=$(build/bench/import_bench read 10000 10 5)
echo "$read_line"

. bench/service.sh import
sql rationd <<'SQL'
CREATE TABLE bench_cow (id BIGINT PRIMARY KEY, cowcode VARCHAR(20) NOT NULL UNIQUE, earno VARCHAR(20),
  breed VARCHAR(20), birthday DATE, entrydate DATE, weight DOUBLE, height INT, parity INT,
  barn VARCHAR(20), note VARCHAR(60), pastureid INT, creator VARCHAR(50));
INSERT INTO apisql (sqlname, sqlstr, params, enable) VALUES
  ('bench_cow_add', 'INSERT INTO bench_cow (id, cowcode, earno, breed, birthday, entrydate, weight, height, parity, barn, note, pastureid, creator) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)',
   'snowid, cowcode, earno, breed, birthday, entrydate, weight, height, parity, barn, note, PastureId, jwt_username', 1);
SQL
bench_rows() { sql -N rationd -e "SELECT COUNT(*) FROM bench_cow"; }

build/bench/import_bench book "$tmp/cows.xlsx" "$rows"
echo "upload: $(stat -c %s "$tmp/cows.xlsx") bytes, $rows data rows"


now() { date +%s.%N; }
rate() { awk -v n="$1" -v a="$2" -v b="$3" 'BEGIN { printf "%.1f", n / (b - a) }'; }

declare -A svc_rps ceil_rps
url="http://127.0.0.1:$http_port/authdata/ImportExcel"
for cache in false true; do
  write_conf "$cache"
  start_rationd "cache-$cache"
  token=$(login)
  [ -n "$token" ] || { echo "login failed" >&2; exit 1; }
  sql rationd -e "TRUNCATE bench_cow"
  t0=$(now)
  reply=$(curl -sS --fail -H "token: $token" \
    -F name=bench_cow_add -F sheetname=Sheet1 -F pastureid=1 -F requiredParams=cowcode,earno \
    -F dateParams=birthday,entrydate -F numParams=weight,height,parity \
    -F "file=@$tmp/cows.xlsx;filename=cows.xlsx" "$url")
  t1=$(now)
  summary=$(python3 -c 'import json, sys; d = json.load(sys.stdin); print(d["code"], d["data"]["success"], d["data"]["err_count"])' <<<"$reply")
  read -r code success errs <<<"$summary"
  stored=$(bench_rows)
  if [ "$code" != 200 ] || [ "$success" != "$rows" ] || [ "$errs" != 0 ] || [ "$stored" != "$rows" ]; then
    echo "import did not store every row: code=$code success=$success err_count=$errs rows in table=$stored" >&2
    head -c 600 <<<"$reply" >&2; echo >&2
    exit 1
  fi
  svc_rps[$cache]=$(rate "$rows" "$t0" "$t1")
  echo "== CacheApiSql=$cache: HTTP import rows=$rows seconds=$(awk -v a="$t0" -v b="$t1" 'BEGIN{printf "%.3f", b-a}') rows/s=${svc_rps[$cache]}"
  stop_rationd

  sql rationd -e "TRUNCATE bench_cow"
  cline=$(build/bench/import_bench ceiling "127.0.0.1:$db_port" rationd "$db_password" rationd "$rows")
  echo "$cline"
  stored=$(bench_rows)
  [ "$stored" = "$rows" ] || { echo "ceiling stored $stored rows" >&2; exit 1; }
  ceil_rps[$cache]=$(sed -n 's/.*rows\/s=\([0-9.]*\).*/\1/p' <<<"$cline")
done

echo
echo "ReadSheet 10,000 x 10: best $(sed -n 's/.*best_s=\([0-9.]*\).*/\1/p' <<<"$read_line") s," \
  "median $(sed -n 's/.*median_s=\([0-9.]*\).*/\1/p' <<<"$read_line") s (target < 1 s)"
printf '%-11s | %12s | %12s | %5s\n' CacheApiSql "HTTP rows/s" "ceil rows/s" ratio
for cache in false true; do
  printf '%-11s | %12s | %12s | %5s\n' "$cache" "${svc_rps[$cache]}" "${ceil_rps[$cache]}" \
    "$(awk -v a="${svc_rps[$cache]}" -v b="${ceil_rps[$cache]}" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }')"
done
echo "one POST of $rows rows (time includes upload and reply); ceiling: BEGIN; INSERT; COMMIT per row, one connection"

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

tmp=$(mktemp -d /tmp/rationd-import-XXXXXX)
rationd_pid=""
stop_rationd() {
  if [ -n "$rationd_pid" ]; then
    kill -TERM "$rationd_pid" 2>/dev/null || true
    for _ in $(seq 1 100); do kill -0 "$rationd_pid" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$rationd_pid" 2>/dev/null || true
    wait "$rationd_pid" 2>/dev/null || true
    rationd_pid=""
  fi
}
cleanup() {
  stop_rationd
  scripts/db-server.sh stop "$tmp/db" || true
  rm -rf "$tmp"
}
trap cleanup EXIT

# A port nothing on 127.0.0.1 listens on.
free_port() {
  local p
  while true; do
    p=$(shuf -i 20000-60000 -n 1)
    if ! (exec 3<>"/dev/tcp/127.0.0.1/$p") 2>/dev/null; then echo "$p"; return; fi
  done
}

db_port=$(free_port)
scripts/db-server.sh start "$tmp/db" "$db_port"
sock="$tmp/db/mariadb.sock"
db_password=$(openssl rand -hex 16)
sql() { mariadb --no-defaults --socket="$sock" -uroot "$@"; }
sql <<SQL
CREATE DATABASE rationd CHARACTER SET utf8mb4 COLLATE utf8mb4_general_ci;
CREATE USER 'rationd'@'127.0.0.1' IDENTIFIED BY '$db_password';
GRANT ALL PRIVILEGES ON rationd.* TO 'rationd'@'127.0.0.1';
SQL
sql rationd <db/schema.sql
sql rationd <db/demo.sql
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

inst="$tmp/inst"
mkdir -p "$inst/conf"
ln -s "$root/build/rationd" "$inst/rationd"
http_port=$(free_port)

write_conf() {  # CacheApiSql value
  scripts/write-conf.sh "$inst/conf/app.ini" "$http_port" "127.0.0.1:$db_port" rationd "$db_password" rationd "$1"
}

start_rationd() {  # label for the output file
  (cd "$inst" && exec ./rationd) >"$tmp/rationd-$1.out" 2>&1 &
  rationd_pid=$!
  for _ in $(seq 1 300); do
    if (exec 3<>"/dev/tcp/127.0.0.1/$http_port") 2>/dev/null; then return 0; fi
    if ! kill -0 "$rationd_pid" 2>/dev/null; then break; fi
    sleep 0.1
  done
  echo "rationd did not start listening on $http_port:" >&2
  tail -n 20 "$tmp/rationd-$1.out" >&2
  exit 1
}

login() {
  curl -sS --fail -H 'Content-Type: application/json' \
    -d '{"username":"admin","password":"admin123"}' "http://127.0.0.1:$http_port/auth" |
    python3 -c 'import json, sys; print(json.load(sys.stdin)["data"]["token"])'
}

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

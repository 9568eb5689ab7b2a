#!/usr/bin/env bash
# Report reshaping against the report's statement.
#
# Loads two report statements into a private MariaDB: getAccuracyBench, 365
# days × 20 series (7,300 rows for getAccuracy), and downloadPlanBench, 20
# trips × 200 feeds (4,000 rows for getAccuracyV9). Then
#   - bench/report_bench, in process: the statement alone (rows fetched),
#     the statement with its rows answered as a page, and the whole report
#     as GetReportform builds it (transaction, catalogue, statement,
#     routine, answer written), medians of RUNS runs and the ratios;
#   - over HTTP: POST /authdata/GetReportform against POST
#     /authdata/GetDataByName of the same statement (the same rows answered
#     as they are), medians of RUNS requests.
# Target: reshaping adds at most 20 %: the report takes at most 1.2 × the
# same rows answered as they are (and is compared with the statement alone).
#
#   bench/report.sh
#   RUNS=50 bench/report.sh
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${RUNS:-30}

scripts/install-deps.sh bench
scripts/build.sh rationd report_bench

. bench/service.sh report
echo "loading report rows..."
sql rationd <<'SQL'
CREATE TABLE bench_accuracy (id INT PRIMARY KEY, name VARCHAR(20), day DATE, value DECIMAL(6,2));
INSERT INTO bench_accuracy SELECT n.seq * 1000 + d.seq, CONCAT('pen ', LPAD(n.seq, 2, '0')),
  '2025-01-01' + INTERVAL d.seq DAY, 90 + (n.seq * 7 + d.seq) % 20 FROM seq_1_to_20 n, seq_0_to_364 d;
CREATE TABLE bench_plan (id INT PRIMARY KEY, projname VARCHAR(20), tmrtname VARCHAR(20), plantime VARCHAR(10),
  times VARCHAR(10), driver VARCHAR(20), rate DECIMAL(6,2), feedpcount INT, templetname VARCHAR(20),
  fname VARCHAR(20), lweight DECIMAL(10,2), sumlweight DECIMAL(12,2));
INSERT INTO bench_plan SELECT t.seq * 1000 + f.seq, CONCAT('trip ', LPAD(t.seq, 2, '0')), 'TMR1', '06:00', 'day',
  'driver', 1, 120, 'template', CONCAT('feed ', LPAD(f.seq, 3, '0')), f.seq * 1.5, 30150
  FROM seq_1_to_20 t, seq_1_to_200 f;
INSERT INTO apisql (sqlname, sqlstr, params, enable) VALUES
  ('getAccuracyBench', 'SELECT name AS `名称`, DATE_FORMAT(day, ''%Y-%m-%d'') AS `日期`, value AS `准确率` FROM bench_accuracy WHERE id > ? ORDER BY name, day', 'lo', 1),
  ('downloadPlanBench', 'SELECT projname, tmrtname, plantime, times, driver, rate, feedpcount, templetname, fname, lweight, sumlweight FROM bench_plan WHERE id > ? ORDER BY projname, fname', 'lo', 1);
SQL

echo "== in-process: the statement alone against the whole report (medians of $runs)"
build/bench/report_bench "127.0.0.1:$db_port" rationd "$db_password" rationd "$runs"

write_conf true
start_rationd report
token=$(login)
echo "== over HTTP (medians of $runs requests)"
printf '%-20s %16s %16s %8s\n' report "GetReportform ms" "GetDataByName ms" ratio
for name in getAccuracyBench downloadPlanBench; do
  median() {  # path body
    for _ in $(seq 1 "$runs"); do
      curl -sS -o /dev/null -w '%{time_total}\n' -H "token: $token" -H 'Content-Type: application/json' \
        -d "$2" "http://127.0.0.1:$http_port$1"
    done | sort -n | awk '{ a[NR] = $1 } END { printf "%.2f", a[int((NR + 1) / 2)] * 1000 }'
  }
  report=$(median /authdata/GetReportform "{\"name\":\"$name\",\"parammaps\":{\"lo\":\"0\"}}")
  plain=$(median /authdata/GetDataByName "{\"name\":\"$name\",\"parammaps\":{\"lo\":\"0\"}}")
  printf '%-20s %16s %16s %8s\n' "$name" "$report" "$plain" "$(awk -v a="$report" -v b="$plain" 'BEGIN { printf "%.2f", a / b }')"
done

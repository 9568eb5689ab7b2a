#!/usr/bin/env bash
# The nutrition evaluation: the formula evaluator in process, then a per-bar
# report over HTTP, to show where a judgement's time goes.
#
#   - bench/nutrition_bench: one stored set of 20 requirement formulas
#     evaluated for one cow group (CalNUR), median µs; target under 50 µs.
#   - POST /authdata/GETNurJudgeRport over 100 bars and 3 days on a private
#     MariaDB (the demo statements: per bar 3 × 2 provision statements, the
#     bar's milk record and its formula rows), median of RUNS requests, and
#     the evaluator's share of it: 100 × CalNUR against the request.
#
#   bench/nutrition.sh
#   RUNS=30 bench/nutrition.sh
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${RUNS:-15}

scripts/install-deps.sh bench
scripts/build.sh rationd nutrition_bench

echo "== the evaluator, in process"
out=$(build/bench/nutrition_bench)
echo "$out" | grep -v '^calnur_us'
calnur_us=$(echo "$out" | awk '/^calnur_us/ { print $2 }')

. bench/service.sh nutrition
echo "loading 100 bars × 3 days..."
sql rationd <<'SQL'
INSERT INTO feedpdate (pastureid, date, barid, barname, ftid, ftname, ccount, lweight, actualweight, leftweight)
  SELECT '2000', '2026-12-01' + INTERVAL d.seq DAY, CONCAT('B', LPAD(b.seq, 3, '0')), CONCAT('bar ', b.seq), '1',
    '泌乳配方', 100, 4500, 4550 + d.seq * 10, 150 FROM seq_1_to_100 b, seq_0_to_2 d;
INSERT INTO barmilk (pastureid, barid, productdate, cowsum, bigcowclass, avgmonthage, bw, dayw, fetal, avgdim,
    dayspre, product, fat, pro, lactose, tem)
  SELECT '2000', CONCAT('B', LPAD(b.seq, 3, '0')), '2026-11-30', 100, '泌乳牛', 46, 600 + b.seq, 0.2, 2.4, 120,
    150 + b.seq, 30 + b.seq % 10, 3.8, 3.2, 4.9, 3 FROM seq_1_to_100 b;
-- Six more formulas: the lactating class holds 20, like the set above.
INSERT INTO tb_formula_d (cowclass, nutrition, type, formula) VALUES
  ('泌乳牛', '能量', 1, '温度<5 ? 0.01*(5-温度)*Math.pow(体重,0.75) : 0'),
  ('泌乳牛', '能量', 1, '胎次<2 ? 0.2*0.356*Math.pow(体重,0.75) : 0'),
  ('泌乳牛', '粗蛋白', 1, '怀孕天数>190 ? 77+0.5*(怀孕天数-190) : 0'),
  ('泌乳牛', '粗蛋白', 1, '日增重>0 ? 日增重*320 : 0'),
  ('泌乳牛', '淀粉', 1, '产量>=30 ? 26 : 23'),
  ('泌乳牛', 'NFC %DM', 1, 'Math.round(38-(乳蛋白率-3)*2)');
SQL

write_conf true
start_rationd nutrition
token=$(login)
body='{"parammaps":{"startTime":"2026-12-01","stopTime":"2026-12-03","name":"getFtNutrientByDay","name1":"getFtRateByDay","pastureid":"2000","ftid":"1"}}'
bars=$(curl -sS -H "token: $token" -H 'Content-Type: application/json' -d "$body" \
  "http://127.0.0.1:$http_port/authdata/GETNurJudgeRport" |
  python3 -c 'import json, sys; d = json.load(sys.stdin); print(len(d["data"] or []) if d["msg"] == "ok" else d)')
if [ "$bars" != 100 ]; then echo "the report did not answer 100 bars: $bars" >&2; exit 1; fi
report_ms=$(for _ in $(seq 1 "$runs"); do
  curl -sS -o /dev/null -w '%{time_total}\n' -H "token: $token" -H 'Content-Type: application/json' -d "$body" \
    "http://127.0.0.1:$http_port/authdata/GETNurJudgeRport"
done | sort -n | awk '{ a[NR] = $1 } END { printf "%.1f", a[int((NR + 1) / 2)] * 1000 }')

echo "== the per-bar report over HTTP (median of $runs requests)"
printf '%-44s %10s\n' "" "ms"
printf '%-44s %10s\n' "GETNurJudgeRport, 100 bars × 3 days" "$report_ms"
printf '%-44s %10s\n' "of which the evaluator (100 × CalNUR)" "$(awk -v u="$calnur_us" 'BEGIN { printf "%.2f", u * 100 / 1000 }')"
printf '%-44s %9s%%\n' "evaluator share" "$(awk -v u="$calnur_us" -v r="$report_ms" 'BEGIN { printf "%.1f", u * 100 / 1000 / r * 100 }')"

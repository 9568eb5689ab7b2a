#!/usr/bin/env bash
# Memory around one large result: a farm holding about 100 MB of charts
# (25 charts of 4 MB, stored through POST /customreport/createchart without
# a token, opened by [app] OpenChartSaving = true), then its chart list
# (the catalogue statement getChartList, about 100 MB of rows) read three
# times. Prints rationd's resident memory before, at the peak of and a
# second after each read.
#
#   bench/large-result.sh
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
scripts/build.sh rationd

. bench/service.sh large-result
write_conf true
sed -i 's/^\[app\]$/[app]\nOpenChartSaving = true/' "$inst/conf/app.ini"
start_rationd large-result
token=$(login)

python3 - "$http_port" "$rationd_pid" "$token" <<'PY'
import http.client, json, sys, threading, time

port, pid, token = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
CHARTS, CHART_BYTES = 25, 4_000_000

def rss_mb():
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024
    return 0.0

def post(path, body, headers):
    c = http.client.HTTPConnection("127.0.0.1", port, timeout=300)
    c.request("POST", path, body=body, headers={"Content-Type": "application/json", **headers})
    r = c.getresponse()
    data = r.read()
    c.close()
    return r.status, data

for i in range(CHARTS):
    chart = {"chart_name": f"large {i}", "pastureid": "1000", "emp": "admin",
             "content": {"dataSrc": "demo_feeding", "note": "x" * CHART_BYTES}}
    status, data = post("/customreport/createchart", json.dumps(chart), {})
    if json.loads(data).get("msg") != "ok":
        sys.exit(f"storing chart {i} failed: {data[:200]}")

time.sleep(1)
print(f"{CHARTS} charts of {CHART_BYTES / 1e6:.0f} MB stored without a token")
print(f"{'read':>4} {'answer MB':>9} {'before MB':>9} {'peak MB':>8} {'after MB':>8}")
for rnd in range(1, 4):
    before = rss_mb()
    peak = [before]
    done = threading.Event()
    def watch():
        while not done.is_set():
            peak[0] = max(peak[0], rss_mb())
            time.sleep(0.01)
    watcher = threading.Thread(target=watch)
    watcher.start()
    status, data = post("/authdata/GetDataByName", json.dumps({"name": "getChartList", "parammaps": {}}),
                        {"token": token})
    done.set()
    watcher.join()
    time.sleep(1)
    after = rss_mb()
    rows = json.loads(data)["data"]["list"]
    if len(rows) < CHARTS:
        sys.exit(f"the chart list answered {len(rows)} rows")
    print(f"{rnd:4d} {len(data) / 1e6:9.1f} {before:9.1f} {peak[0]:8.1f} {after:8.1f}", flush=True)
PY

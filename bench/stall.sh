#!/usr/bin/env bash
# A stalled database: MariaDB is frozen with SIGSTOP (connections stay open,
# nothing is answered) for STALL seconds while clients keep sending page
# reads (which need it) and static files, CORS preflights, refused tokens
# and the echo route (which do not). Prints, for each kind and for the
# time before, during and after the stall, the requests answered, their
# p50/p99/max latency and the answers that were not a success, and how
# long after the database's return reads succeed again.
#
# [database] QueryTimeout is set to QUERY_TIMEOUT (default 5) seconds, so
# that reads during the stall fail within a few of those rather than
# waiting for the database.
#
#   bench/stall.sh            15 s stall
#   STALL=30 QUERY_TIMEOUT=10 bench/stall.sh
set -euo pipefail
cd "$(dirname "$0")/.."
stall=${STALL:-15}
query_timeout=${QUERY_TIMEOUT:-5}

scripts/install-deps.sh
scripts/build.sh rationd

. bench/service.sh stall
write_conf true
sed -i "s/^\[database\]$/[database]\nQueryTimeout = $query_timeout/" "$inst/conf/app.ini"
mkdir -p "$inst/dist"
echo '<html>farm</html>' >"$inst/dist/index.html"
start_rationd stall
token=$(login)

python3 - "$http_port" "$tmp/db/mariadb.pid" "$token" "$stall" <<'PY'
import http.client, os, signal, sys, threading, time

port, pidfile, token, stall = int(sys.argv[1]), sys.argv[2], sys.argv[3], int(sys.argv[4])
db_pid = int(open(pidfile).read().strip())
BEFORE, DURING, AFTER = 3, stall, 5

page = '{"name":"getUserList","parammaps":{}}'
kinds = {
    "page read": ("POST", "/authdata/GetDataByName", page, {"token": token}),
    "static file": ("GET", "/", None, {}),
    "preflight": ("OPTIONS", "/authdata/GetDataByName", None, {"Origin": "http://farm.example"}),
    "no token": ("POST", "/authdata/GetDataByName", page, {}),
    "echo": ("POST", "/authdata/testdata", '{"sql":"x"}', {"token": token}),
}
clients = {"page read": 12, "static file": 1, "preflight": 1, "no token": 1, "echo": 1}
records = []  # (kind, start, seconds, ok)
lock = threading.Lock()
stop = threading.Event()
t0 = time.monotonic()

def ok_answer(kind, status, body):
    if kind == "static file":
        return status == 200
    if kind == "preflight":
        return status == 200
    if kind == "no token":
        return status == 200 and b'"code":400' in body
    return status == 200 and b'"msg":"ok"' in body

def client(kind):
    method, path, body, headers = kinds[kind]
    conn = None
    while not stop.is_set():
        start = time.monotonic()
        try:
            if conn is None:
                conn = http.client.HTTPConnection("127.0.0.1", port, timeout=120)
            conn.request(method, path, body=body, headers=dict(headers, **{"Content-Type": "application/json"}))
            r = conn.getresponse()
            data = r.read()
            good = ok_answer(kind, r.status, data)
            if r.getheader("Connection", "").lower() == "close":
                conn.close()
                conn = None
        except Exception:
            good = False
            conn = None
        with lock:
            records.append((kind, start - t0, time.monotonic() - start, good))
        if kind != "page read":
            time.sleep(0.05)

threads = [threading.Thread(target=client, args=(k,)) for k, n in clients.items() for _ in range(n)]
for t in threads:
    t.start()
time.sleep(BEFORE)
stall_start = time.monotonic() - t0
os.kill(db_pid, signal.SIGSTOP)
time.sleep(DURING)
os.kill(db_pid, signal.SIGCONT)
resume = time.monotonic() - t0
time.sleep(AFTER)
stop.set()
for t in threads:
    t.join()

def pct(values, p):
    if not values:
        return float("nan")
    values = sorted(values)
    return values[min(len(values) - 1, int(round(p / 100 * (len(values) - 1))))]

def phase(start):
    if start < stall_start:
        return "before"
    if start < resume:
        return "during"
    return "after"

print(f"MariaDB frozen from {stall_start:.1f} s to {resume:.1f} s; QueryTimeout {os.environ.get('QUERY_TIMEOUT', '5')} s")
print(f"{'kind':<12} {'phase':<7} {'answered':>8} {'not ok':>6} {'p50 ms':>9} {'p99 ms':>9} {'max ms':>9}")
for kind in kinds:
    for ph in ("before", "during", "after"):
        rows = [r for r in records if r[0] == kind and phase(r[1]) == ph]
        lat = [r[2] * 1000 for r in rows]
        bad = sum(1 for r in rows if not r[3])
        print(f"{kind:<12} {ph:<7} {len(rows):8d} {bad:6d} {pct(lat, 50):9.1f} {pct(lat, 99):9.1f} {max(lat) if lat else float('nan'):9.1f}")
good_after = [r[1] + r[2] for r in records if r[0] == "page read" and r[3] and r[1] + r[2] > resume]
if good_after:
    print(f"first successful page read answered {min(good_after) - resume:.2f} s after the database's return")
else:
    print("no page read succeeded after the database's return")
PY

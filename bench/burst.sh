#!/usr/bin/env bash
# Memory under bursts of large JSON bodies: rationd's resident memory before,
# at the peak of and after bursts of 20 parallel requests with bodies of
# about 3.9 MB each, made of small objects, sent to the password login (no
# token needed) and to the page read. Three kinds of body:
#
#   too many values  {"username":...,"x":[{"a":1},...]} far beyond the
#                    limit of values a body may hold: read as not JSON
#   at the limit     the same shape just under the limit: parsed whole
#   one long text    a single 3.9 MB string: parsed whole, few values
#
# Each burst runs three times in a row; after each, once the answers are
# in and a second has passed, the resident memory must be back within
# 50 MB of where it was before the first burst. Prints a table; exits 1
# when a burst leaves more than that behind.
#
#   bench/burst.sh
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
scripts/build.sh rationd

. bench/service.sh burst
write_conf true
start_rationd burst
token=$(login)

python3 - "$http_port" "$rationd_pid" "$token" <<'PY'
import http.client, json, sys, threading, time

port, pid, token = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
BODY_BYTES = 3_900_000
MAX_VALUES = 200_000  # json::kMaxValues

def rss_mb():
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024
    return 0.0

def objects(count):
    # {"username":"u","password":"p","x":[{"a":1},...]}: 2 values per element
    # by the count the service makes (one brace, one comma).
    head, tail = '{"username":"u","password":"p","x":[', ']}'
    return head + ",".join(['{"a":1}'] * count) + tail

too_many = objects((BODY_BYTES - 40) // 8)
at_limit = objects((MAX_VALUES - 10) // 2)
one_text = json.dumps({"username": "u", "password": "p", "x": "v" * BODY_BYTES})
kinds = [("too many values", too_many), ("at the limit", at_limit), ("one long text", one_text)]

def send(path, body, out, i):
    try:
        c = http.client.HTTPConnection("127.0.0.1", port, timeout=120)
        c.request("POST", path, body=body, headers={"Content-Type": "application/json", "token": token})
        r = c.getresponse()
        r.read()
        out[i] = r.status
        c.close()
    except Exception as e:
        out[i] = str(e)

def burst(path, body):
    out = [None] * 20
    threads = [threading.Thread(target=send, args=(path, body, out, i)) for i in range(20)]
    peak = rss_mb()
    for t in threads:
        t.start()
    while any(t.is_alive() for t in threads):
        peak = max(peak, rss_mb())
        time.sleep(0.02)
    return peak, out

time.sleep(1)
base = rss_mb()
print(f"rationd resident memory before: {base:.1f} MB")
print(f"{'body':<16} {'route':<28} {'size MB':>7} {'round':>5} {'peak MB':>8} {'after MB':>8} {'after-before':>12} {'answers':>8}")
worst = 0.0
for name, body in kinds:
    for path in ("/auth", "/authdata/GetDataByName"):
        for rnd in range(1, 4):
            peak, out = burst(path, body)
            time.sleep(1)
            after = rss_mb()
            worst = max(worst, after - base)
            answered = sum(1 for s in out if isinstance(s, int))
            print(f"{name:<16} {path:<28} {len(body) / 1e6:7.2f} {rnd:5d} {peak:8.1f} {after:8.1f} {after - base:12.1f} {answered:5d}/20",
                  flush=True)
print(f"largest rise left after a burst: {worst:.1f} MB (target: at most 50 MB)")
sys.exit(0 if worst <= 50 else 1)
PY

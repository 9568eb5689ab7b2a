#!/usr/bin/env bash
# Outside services that answer 100 MB: rationd's resident memory before, at
# the peak of and after one exchange, and the time to the client's answer,
# for the master-data pull (POST /authdata/getDorm, the platform's pens
# answer) and the mini-program login (POST /getopenid/:code). A fake peer
# on 127.0.0.1 answers those two with 100 MB of small JSON objects (every
# other platform path with an empty list), once with a Content-Length and
# once without one (the body ends where the connection closes). Meanwhile
# GET /healthz is asked every 50 ms: the slowest of those answers shows
# whether the service stayed responsive. [server] GRFDTimeout is 15 and
# PeerAnswerLimit is left at its default (16 MB).
#
#   bench/peers.sh [MEGABYTES]      (default 100)
set -euo pipefail
cd "$(dirname "$0")/.."

megabytes=${1:-100}

scripts/install-deps.sh
scripts/build.sh rationd

. bench/service.sh peers
write_conf true

peer_port=$(free_port)
python3 - "$peer_port" "$megabytes" >"$tmp/peer.out" 2>&1 <<'PY' &
import http.server, socketserver, sys

port, megabytes = int(sys.argv[1]), int(sys.argv[2])
size = megabytes * 1_000_000

def filled(head, item, tail):
    count = (size - len(head) - len(tail)) // (len(item) + 1)
    return (head + ",".join([item] * count) + tail).encode()

pens = filled('{"status":0,"data":[',
              '{"penId":"P1","penName":"pen","cowCount":120,"ccountRatio":"35%","modifiedAt":"m1"}', ']}')
login = filled('{"errcode":40029,"errmsg":"invalid code","x":[', '{"a":1}', ']}')
mode = {"announced": True}

class Peer(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def answer(self, body, announced=True):
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        if announced:
            self.send_header("Content-Length", str(len(body)))
        self.send_header("Connection", "close")
        self.end_headers()
        try:
            self.wfile.write(body)
        except OSError:
            pass  # the service stopped reading
        self.close_connection = True

    def handle_one(self):
        length = int(self.headers.get("Content-Length") or 0)
        if length:
            self.rfile.read(length)
        path = self.path.split("?")[0]
        if path.startswith("/_mode/"):
            mode["announced"] = path == "/_mode/announced"
            return self.answer(b"ok")
        if path == "/grfd-cow/api/tmr/getDorm":
            return self.answer(pens, mode["announced"])
        if path == "/sns/jscode2session":
            return self.answer(login, mode["announced"])
        return self.answer(b'{"status":0,"data":[]}')

    do_GET = handle_one
    do_POST = handle_one

class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True

Server(("127.0.0.1", port), Peer).serve_forever()
PY
peer_pid=$!
trap 'kill "$peer_pid" 2>/dev/null || true; cleanup' EXIT
for _ in $(seq 1 600); do
  if (exec 3<>"/dev/tcp/127.0.0.1/$peer_port") 2>/dev/null; then break; fi
  sleep 0.1
done

conf="$inst/conf/app.ini"
sed -i -e "s|^GRFD *=.*|GRFD = 1|" -e "s|^GRFDURL *=.*|GRFDURL = http://127.0.0.1:$peer_port|" \
  -e "s|^GRFDTimeout *=.*|GRFDTimeout = 15|" -e "s|^WechatAppId =.*|WechatAppId = wxbench|" \
  -e "s|^WechatAppSecret =.*|WechatAppSecret = benchsecret|" "$conf"
sed -i "/^\[app\]/a WechatApiBase = http://127.0.0.1:$peer_port" "$conf"

start_rationd peers
token=$(login)

python3 - "$http_port" "$rationd_pid" "$token" "$peer_port" "$megabytes" <<'PY'
import http.client, json, sys, threading, time

port, pid, token, peer_port, megabytes = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3], int(sys.argv[4]), sys.argv[5]

def status_mb(field):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1]) / 1024
    return 0.0

def reset_peak():
    try:
        with open(f"/proc/{pid}/clear_refs", "w") as f:
            f.write("5")  # resets VmHWM to the current resident size
        return True
    except OSError:
        return False

def call(host_port, method, path, body=b"", headers=None, timeout=900):
    c = http.client.HTTPConnection("127.0.0.1", host_port, timeout=timeout)
    c.request(method, path, body=body, headers=headers or {})
    r = c.getresponse()
    data = r.read()
    c.close()
    return r.status, data

def exchange(method, path, body, headers):
    peak = [status_mb("VmRSS")]
    can_reset = reset_peak()
    done = threading.Event()
    health = []

    def watch():
        while not done.is_set():
            peak[0] = max(peak[0], status_mb("VmRSS"))
            time.sleep(0.01)

    def probe():
        while not done.is_set():
            start = time.monotonic()
            try:
                call(port, "GET", "/healthz", timeout=60)
                health.append(time.monotonic() - start)
            except Exception:
                health.append(float("inf"))
            time.sleep(0.05)

    threads = [threading.Thread(target=watch), threading.Thread(target=probe)]
    for t in threads:
        t.start()
    start = time.monotonic()
    status, answer = call(port, method, path, body, headers)
    elapsed = time.monotonic() - start
    done.set()
    for t in threads:
        t.join()
    if can_reset:
        peak[0] = max(peak[0], status_mb("VmHWM"))
    time.sleep(1)
    return elapsed, peak[0], status_mb("VmRSS"), status, answer, max(health, default=0.0)

time.sleep(1)
print(f"each peer answer: {megabytes} MB of small JSON objects; GRFDTimeout 15 s, PeerAnswerLimit default (16 MB)")
print(f"{'exchange':<12} {'length':<11} {'before MB':>9} {'peak MB':>8} {'after MB':>8} {'time s':>7} {'healthz max ms':>14}  answer")
for announced in (True, False):
    call(peer_port, "POST", "/_mode/" + ("announced" if announced else "unannounced"))
    for name, method, path, body, headers in (
        ("getDorm", "POST", "/authdata/getDorm", json.dumps({"pastureid": "1000"}).encode(),
         {"Content-Type": "application/json", "token": token}),
        ("/getopenid", "POST", "/getopenid/benchcode", b"", {}),
    ):
        before = status_mb("VmRSS")
        elapsed, peak, after, status, answer, slowest = exchange(method, path, body, headers)
        text = answer.decode("utf-8", "replace")
        if len(text) > 160:
            text = text[:160] + "..."
        length = "announced" if announced else "unannounced"
        print(f"{name:<12} {length:<11} {before:9.1f} {peak:8.1f} {after:8.1f} {elapsed:7.2f} {slowest * 1000:14.1f}  "
              f"HTTP {status} {text}", flush=True)
PY

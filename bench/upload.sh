#!/usr/bin/env bash
# An image upload with its thumbnail against vipsthumbnail on the same file.
#
# Makes a 4000 × 3000 JPEG (a photograph's worth of detail: noise over a
# gradient), serves rationd from a private install, and times
#   - POST /authdata/uploaderimage of that file (the whole request: the body
#     over loopback, the digest, the stored file, the 200 × 200 thumbnail),
#   - vipsthumbnail making the same 200 × 200 thumbnail as a separate
#     command,
# RUNS times each (default 10), printing min/median/max. Then eight uploads
# at once, printing rationd's peak resident memory during them. Then ten
# uploads at once of a 10000 × 10000 PNG (100 million pixels, mostly
# uniform, so its file is small; each upload's copy differs by a text
# chunk, so none overwrites another's), printing rationd's peak resident
# memory during them and its resident memory after, and the latency of
# page reads (POST /authdata/GetDataByName of getUserList) sent one after
# another while they run. Targets: an upload takes at most twice
# vipsthumbnail's median; the eight at once keep the peak under 300 MB;
# the ten large ones keep the peak under 300 MB and every page read under
# 100 ms. Exits 1 when a target is missed.
#
#   bench/upload.sh
#   RUNS=20 bench/upload.sh
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${RUNS:-10}

scripts/install-deps.sh bench
scripts/build.sh rationd

. bench/service.sh upload
write_conf true
sed -i 's/^ImageMaxSize = .*/ImageMaxSize = 20/' "$inst/conf/app.ini"
start_rationd upload
token=$(login)

image="$tmp/photo.jpg"
vips gaussnoise "$tmp/noise.v" 4000 3000 --mean 128 --sigma 16
vips cast "$tmp/noise.v" "$tmp/grain.v" uchar
vips xyz "$tmp/xy.v" 4000 3000
vips linear "$tmp/xy.v" "$tmp/ramp.v" "0.03 0.04" 0 --uchar
vips bandjoin "$tmp/grain.v $tmp/ramp.v" "$tmp/bands.v"
vips copy "$tmp/bands.v" "$tmp/photo.v" --interpretation srgb
vips copy "$tmp/photo.v" "$image[Q=85]"
rm -f "$tmp"/*.v
# Streamed from the generator to the encoder: no 300 MB intermediate.
large="$tmp/large.png"
vips black "$large[compression=9]" 10000 10000 --bands 3

python3 - "$http_port" "$rationd_pid" "$token" "$image" "$runs" "$tmp" "$large" <<'PY'
import http.client, os, resource, statistics, struct, subprocess, sys, threading, time, zlib

port, pid, token, image, runs, tmp = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3], sys.argv[4], int(sys.argv[5]), sys.argv[6]
large = open(sys.argv[7], "rb").read()
data = open(image, "rb").read()
boundary = "benchBoundary"
headers = {"token": token, "optname": "bench", "Content-Type": f"multipart/form-data; boundary={boundary}"}

def form(data, name, mime):
    return (f"--{boundary}\r\nContent-Disposition: form-data; name=\"file\"; filename=\"{name}\"\r\n"
            f"Content-Type: {mime}\r\n\r\n").encode() + data + f"\r\n--{boundary}--\r\n".encode()

body = form(data, "photo.jpg", "image/jpeg")

def upload(body=body):
    c = http.client.HTTPConnection("127.0.0.1", port, timeout=300)
    start = time.perf_counter()
    c.request("POST", "/authdata/uploaderimage", body=body, headers=headers)
    r = c.getresponse()
    answer = r.read()
    took = time.perf_counter() - start
    c.close()
    if r.status != 200 or b'"hash"' not in answer:
        sys.exit(f"upload failed: {r.status} {answer[:200]!r}")
    return took

def thumbnail():
    start = time.perf_counter()
    subprocess.run(["vipsthumbnail", image, "-s", "200x200", "-o", os.path.join(tmp, "vt.jpg[Q=75]")], check=True)
    return time.perf_counter() - start

def reset_peak():
    with open(f"/proc/{pid}/clear_refs", "w") as f:
        f.write("5")

def peak_mb():
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1]) / 1024
    return float("nan")

def show(name, xs, extra=""):
    print(f"{name:<34} {min(xs) * 1000:9.1f} {statistics.median(xs) * 1000:9.1f} {max(xs) * 1000:9.1f}  {extra}")

upload(), thumbnail()  # warm both
print(f"image: 4000 x 3000 JPEG, {len(data) / 1e6:.2f} MB; thumbnails 200 x 200; {runs} runs each")
print(f"{'':<34} {'min ms':>9} {'median ms':>9} {'max ms':>9}")
reset_peak()
ups = [upload() for _ in range(runs)]
single_peak = peak_mb()
before = resource.getrusage(resource.RUSAGE_CHILDREN)
vts = [thumbnail() for _ in range(runs)]
after = resource.getrusage(resource.RUSAGE_CHILDREN)
show("upload with thumbnail (rationd)", ups, f"rationd peak RSS {single_peak:.0f} MB")
show("vipsthumbnail (separate command)", vts, f"its peak RSS {after.ru_maxrss / 1024:.0f} MB")
ratio = statistics.median(ups) / statistics.median(vts)
print(f"upload / vipsthumbnail (medians): {ratio:.2f} (target: at most 2)")

reset_peak()
times = [None] * 8
def one(i):
    times[i] = upload()
threads = [threading.Thread(target=one, args=(i,)) for i in range(8)]
start = time.perf_counter()
for t in threads:
    t.start()
for t in threads:
    t.join()
wall = time.perf_counter() - start
burst_peak = peak_mb()
show("8 uploads at once (each)", times, f"all in {wall * 1000:.0f} ms")
print(f"rationd peak RSS during the 8: {burst_peak:.0f} MB (target: under 300 MB)")

def resident_mb():
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024
    return float("nan")

# The same 100-Mpixel PNG ten times over, each with its own text chunk
# after IHDR (8 bytes of signature, 25 of IHDR) so that each is stored apart.
def tagged(i):
    text = b"Comment\0" + f"upload {i}".encode()
    chunk = struct.pack(">I", len(text)) + b"tEXt" + text + struct.pack(">I", zlib.crc32(b"tEXt" + text))
    return large[:33] + chunk + large[33:]

large_bodies = [form(tagged(i), f"large{i}.png", "image/png") for i in range(10)]
page = '{"name":"getUserList","parammaps":{}}'

def page_read(c):
    start = time.perf_counter()
    c.request("POST", "/authdata/GetDataByName", body=page, headers={"token": token})
    r = c.getresponse()
    answer = r.read()
    if r.status != 200 or b'"msg":"ok"' not in answer:
        sys.exit(f"page read failed: {r.status} {answer[:200]!r}")
    return time.perf_counter() - start

reads_conn = http.client.HTTPConnection("127.0.0.1", port, timeout=300)
page_read(reads_conn)  # warm
reset_peak()
large_times = [None] * 10
def large_one(i):
    large_times[i] = upload(large_bodies[i])
threads = [threading.Thread(target=large_one, args=(i,)) for i in range(10)]
start = time.perf_counter()
for t in threads:
    t.start()
reads = []
while any(t.is_alive() for t in threads):
    reads.append(page_read(reads_conn))
    time.sleep(0.05)
for t in threads:
    t.join()
wall = time.perf_counter() - start
large_peak = peak_mb()
time.sleep(1)
large_after = resident_mb()
print(f"large image: 10000 x 10000 PNG, {len(large) / 1e6:.2f} MB")
show("10 large uploads at once (each)", large_times, f"all in {wall * 1000:.0f} ms")
show("page reads during them", reads, f"{len(reads)} reads")
print(f"rationd peak RSS during the 10: {large_peak:.0f} MB (target: under 300 MB); "
      f"1 s after: {large_after:.0f} MB")
print(f"slowest page read during the 10: {max(reads) * 1000:.1f} ms (target: under 100 ms)")
sys.exit(0 if ratio <= 2 and burst_peak < 300 and large_peak < 300 and max(reads) < 0.1 else 1)
PY

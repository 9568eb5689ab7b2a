#!/usr/bin/env bash
# Two rationd instances behind nginx on one database: the soak's mixed load
# (bench/soak_load.sh: login, page, batch, write and exec, 64 connections)
# through the proxy while one instance is stopped gracefully (SIGTERM; it
# drains what it is answering) and started again.
#
#   bench/two-nodes.sh [--galera] [SECONDS]     SECONDS per phase, default 30
#
# Starts a private MariaDB with the schema, the demo data and the soak's
# tables, two install directories (conf/app.ini of scripts/write-conf.sh,
# then its own HttpPort and [app] WorkerId 1 or 2, and one JwtSecret for
# both, so that a token from either is good on the other) and an nginx
# (config, logs and pid file in the work directory, 127.0.0.1 only) with
# both in one upstream. Two phases of SECONDS each:
#
#   A  node 1 stopped at a third of the phase, started again at two thirds
#   B  node 2 stopped at two thirds of the phase (started again after it)
#
# For each phase: per class req/s, p50/p99 and failures as wrk saw them
# (non-2xx, envelopes that are not "code":200 "msg":"ok", socket errors),
# what nginx logged around the stop, and how many requests were in flight
# on the stopped node. In flight is read from nginx's access log: the
# requests nginx had on that node at the moment of the SIGTERM (begun before
# it, ended after it); shown besides are those it had there at some moment
# from the SIGTERM to the process's exit (requests go on arriving on kept-
# alive connections while it drains). A phase passes when wrk counted no
# more failures than were in flight and every failure nginx logged was one
# of those in flight.
# Then the soak's write check (every acknowledged write stored once, no
# row beyond the writes that failed or were still in flight) and the
# snowflake ids of every write of the run: none issued twice (COUNT against
# COUNT DISTINCT, soak_write has no unique key on them) and both WorkerIds
# present.
#
# --galera runs the same, single server first, then against a three-node
# MariaDB Galera cluster on 127.0.0.1 (bench/galera.sh; joins by state
# transfer with mariadb-backup), node 1 under instance 1 and node 2 under
# instance 2, and checks besides that the record push's lease is held by
# one instance at a time: both instances push to the platform on schedule
# ([server] GRFD 1) to a local stub that answers each record after 1 s.
# The schedule is fixed at minutes 0 and 55, local time; the instances run
# with a TZ offset that makes the next whole minute at which both are up
# during the load minute 55 (the run waits up to ~20 s to line the phases
# up with it). Table cron_lease is read on both database nodes every
# 0.2 s: no sample may show two different live holders, one instance must
# have held the lease and the other have held it at another time or logged
# the run as skipped. Then phase C, a database node lost under the load:
#
#   C  both instances restarted with a list of the three nodes as their
#      [database] Host, node 3 first (instance 1: nodes 3, 1, 2; instance 2:
#      nodes 3, 2, 1); node 3's server killed (SIGKILL) at a third of the
#      phase (SECONDS x 4), started again 5 s later (it rejoins by a full
#      state transfer: after a kill its data does not say where it stopped)
#
# checked: failures no more than the requests in flight at the kill (all of
# them ran on node 3) and none nginx saw beyond those, every acknowledged
# write stored once, each instance's connections on node 3 before the
# kill, on the next node of its list 5 s after it and back on node 3 once
# node 3 is synced again (each node's processlist, the connections matched
# to the instances by their client ports), and the /healthz of a third
# instance whose every node is unreachable (a port nothing listens on, two
# that take connections and never answer, as frozen nodes) answering 503
# within 2 s, five times. Ends with single server against Galera per class
# and what the cluster costs a write (p50/p99).
#
# Exit status 1 when a phase had failed requests beyond those in flight on
# the stopped node, or a check fails. By default about 1 1/2 minutes, with
# --galera about 7 on two cores.
set -euo pipefail
cd "$(dirname "$0")/.."

usage() { echo "usage: $0 [--galera] [SECONDS]   (SECONDS per phase, at least 15, default 30)" >&2; exit 2; }
with_galera=0
duration=30
while [ $# -gt 0 ]; do
  case "$1" in
    --galera) with_galera=1 ;;
    -h | --help) usage ;;
    *) [[ "$1" =~ ^[1-9][0-9]*$ ]] && [ "$1" -ge 15 ] || usage; duration=$1 ;;
  esac
  shift
done

scripts/install-deps.sh bench
scripts/build.sh rationd

. bench/service.sh nodes
. bench/soak_load.sh
. bench/galera.sh
soak_tables

declare -A node_pid=() node_port=() node_dir=() node_pids=()
nginx_pid="" stub_pid="" sampler_pid="" silent_pid="" rejoin_pid="" node_tz=""
secret=$(openssl rand -hex 32)
# Listening ports below the ephemeral range: one there may be the local end
# of some connection on a busy machine, and then it cannot be listened on.
read -r node_port[1] node_port[2] node_port[3] proxy_port stub_port <<<"$(galera_free_ports 5)"
reserved_ports="${node_port[*]} $proxy_port $stub_port"
url="http://127.0.0.1:$proxy_port"

stop_pid() {  # pid seconds: TERM, then KILL after that long
  kill -TERM "$1" 2>/dev/null || return 0
  for _ in $(seq 1 $(($2 * 10))); do kill -0 "$1" 2>/dev/null || break; sleep 0.1; done
  kill -KILL "$1" 2>/dev/null || true
  wait "$1" 2>/dev/null || true
}
cleanup() {
  local n
  for n in 1 2 3; do [ -z "${node_pid[$n]:-}" ] || stop_pid "${node_pid[$n]}" 15; done
  [ -z "$sampler_pid" ] || stop_pid "$sampler_pid" 2
  [ -z "$silent_pid" ] || stop_pid "$silent_pid" 2
  [ -z "$rejoin_pid" ] || wait "$rejoin_pid" 2>/dev/null || true
  [ -z "$nginx_pid" ] || stop_pid "$nginx_pid" 5
  [ -z "$stub_pid" ] || stop_pid "$stub_pid" 2
  galera_stop
  scripts/db-server.sh stop "$tmp/db" || true
  rm -rf "$tmp"
}

now() { echo "$EPOCHREALTIME"; }
sleep_until() {  # epoch seconds
  sleep "$(awk -v t="$1" -v n="$EPOCHREALTIME" 'BEGIN { d = t - n; printf "%.3f", (d > 0 ? d : 0) }')"
}
plus() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a + b }'; }

# conf/app.ini of instance N on database host DB (host:port), with the
# platform schedule on or off (GRFD).
node_conf() {  # n db grfd
  local n=$1 ini=${node_dir[$1]}/conf/app.ini
  mkdir -p "${node_dir[$n]}/conf"
  ln -sfn "$(pwd)/${BUILD_DIR:-build}/rationd" "${node_dir[$n]}/rationd"
  scripts/write-conf.sh "$ini" "${node_port[$n]}" "$2" rationd "$db_password" rationd true
  sed -i -e "s/^JwtSecret = .*/JwtSecret = $secret/" -e "s|^JwtIssuer = .*|JwtIssuer = $url|" \
    -e "s/^WorkerId = .*/WorkerId = $n/" -e "s/^GRFD = .*/GRFD = $3/" \
    -e "s|^GRFDURL =.*|GRFDURL = http://127.0.0.1:$stub_port|" -e "s/^GRFDTimeout = .*/GRFDTimeout = 10/" "$ini"
  local want
  for want in "JwtSecret = $secret" "WorkerId = $n" "GRFD = $3" "JwtIssuer = $url"; do
    grep -qxF "$want" "$ini" || { echo "could not set '$want' in $ini" >&2; exit 1; }
  done
}

start_node() {  # n
  local n=$1 dir=${node_dir[$1]}
  (cd "$dir" && exec env ${node_tz:+TZ="$node_tz"} ./rationd) >>"$dir/out" 2>&1 &
  node_pid[$n]=$!
  node_pids[$n]+=" $!"
  for _ in $(seq 1 300); do
    if (exec 3<>"/dev/tcp/127.0.0.1/${node_port[$n]}") 2>/dev/null; then return 0; fi
    kill -0 "${node_pid[$n]}" 2>/dev/null || break
    sleep 0.1
  done
  echo "instance $n did not start listening on ${node_port[$n]}:" >&2
  tail -n 20 "$dir/out" >&2
  exit 1
}

stop_node() {  # n: graceful; sets drain to the seconds it took
  local n=$1 t0 t1
  t0=$(now)
  stop_pid "${node_pid[$n]}" 15
  t1=$(now)
  node_pid[$n]=""
  drain=$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.2f", b - a }')
  gone_t=$t1
}

# nginx: both instances in one upstream, kept-alive connections to them.
# proxy_next_upstream: every request of this load is a POST, which nginx
# passes to the other instance only when it was not sent yet (a refused or
# timed-out connect, the case of a stopped instance) unless non_idempotent
# is given. It is not: a request sent to an instance that went away may
# have been carried out (a write stored, its answer lost), and sending it
# again would store it twice. So a stopped instance costs at most the
# requests it had been sent; http_502/503 are left out for the same reason.
mkdir -p "$tmp/nginx/logs"
cat >"$tmp/nginx/nginx.conf" <<NGINX
worker_processes 1;
pid $tmp/nginx/nginx.pid;
error_log $tmp/nginx/logs/error.log notice;
events { worker_connections 1024; }
http {
  log_format nodes '\$msec \$request_time \$status "\$upstream_addr" "\$upstream_status" \$request_uri';
  access_log $tmp/nginx/logs/access.log nodes;
  # Bodies and answers stay in memory (the workers cannot reach the work
  # directory); no temporary files.
  client_body_buffer_size 1m;
  client_max_body_size 1m;
  proxy_max_temp_file_size 0;
  client_body_temp_path $tmp/nginx/body;
  proxy_temp_path $tmp/nginx/proxy;
  fastcgi_temp_path $tmp/nginx/fastcgi;
  uwsgi_temp_path $tmp/nginx/uwsgi;
  scgi_temp_path $tmp/nginx/scgi;
  upstream rationd {
    server 127.0.0.1:${node_port[1]} max_fails=1 fail_timeout=1s;
    server 127.0.0.1:${node_port[2]} max_fails=1 fail_timeout=1s;
    keepalive 64;
  }
  server {
    listen 127.0.0.1:$proxy_port;
    location / {
      proxy_pass http://rationd;
      proxy_http_version 1.1;
      proxy_set_header Connection "";
      proxy_connect_timeout 2s;
      proxy_read_timeout 30s;
      proxy_next_upstream error timeout;
      proxy_next_upstream_tries 2;
    }
  }
}
NGINX
nginx -t -q -p "$tmp/nginx/" -c "$tmp/nginx/nginx.conf"
nginx -p "$tmp/nginx/" -c "$tmp/nginx/nginx.conf" -g 'daemon off;' &
nginx_pid=$!

# The platform: answers each pushed record after 1 s (so that a run holds
# the lease long enough to be seen) and notes when.
cat >"$tmp/stub.py" <<'PY'
import http.server, sys, time
port, log = int(sys.argv[1]), sys.argv[2]
class Platform(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    def do_POST(self):
        begun = time.time()
        self.rfile.read(int(self.headers.get("Content-Length") or 0))
        time.sleep(1)
        body = b'{"status":0,"message":"ok"}'
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)
        with open(log, "a") as f:
            f.write("%.3f %.3f %s\n" % (begun, time.time(), self.path))
    def log_message(self, *args):
        pass
http.server.ThreadingHTTPServer(("127.0.0.1", port), Platform).serve_forever()
PY
python3 "$tmp/stub.py" "$stub_port" "$tmp/stub.log" &
stub_pid=$!

for _ in $(seq 1 100); do
  (exec 3<>"/dev/tcp/127.0.0.1/$proxy_port") 2>/dev/null && break
  sleep 0.1
done

all_ok=1
fail() { echo "  FAILED   $*"; all_ok=0; }
pass() { echo "  ok       $*"; }

# What nginx logged for one phase: failures, requests passed on to the
# other instance, and the requests in flight on the stopped one at the
# moment of the SIGTERM and from it to the exit. Prints the counts; the
# kinds of failure go to OUT.kinds, each failure to OUT.each.
nginx_report() {  # from to stop-time gone-time address out
  awk -F'"' -v t0="$1" -v t1="$2" -v s="$3" -v g="$4" -v a="$5," -v kinds="$6.kinds" -v each="$6.each" '
    { split($1, f, " "); end = f[1]; start = end - f[2]; st = f[3]
      if (end < t0 || start > t1) next
      mine = index($2 ",", a) > 0
      if (mine && start < s && end >= s) { inflight++; if (st !~ /^2/) inflight_failed++ }
      if (mine && start <= g && end >= s) { draining++; if (st !~ /^2/) draining_failed++ }
      if (index($2, ",") > 0) { retried++; if (st ~ /^2/) retried_ok++ }
      # 499: wrk closed the connection at its end, the request unanswered.
      if (st == 499) { closed++; next }
      if (st !~ /^2/) {
        failed++; what[st " from " $2 " (" $4 ")"]++
        printf "    %+.3f s to %+.3f s  %s from %s (%s)%s\n", start - s, end - s, st, $2, $4, $5 > each
      }
    }
    END {
      printf "%d %d %d %d %d %d %d %d\n", inflight, inflight_failed, draining, draining_failed, retried, retried_ok,
        failed, closed
      printf "" > kinds
      for (w in what) printf "    %d x %s\n", what[w], w > kinds
    }' "$tmp/nginx/logs/access.log"
}

run_phase() {  # mode label victim stop-at restart-at ("" for after the phase)
  local mode=$1 label=$2 victim=$3 stop_at=$4 restart_at=$5
  local prefix="$tmp/$mode-$label" tag="nodes-$mode-$label-$$" t0 t1 stop_t drain wrk_pid wrk_ok=1
  echo
  echo "== $mode, phase $label: ${duration} s, node $victim stopped at ${stop_at} s," \
    "$([ -n "$restart_at" ] && echo "started again at ${restart_at} s" || echo "started again after the phase")"
  local errlog_from
  errlog_from=$(($(wc -l <"$tmp/nginx/logs/error.log") + 1))
  t0=$(now)
  run_wrk "$tag" "$duration" "$prefix" &
  wrk_pid=$!
  sleep_until "$(plus "$t0" "$stop_at")"
  stop_t=$(now)
  stop_node "$victim"
  echo "node $victim stopped (SIGTERM at +$(awk -v a="$stop_t" -v b="$t0" 'BEGIN { printf "%.1f", a - b }') s)," \
    "gone after $drain s"
  if [ -n "$restart_at" ]; then
    sleep_until "$(plus "$t0" "$restart_at")"
    start_node "$victim"
    echo "node $victim started again"
  fi
  wait "$wrk_pid" || wrk_ok=0
  t1=$(now)
  [ -n "$restart_at" ] || start_node "$victim"
  soak_table "$prefix" "$mode,$label"
  [ "$wrk_ok" = 1 ] || { echo "a wrk process failed" >&2; errors=$((errors + 1)); }
  local inflight inflight_failed draining draining_failed retried retried_ok nginx_failed closed
  read -r inflight inflight_failed draining draining_failed retried retried_ok nginx_failed closed \
    <<<"$(nginx_report "$t0" "$t1" "$stop_t" "$gone_t" "127.0.0.1:${node_port[$victim]}" "$prefix.nginx")"
  if [ "$nginx_failed" -gt 0 ]; then
    echo "nginx, failed requests of the phase (status, instances tried, their statuses):"
    cat "$prefix.nginx.kinds"
    echo "  the first ones (begun and ended, from the SIGTERM):"
    head -n 12 "$prefix.nginx.each"
  fi
  echo "nginx's error log on the phase:"
  tail -n +"$errlog_from" "$tmp/nginx/logs/error.log" | grep -o '\[error\].*' |
    sed -e 's/^\[error\] [0-9#]*: \*[0-9]* //' -e 's/, client:.*upstream: "\([^"]*\)".*/ (\1)/' |
    sed -e 's|http://127.0.0.1:\([0-9]*\)/[^)]*|\1|' | sort | uniq -c | sed 's/^/  /' || true
  echo "nginx: $nginx_failed failed, $retried passed on to the other instance ($retried_ok of them answered 2xx)," \
    "$closed left unanswered when wrk stopped;"
  echo "       in flight on node $victim: $inflight at the SIGTERM ($inflight_failed of them failed)," \
    "$draining from the SIGTERM to its exit ($draining_failed of them failed)"
  # Beyond those in flight: a failure nginx saw on a request that was not
  # on the stopped node at the SIGTERM (sent to it later, or elsewhere).
  local beyond=$((nginx_failed - inflight_failed))
  res[$mode,$label,failed]=$errors res[$mode,$label,inflight]=$inflight res[$mode,$label,draining]=$draining
  res[$mode,$label,beyond]=$beyond
  if [ "$errors" -le "$inflight" ] && [ "$beyond" -eq 0 ]; then
    pass "$mode $label: $errors failed requests, none beyond the $inflight in flight on the stopped node"
  else
    fail "$mode $label: $errors failed requests ($beyond of them, as nginx saw them, not among the $inflight" \
      "in flight on the stopped node at the SIGTERM)"
  fi
  soak_check_writes "$prefix" "$tag"
  if soak_writes_ok; then
    pass "$mode $label: every acknowledged write stored once"
  else
    fail "$mode $label: writes lost or doubled (acknowledged but missing $((acks - matched)), keys stored twice $((rows - keys)))"
  fi
}

# The snowflake ids of every write of the mode (both phases and the warm-up).
check_ids() {  # mode
  local total distinct workers
  read -r total distinct workers <<<"$(sql rationd -N -e \
    "SELECT COUNT(*), COUNT(DISTINCT id), GROUP_CONCAT(DISTINCT (id >> 10) & 511 ORDER BY (id >> 10) & 511)
     FROM soak_write")"
  echo "snowflake ids: $total written, $distinct distinct, WorkerIds seen: $workers"
  if [ "$total" -eq "$distinct" ] && [ "$workers" = "1,2" ]; then
    pass "$1: no id issued twice, both WorkerIds present"
  else
    fail "$1: ids issued twice ($((total - distinct))) or a WorkerId missing ($workers)"
  fi
}

# The lease of the record push as both database nodes see it.
lease_sampler() {
  local h1 h2 q="SELECT holder FROM cron_lease WHERE name = 'platform_push' AND expiry >= NOW(3)"
  while true; do
    h1=$(galera_sql 1 rationd -N -e "$q" 2>/dev/null || echo '?')
    h2=$(galera_sql 2 rationd -N -e "$q" 2>/dev/null || echo '?')
    echo "$EPOCHREALTIME ${h1:--} ${h2:--}"
    sleep 0.2
  done
}

# Picks the minute for the push: the first whole minute that falls, with
# `ready` as phase A's earliest start, where both instances run under load
# (phase A before the stop, or from node 1's restart to node 2's stop), and
# when phase A should start for that. Sets node_tz, push_at, phase_a_at.
plan_push() {  # ready
  local w t a
  for w in $(seq 0 75); do
    a=$(($1 + w))
    for t in $(((a / 60 + 1) * 60)) $(((a / 60 + 2) * 60)); do
      local d=$((t - a))
      if { [ "$d" -ge 2 ] && [ "$d" -le $((duration / 3 - 5)) ]; } ||
         { [ "$d" -ge $((2 * duration / 3 + 3)) ] && [ "$d" -le $((duration + 2 * duration / 3 - 8)) ]; }; then
        push_at=$t phase_a_at=$a
        # Local time UTC + offset: minute 55 at push_at.
        local offset=$(((55 - t / 60 % 60 + 60) % 60))
        node_tz="UTC-0:$(printf %02d "$offset")"
        return 0
      fi
    done
  done
  echo "no minute for the push found" >&2
  exit 1
}

lease_report() {
  local samples held conflicts
  read -r samples held conflicts <<<"$(awk '
    { n++; if ($2 != "-" && $2 != "?" || $3 != "-" && $3 != "?") held++
      if ($2 != "-" && $2 != "?" && $3 != "-" && $3 != "?" && $2 != $3) conflicts++ }
    END { printf "%d %d %d\n", n, held, conflicts }' "$tmp/lease")"
  local n holders
  holders=$(awk '{ print $2; print $3 }' "$tmp/lease" | grep -v '^[-?]$' | sort -u | tr '\n' ' ')
  echo "push lease: $samples samples on both database nodes, $held with a live holder, $conflicts with two" \
    "different holders; holders: ${holders:-none}"
  declare -A held_by=() skipped=() pushed=()
  for n in 1 2; do
    local pid
    for pid in ${node_pids[$n]}; do
      if grep -q ":$pid:" <<<"$holders"; then held_by[$n]=yes; fi
    done
    skipped[$n]=$({ grep -rh "PostTmrData skipped" "${node_dir[$n]}" 2>/dev/null || true; } | wc -l)
    pushed[$n]=$({ grep -rh "setdata:" "${node_dir[$n]}" 2>/dev/null || true; } | wc -l)
    echo "  instance $n: held the lease ${held_by[$n]:-no}, records sent ${pushed[$n]}, runs logged as skipped ${skipped[$n]}"
    { grep -rh "PostTmrData skipped" "${node_dir[$n]}" 2>/dev/null || true; } | head -n 3 | sed 's/^/    /'
  done
  echo "  platform stub: $(cat "$tmp/stub.log" 2>/dev/null | wc -l) records received;" \
    "push minute at +$(awk -v a="$push_at" -v b="$phase_a_at" 'BEGIN { print a - b }') s from phase A's planned start"
  if [ "$held" -gt 0 ] && [ "$conflicts" -eq 0 ] &&
     { [ -n "${held_by[1]:-}" ] || [ -n "${held_by[2]:-}" ]; } &&
     { [ -n "${held_by[1]:-}" ] || [ "${skipped[1]}" -gt 0 ]; } &&
     { [ -n "${held_by[2]:-}" ] || [ "${skipped[2]}" -gt 0 ]; }; then
    pass "galera: the push lease held by one instance at a time, both runs seen"
  else
    fail "galera: push lease (samples held $held, conflicts $conflicts, instance 1 held ${held_by[1]:-no}" \
      "skipped ${skipped[1]}, instance 2 held ${held_by[2]:-no} skipped ${skipped[2]})"
  fi
}

# Phase C: the database node both instances prefer is lost.

# The instances' connections on each Galera node: the node's processlist
# (user rationd), each connection matched to the instance holding its
# client end (ss). Sets on_node[INSTANCE,NODE] ("?" for a node that does
# not answer) and prints them after LABEL.
declare -A on_node=()
count_connections() {  # label
  local ends n i key pid list line=""
  ends=$(ss -Htnp state established 2>/dev/null |
    awk 'match($0, /pid=[0-9]+/) { print $3 " " $4 " " substr($0, RSTART + 4, RLENGTH - 4) }')
  for n in 1 2 3; do
    for i in 1 2; do on_node[$i,$n]=0; done
    if ! list=$(galera_sql "$n" --connect-timeout=2 -N -e \
        "SELECT host FROM information_schema.processlist WHERE user = 'rationd'" \
        2>/dev/null); then
      for i in 1 2; do on_node[$i,$n]="?"; done
      continue
    fi
    for key in $list; do
      pid=$(awk -v k="$key 127.0.0.1:${galera_port[$n]}" '$1 " " $2 == k { print $3; exit }' <<<"$ends")
      for i in 1 2; do
        if [ -n "$pid" ] && [ "$pid" = "${node_pid[$i]}" ]; then on_node[$i,$n]=$((on_node[$i,$n] + 1)); fi
      done
    done
  done
  for i in 1 2; do line+="  instance $i: ${on_node[$i,1]} ${on_node[$i,2]} ${on_node[$i,3]};"; done
  printf '  %-34s%s\n' "$1" "$line"
}

# Whether each instance has connections on node N and none on the others
# (a node that does not answer counts as none).
instances_on() {  # node
  local i n
  for i in 1 2; do
    [[ "${on_node[$i,$1]}" =~ ^[1-9] ]] || return 1
    for n in 1 2 3; do
      [ "$n" = "$1" ] || [ "${on_node[$i,$n]}" = 0 ] || [ "${on_node[$i,$n]}" = "?" ] || return 1
    done
  done
}

# A third instance whose every node is unreachable: a port nothing listens
# on and two that take connections and never answer (as a frozen server
# does). Its /healthz five times: status and seconds of each.
unreachable_health() {
  python3 -c '
import socket, sys, time
held = []
for _ in range(2):
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    s.listen(64)
    held.append(s)
print(" ".join(str(s.getsockname()[1]) for s in held), flush=True)
time.sleep(600)' >"$tmp/silent.ports" &
  silent_pid=$!
  local silent=() refused answers=() worst=0 all_503=1 a
  for _ in $(seq 1 50); do [ -s "$tmp/silent.ports" ] && break; sleep 0.1; done
  read -ra silent <"$tmp/silent.ports"
  refused=$(free_port)
  node_dir[3]="$tmp/galera-unreachable"
  node_conf 3 "127.0.0.1:$refused,127.0.0.1:${silent[0]},127.0.0.1:${silent[1]}" 0
  start_node 3
  for _ in 1 2 3 4 5; do
    a=$(curl -s -o /dev/null -m 10 -w '%{http_code} %{time_total}' "http://127.0.0.1:${node_port[3]}/healthz" || true)
    answers+=("$a")
    [ "${a%% *}" = 503 ] || all_503=0
    worst=$(awk -v w="$worst" -v t="${a#* }" 'BEGIN { print (t + 0 > w + 0 ? t + 0 : w) }')
  done
  stop_pid "${node_pid[3]}" 15
  node_pid[3]=""
  stop_pid "$silent_pid" 2
  silent_pid=""
  echo "instance 3 on 127.0.0.1:$refused (nothing listens), :${silent[0]} and :${silent[1]} (never answer):" \
    "/healthz ${answers[*]/%/ s,}"
  if [ "$all_503" = 1 ] && awk -v w="$worst" 'BEGIN { exit !(w < 2) }'; then
    pass "galera C: /healthz with every node unreachable answered 503 within 2 s (slowest $worst s)"
  else
    fail "galera C: /healthz with every node unreachable (${answers[*]})"
  fi
}

# The database errors the instances logged in this phase, by the second
# (from the kill) they were logged in: "+S: N x Error CODE".
log_errors() {  # kill time
  python3 - "$1" "${node_dir[1]}" "${node_dir[2]}" <<'PY'
import collections, glob, re, sys, time
kill = float(sys.argv[1])
seen = collections.Counter()
line_re = re.compile(r"(\d{4})/(\d\d)/(\d\d) (\d\d):(\d\d):(\d\d) .*?Error (\d{4})")
for d in sys.argv[2:]:
    for path in glob.glob(d + "/**/*.log", recursive=True) + glob.glob(d + "/out"):
        with open(path, errors="replace") as f:
            for line in f:
                m = line_re.search(line)
                if m:
                    y, mo, da, h, mi, se, code = (int(x) for x in m.groups())
                    at = time.mktime((y, mo, da, h, mi, se, 0, 0, -1))
                    seen[(int(at - int(kill)), code)] += 1
print("errors the instances logged (seconds after the kill: count x error):",
      "; ".join("%+d: %d x %d" % (s, n, c) for (s, c), n in sorted(seen.items())) or "none")
PY
}

run_kill_phase() {
  # Long enough for the rejoin (a full transfer: about 20 s on an idle
  # machine, over a minute under this load on two cores) and some load
  # after the return.
  local mode=galera label=C victim=3 length=$((4 * duration)) kill_at=$((duration / 3)) log_from
  local prefix="$tmp/galera-C" tag="nodes-galera-C-$$" t0 t1 kill_t synced_t="" back_t="" wrk_pid wrk_ok=1
  local lists=("" "3 1 2" "3 2 1") n hosts gone_t
  echo
  echo "== galera, phase C: ${length} s, database node $victim (first in both instances' lists) killed at" \
    "${kill_at} s, started again 5 s later"
  # Install directories of their own (their logs hold this phase alone), on
  # the machine's time (the push is over).
  node_tz=""
  for n in 1 2; do
    stop_pid "${node_pid[$n]}" 15
    node_pid[$n]=""
    node_dir[$n]="$tmp/galera-C-node$n"
    hosts=$(for m in ${lists[$n]}; do printf '127.0.0.1:%s,' "${galera_port[$m]}"; done)
    node_conf "$n" "${hosts%,}" 0
    start_node "$n"
    echo "instance $n: Host = ${hosts%,} (nodes ${lists[$n]})"
  done
  run_wrk "warm-C-$$" 3 "$tmp/warm-C" || { cat "$tmp/warm-C"-*.out >&2; exit 1; }
  echo "connections by node (node 1, node 2, node 3):"
  count_connections "before the kill"
  if instances_on 3; then pass "galera C: both instances on node 3, the first of their lists"
  else fail "galera C: not every connection on node 3 before the kill"; fi

  t0=$(now)
  run_wrk "$tag" "$length" "$prefix" &
  wrk_pid=$!
  sleep_until "$(plus "$t0" "$kill_at")"
  kill_t=$(now)
  galera_kill "$victim"
  gone_t=$(now)
  echo "  node $victim killed at +$(awk -v a="$kill_t" -v b="$t0" 'BEGIN { printf "%.1f", a - b }') s," \
    "gone $(awk -v a="$gone_t" -v b="$kill_t" 'BEGIN { printf "%.3f", a - b }') s after the SIGKILL"
  sleep_until "$(plus "$kill_t" 5)"
  count_connections "5 s after the kill"
  if [[ "${on_node[1,1]}" =~ ^[1-9] ]] && [ "${on_node[1,2]}" = 0 ] &&
     [[ "${on_node[2,2]}" =~ ^[1-9] ]] && [ "${on_node[2,1]}" = 0 ]; then
    pass "galera C: each instance on the next node of its list (instance 1 on node 1, instance 2 on node 2)"
  else
    fail "galera C: the instances are not on the next node of their lists after the kill"
  fi
  log_from=$(($(wc -l <"$tmp/galera$victim/error.log") + 1))
  galera_rejoin "$victim" >"$tmp/rejoin.out" 2>&1 &
  rejoin_pid=$!
  echo "  node $victim starting again at +$(awk -v a="$(now)" -v b="$t0" 'BEGIN { printf "%.1f", a - b }') s"
  unreachable_health
  local rejoined=1
  wait "$rejoin_pid" || rejoined=0
  rejoin_pid=""
  if [ "$rejoined" = 1 ]; then
    for _ in $(seq 1 1200); do
      [ "$(galera_status "$victim" wsrep_local_state_comment)" = Synced ] && break
      sleep 0.1
    done
    synced_t=$(now)
    local rejoin_log donor transfer
    rejoin_log=$(tail -n +"$log_from" "$tmp/galera$victim/error.log")
    donor=$(grep -o 'Selected [0-9.]* (node[0-9]*)' <<<"$rejoin_log" | grep -o 'node[0-9]*' | head -n 1 || true)
    if grep -q 'mariabackup SST started on joiner' <<<"$rejoin_log"; then
      transfer="a full state transfer (mariabackup) from ${donor:-?}"
    elif grep -q 'IST received' <<<"$rejoin_log"; then
      transfer="an incremental state transfer from ${donor:-?}"
    else
      transfer="no state transfer found in its log"
    fi
    echo "  node $victim synced at +$(awk -v a="$synced_t" -v b="$t0" 'BEGIN { printf "%.1f", a - b }') s, after $transfer"
    # Each instance holds a connection at least (its own /healthz takes one)
    # also when the load has ended.
    for _ in $(seq 1 60); do
      for n in 1 2; do curl -s -o /dev/null -m 3 "http://127.0.0.1:${node_port[$n]}/healthz" || true; done
      count_connections "" >/dev/null
      if instances_on 3; then back_t=$(now); break; fi
      sleep 0.5
    done
    count_connections "after node $victim synced"
  else
    cat "$tmp/rejoin.out"
  fi
  if [ -n "$back_t" ]; then
    pass "galera C: both instances back on node 3 $(awk -v a="$back_t" -v b="$synced_t" 'BEGIN { printf "%.1f", a - b }') s" \
      "after it was synced"
  else
    fail "galera C: the instances did not come back to node 3 within 30 s of its rejoining"
  fi
  wait "$wrk_pid" || wrk_ok=0
  t1=$(now)
  [ -n "$back_t" ] && awk -v a="$back_t" -v b="$t1" 'BEGIN { exit !(a > b) }' &&
    echo "  (the load had ended $(awk -v a="$back_t" -v b="$t1" 'BEGIN { printf "%.1f", a - b }') s before the return was seen)"
  soak_table "$prefix" "$mode,$label"
  [ "$wrk_ok" = 1 ] || { echo "a wrk process failed" >&2; errors=$((errors + 1)); }
  local inflight inflight_failed draining draining_failed retried retried_ok nginx_failed closed
  # Both instances ran every request on node 3: in flight on it are the
  # requests begun before its process was gone and ended after the SIGKILL
  # (its connections close when the process exits).
  read -r inflight inflight_failed draining draining_failed retried retried_ok nginx_failed closed \
    <<<"$(nginx_report "$t0" "$t1" "$kill_t" "$gone_t" "" "$prefix.nginx")"
  if [ "$nginx_failed" -gt 0 ]; then
    echo "nginx, failed requests of the phase (status, instances tried, their statuses):"
    cat "$prefix.nginx.kinds"
    echo "  the first ones (begun and ended, from the SIGKILL):"
    head -n 12 "$prefix.nginx.each"
  fi
  echo "nginx: $nginx_failed failed, $closed left unanswered when wrk stopped; in flight on node $victim: $inflight" \
    "at the SIGKILL, $draining from the SIGKILL to its exit ($draining_failed of them failed as nginx saw them)"
  log_errors "$kill_t"
  for n in 1 2; do
    echo "  instance $n: $(grep -c 'does not answer' "${node_dir[$n]}/out" || true) switch(es) away logged," \
      "$(grep -c 'answers again' "${node_dir[$n]}/out" || true) back:"
    grep -h 'does not answer\|answers again' "${node_dir[$n]}/out" | head -n 4 | cut -c1-200 | sed 's/^/    /' || true
  done
  local beyond=$((nginx_failed - draining_failed))
  res[$mode,$label,failed]=$errors res[$mode,$label,inflight]=$draining res[$mode,$label,beyond]=$beyond
  if [ "$errors" -le "$draining" ] && [ "$beyond" -eq 0 ]; then
    pass "galera C: $errors failed requests, none beyond the $draining in flight on node $victim when it died"
  else
    fail "galera C: $errors failed requests ($beyond of them, as nginx saw them, not among the $draining" \
      "in flight on node $victim when it died)"
  fi
  soak_check_writes "$prefix" "$tag"
  if soak_writes_ok; then
    pass "galera C: every acknowledged write stored once"
  else
    fail "galera C: writes lost or doubled (acknowledged but missing $((acks - matched)), keys stored twice $((rows - keys)))"
  fi
}

run_mode() {  # mode db1 db2 grfd
  local mode=$1
  node_dir[1]="$tmp/$mode-node1" node_dir[2]="$tmp/$mode-node2"
  node_pids[1]="" node_pids[2]=""
  node_conf 1 "$2" "$4"
  node_conf 2 "$3" "$4"
  if [ "$4" = 1 ]; then
    plan_push $(($(date +%s) + 8))
    echo "push planned for $(date -u -d "@$push_at" +%T) UTC (instances' TZ $node_tz)"
  fi
  start_node 1
  start_node 2
  token=$(curl -sS --fail -H 'Content-Type: application/json' -d '{"username":"admin","password":"admin123"}' \
    "$url/auth" | python3 -c 'import json, sys; print(json.load(sys.stdin)["data"]["token"])')
  [ -n "$token" ] || { echo "login through nginx failed" >&2; exit 1; }
  run_wrk "warm-$mode-$$" 3 "$tmp/warm-$mode" || { cat "$tmp/warm-$mode"-*.out >&2; exit 1; }
  if [ "$4" = 1 ]; then
    [ "$(date +%s)" -le "$phase_a_at" ] || echo "(phase A starts $(($(date +%s) - phase_a_at)) s later than planned)"
    sleep_until "$phase_a_at"
    : >"$tmp/lease"
    lease_sampler >>"$tmp/lease" &
    sampler_pid=$!
  fi
  run_phase "$mode" A 1 $((duration / 3)) $((2 * duration / 3))
  run_phase "$mode" B 2 $((2 * duration / 3)) ""
  echo
  if [ "$4" = 1 ]; then
    stop_pid "$sampler_pid" 2
    sampler_pid=""
    lease_report
  fi
  [ "$mode" = galera ] && run_kill_phase
  check_ids "$mode"
  stop_pid "${node_pid[1]}" 15
  stop_pid "${node_pid[2]}" 15
  node_pid[1]="" node_pid[2]=""
}

echo "two instances on ${node_port[1]} and ${node_port[2]}, nginx on $proxy_port; $(nproc) cores"
run_mode single "127.0.0.1:$db_port" "127.0.0.1:$db_port" 0

if [ "$with_galera" = 1 ]; then
  echo
  echo "== Galera: three nodes"
  scripts/db-server.sh stop "$tmp/db"
  galera_start
  # Checks read what every node has committed.
  sql() { galera_sql 1 --init-command="SET SESSION wsrep_sync_wait = 1" "$@"; }
  create_database
  soak_tables
  no_pk=$(sql -N -e "SELECT IFNULL(GROUP_CONCAT(t.table_name ORDER BY t.table_name), '') FROM information_schema.tables t
    WHERE t.table_schema = 'rationd' AND t.table_type = 'BASE TABLE' AND NOT EXISTS (
      SELECT 1 FROM information_schema.table_constraints c WHERE c.table_schema = t.table_schema
      AND c.table_name = t.table_name AND c.constraint_type = 'PRIMARY KEY')")
  not_innodb=$(sql -N -e "SELECT IFNULL(GROUP_CONCAT(table_name), '') FROM information_schema.tables
    WHERE table_schema = 'rationd' AND table_type = 'BASE TABLE' AND engine <> 'InnoDB'")
  echo "schema on Galera: tables without a primary key: ${no_pk:-none}; not InnoDB: ${not_innodb:-none}"
  run_mode galera "127.0.0.1:${galera_port[1]}" "127.0.0.1:${galera_port[2]}" 1
fi

echo
echo "== figures (each phase includes its stop and restart; galera C the kill of a database node)"
fmt='%-6s | %-9s %9s %8s %8s %7s\n'
printf "$fmt" class run "req/s" "p50 ms" "p99 ms" failed
db_modes=(single)
[ "$with_galera" = 1 ] && db_modes+=(galera)
phases_of() { if [ "$1" = galera ]; then echo A B C; else echo A B; fi; }
for m in "${modes[@]}"; do
  for d in "${db_modes[@]}"; do
    for p in $(phases_of "$d"); do
      printf "$fmt" "$m" "$d $p" "${res[$d,$p,$m,rps]:-}" "${res[$d,$p,$m,p50]:-}" "${res[$d,$p,$m,p99]:-}" \
        "$(( ${res[$d,$p,$m,non2xx]:-0} + ${res[$d,$p,$m,bad]:-0} + ${res[$d,$p,$m,socket]:-0} ))"
    done
  done
done
for d in "${db_modes[@]}"; do
  for p in A B; do
    echo "$d $p: ${res[$d,$p,failed]} failed requests, ${res[$d,$p,beyond]} of them not in flight on the stopped" \
      "node at the SIGTERM; in flight on it ${res[$d,$p,inflight]} at the SIGTERM, ${res[$d,$p,draining]} from" \
      "the SIGTERM to its exit"
  done
done
[ "$with_galera" = 1 ] && echo "galera C: ${res[galera,C,failed]:-?} failed requests, ${res[galera,C,beyond]:-?} of them" \
  "not in flight on database node 3 when it was killed; in flight then ${res[galera,C,inflight]:-?}"
if [ "$with_galera" = 1 ]; then
  cost() {  # field: galera against single, mean of the two phases
    awk -v s1="${res[single,A,write,$1]}" -v s2="${res[single,B,write,$1]}" \
        -v g1="${res[galera,A,write,$1]}" -v g2="${res[galera,B,write,$1]}" \
      'BEGIN { s = (s1 + s2) / 2; g = (g1 + g2) / 2
               printf "single %.2f ms, Galera %.2f ms (%+.2f ms, x%.2f)", s, g, g - s, (s > 0 ? g / s : 0) }'
  }
  echo "write latency (PostDataByName), mean of phases A and B:"
  echo "  p50: $(cost p50)"
  echo "  p99: $(cost p99)"
fi
echo
if [ "$all_ok" = 1 ]; then echo "all checks passed"; else echo "some checks FAILED"; fi
[ "$all_ok" = 1 ]

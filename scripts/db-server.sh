#!/usr/bin/env bash
# A private MariaDB server in a directory of its own: its data directory,
# socket, pid file and error log all live below DIR, and it listens on
# 127.0.0.1:PORT only.
#
#   scripts/db-server.sh start DIR PORT   create (first time) and start; waits until ready
#   scripts/db-server.sh stop DIR         stop the server whose pid file is in DIR
#   scripts/db-server.sh running DIR      exit 0 when that server is running
set -euo pipefail

cmd=${1:-}
dir=${2:-}
[ -n "$cmd" ] && [ -n "$dir" ] || { echo "usage: $0 start DIR PORT | stop DIR | running DIR" >&2; exit 2; }
mkdir -p "$dir"
dir=$(cd "$dir" && pwd)
pidfile="$dir/mariadb.pid"
sock="$dir/mariadb.sock"

running() {
  [ -f "$pidfile" ] && kill -0 "$(cat "$pidfile")" 2>/dev/null
}

user_args=(--user="$(id -un)")

case "$cmd" in
  start)
    port=${3:?port}
    if running; then exit 0; fi
    # A private temp directory: servers started side by side must not share
    # temporary table names in /tmp.
    mkdir -p "$dir/tmp"
    if [ ! -d "$dir/data/mysql" ]; then
      mariadb-install-db --no-defaults --datadir="$dir/data" --tmpdir="$dir/tmp" "${user_args[@]}" \
        --auth-root-authentication-method=normal --skip-test-db >"$dir/install.log" 2>&1 || {
        cat "$dir/install.log" >&2; exit 1; }
    fi
    setsid mariadbd --no-defaults --datadir="$dir/data" --tmpdir="$dir/tmp" --socket="$sock" --port="$port" \
      --bind-address=127.0.0.1 "${user_args[@]}" --pid-file="$pidfile" \
      --log-error="$dir/error.log" --skip-log-bin --skip-name-resolve \
      --character-set-server=utf8mb4 --collation-server=utf8mb4_general_ci \
      --innodb-buffer-pool-size=128M --max-connections=1100 \
      </dev/null >/dev/null 2>&1 &
    for _ in $(seq 1 300); do
      if mariadb-admin --no-defaults --socket="$sock" -uroot ping >/dev/null 2>&1; then
        exit 0
      fi
      if ! kill -0 $! 2>/dev/null; then
        echo "mariadb did not start; see $dir/error.log:" >&2
        tail -n 20 "$dir/error.log" >&2 || true
        exit 1
      fi
      sleep 0.1
    done
    echo "mariadb did not become ready within 30 s; see $dir/error.log" >&2
    exit 1
    ;;
  stop)
    if running; then
      pid=$(cat "$pidfile")
      kill -TERM "$pid" 2>/dev/null || true
      for _ in $(seq 1 300); do
        kill -0 "$pid" 2>/dev/null || exit 0
        sleep 0.1
      done
      kill -KILL "$pid" 2>/dev/null || true
    fi
    ;;
  running)
    running
    ;;
  *)
    echo "usage: $0 start DIR PORT | stop DIR | running DIR" >&2
    exit 2
    ;;
esac

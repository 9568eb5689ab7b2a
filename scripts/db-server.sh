#!/usr/bin/env bash
# A private MariaDB server in a directory of its own: its data directory,
# socket, pid file and error log all live below DIR, and it listens on
# 127.0.0.1:PORT only.
#
#   scripts/db-server.sh start DIR PORT   create (first time) and start; waits until ready
#   scripts/db-server.sh stop DIR         stop the server whose pid file is in DIR
#   scripts/db-server.sh running DIR      exit 0 when that server is running
#
# For start, DB_SERVER_CNF names an option file for mariadbd to read instead
# of none (--defaults-file: the scripts it runs, such as a Galera state
# transfer, then read that file and not the system's; the buffer pool's
# size is then the file's, 128 MB unless it says otherwise), and
# DB_SERVER_OPTS holds more options separated by blanks, which come last and
# so win over the file and the ones here. bench/galera.sh starts cluster
# nodes so. DB_SERVER_WAIT: seconds start waits for the server to answer
# (default 30; it is stopped when it does not).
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
read -ra extra_args <<<"${DB_SERVER_OPTS:-}"
defaults_arg=--no-defaults
pool_args=(--innodb-buffer-pool-size=128M)
if [ -n "${DB_SERVER_CNF:-}" ]; then
  [ -f "$DB_SERVER_CNF" ] || { echo "$0: no option file $DB_SERVER_CNF" >&2; exit 2; }
  defaults_arg=--defaults-file=$(realpath "$DB_SERVER_CNF")
  # Not on the command line: a Galera state transfer hands the command
  # line's buffer pool size on to mariadb-backup, which refuses it.
  pool_args=()
fi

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
    setsid mariadbd "$defaults_arg" --datadir="$dir/data" --tmpdir="$dir/tmp" --socket="$sock" --port="$port" \
      --bind-address=127.0.0.1 "${user_args[@]}" --pid-file="$pidfile" \
      --log-error="$dir/error.log" --skip-log-bin --skip-name-resolve \
      --character-set-server=utf8mb4 --collation-server=utf8mb4_general_ci \
      "${pool_args[@]}" --max-connections=1100 "${extra_args[@]}" \
      </dev/null >/dev/null 2>&1 &
    server=$!
    wait_s=${DB_SERVER_WAIT:-30}
    [[ "$wait_s" =~ ^[1-9][0-9]*$ ]] || { echo "$0: DB_SERVER_WAIT must be whole seconds, not '$wait_s'" >&2; exit 2; }
    for _ in $(seq 1 $((wait_s * 10))); do
      if mariadb-admin --no-defaults --socket="$sock" -uroot ping >/dev/null 2>&1; then
        exit 0
      fi
      if ! kill -0 "$server" 2>/dev/null; then
        echo "mariadb did not start; see $dir/error.log:" >&2
        tail -n 20 "$dir/error.log" >&2 || true
        exit 1
      fi
      sleep 0.1
    done
    echo "mariadb did not become ready within $wait_s s; see $dir/error.log" >&2
    # Not left behind without a way to stop it (its pid file may not exist yet).
    kill -TERM "$server" 2>/dev/null || true
    for _ in $(seq 1 100); do kill -0 "$server" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$server" 2>/dev/null || true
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

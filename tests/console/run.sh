#!/usr/bin/env bash
# The console's checks: its type check (vue-tsc), its unit tests (vitest) and
# its browser tests (Playwright with Debian's Chromium, web/console/e2e)
# against the rationd of a build tree serving that tree's dist/, over a
# database of its own (rationd_console, the demo with statements by role).
#
# Needs the test database server's socket in RATIOND_TEST_DB_SOCKET (root
# logs in over it), as ./test.sh exports it. BUILD_DIR names the build tree
# (default build). The browser tests get RATIOND_CONSOLE_URL,
# RATIOND_CONSOLE_PORT, RATIOND_JWT_SECRET (the service's key: tokens of
# their own), RATIOND_CONSOLE_DB_SOCKET and RATIOND_CONSOLE_DB_NAME (rows to
# reset, as root over the socket) and RATIOND_FAKE_PLATFORM_URL (the fake
# outside feeding platform the service's GRFDURL names, steered by the tests). Screenshots and traces of failures stay
# under BUILD_DIR/console-results/. Exit status 1 on any failure.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$(pwd)
: "${RATIOND_TEST_DB_SOCKET:?the socket of the test database server}"
dir=${BUILD_DIR:-build}
case "$dir" in /*) build=$dir ;; *) build="$root/$dir" ;; esac
console="$root/web/console"
results="$build/console-results"
db=rationd_console
started=$SECONDS

# Up to date after ./test.sh's build; from a fresh tree this installs the
# console's packages (configure) and builds it.
mkdir -p "$results"
BUILD_DIR=$dir scripts/build.sh rationd console >"$results/build.log" 2>&1 ||
  { cat "$results/build.log" >&2; echo "console: the build failed" >&2; exit 1; }
[ -f "$build/dist/index.html" ] || { echo "console: no $build/dist/index.html after the build" >&2; exit 1; }

root_sql=(mariadb --no-defaults --socket="$RATIOND_TEST_DB_SOCKET" -uroot)
password=$(openssl rand -hex 12)
"${root_sql[@]}" <<SQL
DROP DATABASE IF EXISTS $db;
CREATE DATABASE $db CHARACTER SET utf8mb4 COLLATE utf8mb4_general_ci;
CREATE USER IF NOT EXISTS '$db'@'localhost' IDENTIFIED BY '$password';
ALTER USER '$db'@'localhost' IDENTIFIED BY '$password';
GRANT ALL PRIVILEGES ON $db.* TO '$db'@'localhost';
SQL
for sql in schema demo demo-roles; do "${root_sql[@]}" "$db" <"db/$sql.sql"; done

# The program's directory: its settings, and dist/ leading to the build's.
prog=$(mktemp -d /tmp/rationd-console-XXXXXX)
pid=""
fake_pid=""
passed=0
cleanup() {
  [ -z "$fake_pid" ] || { kill -TERM "$fake_pid" 2>/dev/null || true; wait "$fake_pid" 2>/dev/null || true; }
  if [ -n "$pid" ]; then
    kill -TERM "$pid" 2>/dev/null || true
    for _ in $(seq 1 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  fi
  rm -rf "$prog"
  # Kept after a failure, to look at.
  [ $passed = 0 ] || "${root_sql[@]}" -e "DROP DATABASE IF EXISTS $db; DROP USER IF EXISTS '$db'@'localhost'" || true
}
trap cleanup EXIT
trap 'exit 130' INT TERM
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
scripts/write-conf.sh "$prog/conf/app.ini" "$port" "$RATIOND_TEST_DB_SOCKET" "$db" "$password" "$db" true roles
# The outside feeding platform: a fake answering from its fixture, up
# before the service that pulls from it (and pushes to it on schedule).
fake_port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
node "$console/e2e/fake-platform.mjs" "$fake_port" >"$results/fake-platform.log" 2>&1 &
fake_pid=$!
for _ in $(seq 1 100); do
  grep -q '^listening' "$results/fake-platform.log" && break
  kill -0 "$fake_pid" 2>/dev/null || break
  sleep 0.1
done
grep -q '^listening' "$results/fake-platform.log" ||
  { echo "console: the fake platform did not start:" >&2; cat "$results/fake-platform.log" >&2; exit 1; }
printf '\n[server]\nGRFD = 1\nGRFDURL = http://127.0.0.1:%s\nGRFDTimeout = 10\n' "$fake_port" >>"$prog/conf/app.ini"
mkdir -p "$prog/uploads" "$prog/runtime"
ln -s "$build/dist" "$prog/dist"
"$build/rationd" --dir "$prog" >"$results/rationd.log" 2>&1 &
pid=$!
health=""
for _ in $(seq 1 150); do
  health=$(curl -s -o /dev/null -w '%{http_code}' "http://127.0.0.1:$port/healthz" || true)
  [ "$health" = 200 ] && break
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
if [ "$health" != 200 ]; then
  echo "console: rationd does not answer /healthz ($health); its output:" >&2
  cat "$results/rationd.log" >&2
  exit 1
fi

export RATIOND_CONSOLE_URL="http://127.0.0.1:$port"
export RATIOND_CONSOLE_PORT=$port
export RATIOND_JWT_SECRET
RATIOND_JWT_SECRET=$(sed -n 's/^JwtSecret = //p' "$prog/conf/app.ini")
export RATIOND_CONSOLE_DB_SOCKET=$RATIOND_TEST_DB_SOCKET
export RATIOND_CONSOLE_DB_NAME=$db
export RATIOND_FAKE_PLATFORM_URL="http://127.0.0.1:$fake_port"
export RATIOND_CONSOLE_RESULTS="$results/e2e"

failed=()
step() {  # name command...
  local name=$1 start=$SECONDS
  shift
  echo "== console: $name"
  (cd "$console" && "$@") || failed+=("$name")
  echo "== console: $name: $((SECONDS - start)) s"
}
step "type check" npm run --silent check
step "unit tests" npm run --silent unit
step "browser tests" npx --no playwright test

if [ ${#failed[@]} -gt 0 ]; then
  echo "console: FAILED: ${failed[*]} ($((SECONDS - started)) s)" >&2
  if [ -d "$results/e2e" ]; then
    while IFS= read -r f; do
      echo "  $f" >&2
    done < <(find "$results/e2e" \( -name '*.png' -o -name 'trace.zip' \) | sort)
    echo "console: traces open with: (cd web/console && npx playwright show-trace PATH/trace.zip)" >&2
  fi
  echo "console: rationd's output: $results/rationd.log; the database $db is kept" >&2
  exit 1
fi
passed=1
echo "console: ok ($((SECONDS - started)) s)"

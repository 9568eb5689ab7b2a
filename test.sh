#!/usr/bin/env bash
# Installs what is missing, builds, starts a throwaway MariaDB and runs every
# test against it. The server lives in a temp dir and is stopped at the end,
# also when tests fail or the run is interrupted. Exits non-zero on failure.
#
# Integration tests find the server through RATIOND_TEST_DB_HOST (host:port),
# RATIOND_TEST_DB_USER, RATIOND_TEST_DB_PASSWORD and RATIOND_TEST_DB_SOCKET;
# the user may create databases of its own.
#
# After the plain suite passes, the whole suite runs again in build-asan/
# (AddressSanitizer, LeakSanitizer, UndefinedBehaviorSanitizer) and the tests
# labelled "concurrency" in build-tsan/ (ThreadSanitizer), against the same
# database. Any sanitizer report fails the run. RATIOND_SKIP_SANITIZERS=1
# skips those two stages.
set -euo pipefail
cd "$(dirname "$0")"
root=$(pwd)
started=$SECONDS
stage_start=$SECONDS
# Prints how long the stage that just ended took.
stage_done() {
  echo "== $1: $((SECONDS - stage_start)) s"
  stage_start=$SECONDS
}

scripts/install-deps.sh
scripts/build.sh

tmp=$(mktemp -d /tmp/rationd-testdb-XXXXXX)
cleanup() {
  scripts/db-server.sh stop "$tmp" || true
  rm -rf "$tmp"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# A free port on the loopback interface.
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])' 2>/dev/null \
  || shuf -i 20000-60000 -n 1)
scripts/db-server.sh start "$tmp" "$port"

password=$(openssl rand -hex 12)
mariadb --no-defaults --socket="$tmp/mariadb.sock" -uroot <<SQL
CREATE USER 'rationd_test'@'127.0.0.1' IDENTIFIED BY '$password';
GRANT ALL PRIVILEGES ON *.* TO 'rationd_test'@'127.0.0.1' WITH GRANT OPTION;
SQL

export RATIOND_TEST_DB_HOST="127.0.0.1:$port"
export RATIOND_TEST_DB_USER=rationd_test
export RATIOND_TEST_DB_PASSWORD="$password"
export RATIOND_TEST_DB_SOCKET="$tmp/mariadb.sock"

jobs=$(nproc 2>/dev/null || echo 2)
stage_done "build and database"
ctest --test-dir build --output-on-failure -j"$jobs" "$@"
stage_done "suite"

# The demo catalogue passes the catalogue check, run as an operator would:
# the executable with conf/app.ini beside it, the database over its socket.
check="$tmp/sqlcheck"
mkdir -p "$check/conf"
ln -s "$root/build/rationd-sqlcheck" "$check/rationd-sqlcheck"
mariadb --no-defaults --socket="$tmp/mariadb.sock" -uroot <<SQL
CREATE USER 'rationd_check'@'localhost' IDENTIFIED BY '$password';
CREATE DATABASE rationd_check CHARACTER SET utf8mb4 COLLATE utf8mb4_general_ci;
GRANT ALL PRIVILEGES ON rationd_check.* TO 'rationd_check'@'localhost';
SQL
mariadb --no-defaults --socket="$tmp/mariadb.sock" -uroot rationd_check <db/schema.sql
mariadb --no-defaults --socket="$tmp/mariadb.sock" -uroot rationd_check <db/demo.sql
mariadb --no-defaults --socket="$tmp/mariadb.sock" -uroot rationd_check <db/demo-roles.sql
# Both modes: the demo runs with statements by role (./run.sh).
for access in open roles; do
  scripts/write-conf.sh "$check/conf/app.ini" 0 "$tmp/mariadb.sock" rationd_check "$password" rationd_check true "$access"
  if ! "$check/rationd-sqlcheck"; then
    echo "rationd-sqlcheck ($access): the demo catalogue has faulty statements (above)" >&2
    exit 1
  fi
done
stage_done "catalogue check"

# The Debian package: contents, metadata, its unit, and the installed
# program started from a throwaway root.
tests/package/check-package.sh
stage_done "package"

# The console: its type check, unit tests and browser tests against the
# rationd of build/ serving build/dist.
tests/console/run.sh
stage_done "console"

if [ "${RATIOND_SKIP_SANITIZERS:-}" = 1 ]; then
  echo "== total: $((SECONDS - started)) s"
  exit 0
fi

# ASan, LSan and TSan reports go to files under $reports (one per process),
# so that a report from a child process (the tests start rationd) is seen even
# when its exit status is not checked, and test output stays as the tests
# expect it. GCC's UBSan runtime ignores log_path next to ASan and prints on
# standard error; it ends the process with status 1 (halt_on_error), and the
# stage also looks for its reports in the output of every test.
reports="$tmp/sanitizer-reports"
mkdir -p "$reports"
supp="$root/tests/sanitizers"
export ASAN_OPTIONS="detect_leaks=1:halt_on_error=1:check_initialization_order=1:strict_init_order=1:detect_stack_use_after_return=1:log_path=$reports/asan"
export LSAN_OPTIONS="suppressions=$supp/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
export TSAN_OPTIONS="halt_on_error=0:second_deadlock_stack=1:suppressions=$supp/tsan.supp:log_path=$reports/tsan"

# check_reports DIR: prints every report written so far, and the UBSan
# reports in the last test log of DIR; returns non-zero when there was one.
check_reports() {
  local found=0 log="$1/Testing/Temporary/LastTest.log"
  if compgen -G "$reports/*" >/dev/null; then
    found=1
    echo "== sanitizer reports:" >&2
    for f in "$reports"/*; do
      echo "---- $f" >&2
      cat "$f" >&2
    done
  fi
  if [ -f "$log" ] && grep -Eq ':[0-9]+:[0-9]+: runtime error: ' "$log"; then
    found=1
    echo "== undefined behaviour reported in $log:" >&2
    grep -E -A12 ':[0-9]+:[0-9]+: runtime error: ' "$log" >&2
  fi
  [ $found = 0 ]
}

# sanitizer_stage NAME SANITIZE DIR TARGET CTEST-ARGS...: builds TARGET of
# that tree ("all": everything; building runs the test executables to list
# their tests, so reports can already come from there), runs the tests, and
# fails on a failed test or any report.
sanitizer_stage() {
  local name=$1 sanitize=$2 dir=$3 target=$4 ok=1
  shift 4
  SANITIZE=$sanitize scripts/build.sh "$target" || ok=0
  stage_done "$name build"
  if [ $ok = 1 ]; then
    rm -f "$dir/Testing/Temporary/LastTest.log"
    ctest --test-dir "$dir" --output-on-failure -j"$jobs" "$@" || ok=0
    stage_done "$name tests"
  fi
  check_reports "$dir" || ok=0
  [ $ok = 1 ] || { echo "== $name stage failed" >&2; exit 1; }
}

sanitizer_stage "ASan+UBSan" address build-asan all "$@"
# Only the executables that hold tests labelled concurrency (and rationd).
sanitizer_stage "TSan" thread build-tsan concurrency_tests -L concurrency "$@"
echo "== total: $((SECONDS - started)) s"

#!/usr/bin/env bash
# Installs what is missing, builds, starts a throwaway MariaDB and runs every
# test against it. The server lives in a temp dir and is stopped at the end,
# also when tests fail or the run is interrupted. Exits non-zero on failure.
#
# Integration tests find the server through RATIOND_TEST_DB_HOST (host:port),
# RATIOND_TEST_DB_USER, RATIOND_TEST_DB_PASSWORD and RATIOND_TEST_DB_SOCKET;
# the user may create databases of its own.
set -euo pipefail
cd "$(dirname "$0")"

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

ctest --test-dir build --output-on-failure -j"$(nproc 2>/dev/null || echo 2)" "$@"

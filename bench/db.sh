#!/usr/bin/env bash
# Prints the database engine's figures: page read cost and workbook build,
# against a private MariaDB started for the run (stopped at the end).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh db_bench
tmp=$(mktemp -d /tmp/rationd-bench-XXXXXX)
trap 'scripts/db-server.sh stop "$tmp"; rm -rf "$tmp"' EXIT
port=$(shuf -i 20000-60000 -n 1)
scripts/db-server.sh start "$tmp" "$port"
mariadb --no-defaults --socket="$tmp/mariadb.sock" -uroot <<SQL
CREATE DATABASE bench;
CREATE USER 'bench'@'127.0.0.1' IDENTIFIED BY 'bench';
GRANT ALL ON bench.* TO 'bench'@'127.0.0.1';
SQL
TZ=${TZ:-UTC} build/bench/db_bench "127.0.0.1:$port" bench bench bench

#!/usr/bin/env bash
# Installs what is missing, builds, and serves.
#
# The first run without build/conf/app.ini creates a local MariaDB under var/
# (its own data directory, socket and port), a database with the schema and
# the demo data, and build/conf/app.ini for it; the service reaches that
# database through its Unix socket. Later runs reuse both.
#
#   ./run.sh          build and serve in the foreground
#   ./run.sh stop     stop the local MariaDB started by an earlier run
#
# Environment (first run only): RATIOND_HTTP_PORT (default 8080),
# RATIOND_DB_PORT (default 33061).
set -euo pipefail
cd "$(dirname "$0")"
root=$(pwd)
dbdir="$root/var/mariadb"

if [ "${1:-}" = "stop" ]; then
  scripts/db-server.sh stop "$dbdir"
  echo "local database stopped"
  exit 0
fi

scripts/install-deps.sh
scripts/build.sh rationd console

conf="$root/build/conf/app.ini"
if [ ! -f "$conf" ]; then
  http_port=${RATIOND_HTTP_PORT:-8080}
  db_port=${RATIOND_DB_PORT:-33061}
  mkdir -p "$dbdir"
  echo "$db_port" >"$dbdir/port"
  scripts/db-server.sh start "$dbdir" "$db_port"
  db_password=$(openssl rand -hex 16)
  mariadb --no-defaults --socket="$dbdir/mariadb.sock" -uroot <<SQL
CREATE DATABASE IF NOT EXISTS rationd CHARACTER SET utf8mb4 COLLATE utf8mb4_general_ci;
CREATE USER IF NOT EXISTS 'rationd'@'localhost' IDENTIFIED BY '$db_password';
ALTER USER 'rationd'@'localhost' IDENTIFIED BY '$db_password';
GRANT ALL PRIVILEGES ON rationd.* TO 'rationd'@'localhost';
SQL
  mariadb --no-defaults --socket="$dbdir/mariadb.sock" -uroot rationd <db/schema.sql
  mariadb --no-defaults --socket="$dbdir/mariadb.sock" -uroot rationd <db/demo.sql
  mariadb --no-defaults --socket="$dbdir/mariadb.sock" -uroot rationd <db/demo-roles.sql
  # The demo runs with statements by role (README, Security).
  scripts/write-conf.sh "$conf" "$http_port" "$dbdir/mariadb.sock" rationd "$db_password" rationd true roles
  echo "created the local database under var/mariadb and $conf"
elif [ -f "$dbdir/port" ]; then
  # The settings point at the local database of an earlier run: start it
  # again and bring its tables up to this version (both files load again
  # without harm: new tables and demo rows are added, nothing is replaced).
  scripts/db-server.sh start "$dbdir" "$(cat "$dbdir/port")"
  mariadb --no-defaults --socket="$dbdir/mariadb.sock" -uroot rationd <db/schema.sql
  mariadb --no-defaults --socket="$dbdir/mariadb.sock" -uroot rationd <db/demo.sql
  mariadb --no-defaults --socket="$dbdir/mariadb.sock" -uroot rationd <db/demo-roles.sql
  # Settings written by an older run reach it over TCP: move them to the
  # socket, with a local user of the same password.
  if grep -q "^Host = 127.0.0.1:$(cat "$dbdir/port")\$" "$conf"; then
    db_password=$(sed -n 's/^Password = //p' "$conf" | head -n 1)
    mariadb --no-defaults --socket="$dbdir/mariadb.sock" -uroot <<SQL
CREATE USER IF NOT EXISTS 'rationd'@'localhost' IDENTIFIED BY '$db_password';
ALTER USER 'rationd'@'localhost' IDENTIFIED BY '$db_password';
GRANT ALL PRIVILEGES ON rationd.* TO 'rationd'@'localhost';
SQL
    sed -i "s|^Host = 127.0.0.1:$(cat "$dbdir/port")\$|Host = $dbdir/mariadb.sock|" "$conf"
  fi
fi

port=$(sed -n 's/^HttpPort *= *\([0-9]*\).*/\1/p' "$conf" | head -n 1)
echo "serving on http://localhost:${port:-8080}/  (demo logins: admin / admin123, feeder / feeder123; stop with Ctrl-C)"
exec "$root/build/rationd"

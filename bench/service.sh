# Sourced by the benchmark scripts: a private MariaDB with the schema and the
# demo data, and rationd served from a temporary install directory. Both are
# stopped when the script exits.
#
#   . bench/service.sh NAME      sets tmp, db_port, db_password, inst, http_port
#   sql [args]                   the mariadb client as root on the private server
#   create_database              the database, its user, the schema and the demo data on
#                                the server sql reaches (called here for the private one)
#   write_conf CACHE_API_SQL     conf/app.ini of the install directory
#   start_rationd LABEL          serve in the background (output in $tmp/rationd-LABEL.out)
#   stop_rationd
#   load_bench_feed              the page read's 100,000-row table bench_feed
#   login                        prints the demo admin's token

tmp=$(mktemp -d "/tmp/rationd-$1-XXXXXX")
rationd_pid=""
stop_rationd() {
  if [ -n "$rationd_pid" ]; then
    kill -TERM "$rationd_pid" 2>/dev/null || true
    for _ in $(seq 1 100); do kill -0 "$rationd_pid" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$rationd_pid" 2>/dev/null || true
    wait "$rationd_pid" 2>/dev/null || true
    rationd_pid=""
  fi
}
cleanup() {
  stop_rationd
  scripts/db-server.sh stop "$tmp/db" || true
  rm -rf "$tmp"
}
trap cleanup EXIT

# A port nothing on 127.0.0.1 listens on.
free_port() {
  local p
  while true; do
    p=$(shuf -i 20000-60000 -n 1)
    if ! (exec 3<>"/dev/tcp/127.0.0.1/$p") 2>/dev/null; then echo "$p"; return; fi
  done
}

db_port=$(free_port)
scripts/db-server.sh start "$tmp/db" "$db_port"
db_password=$(openssl rand -hex 16)
sql() { mariadb --no-defaults --socket="$tmp/db/mariadb.sock" -uroot "$@"; }
# The database, its user and the schema with the demo data, on the server
# sql reaches (bench/two-nodes.sh calls it again for a cluster).
create_database() {
  sql <<SQL
CREATE DATABASE rationd CHARACTER SET utf8mb4 COLLATE utf8mb4_general_ci;
CREATE USER 'rationd'@'127.0.0.1' IDENTIFIED BY '$db_password';
GRANT ALL PRIVILEGES ON rationd.* TO 'rationd'@'127.0.0.1';
SQL
  sql rationd <db/schema.sql
  sql rationd <db/demo.sql
}
create_database

# The install directory: the executable (its directory is where the
# settings are looked for) and conf/app.ini; logs go below it.
inst="$tmp/inst"
mkdir -p "$inst/conf"
ln -s "$(pwd)/${BUILD_DIR:-build}/rationd" "$inst/rationd"
http_port=$(free_port)

write_conf() {  # CacheApiSql value
  scripts/write-conf.sh "$inst/conf/app.ini" "$http_port" "127.0.0.1:$db_port" rationd "$db_password" rationd "$1"
}

start_rationd() {  # label for the output file
  (cd "$inst" && exec ./rationd) >"$tmp/rationd-$1.out" 2>&1 &
  rationd_pid=$!
  for _ in $(seq 1 300); do
    if (exec 3<>"/dev/tcp/127.0.0.1/$http_port") 2>/dev/null; then return 0; fi
    if ! kill -0 "$rationd_pid" 2>/dev/null; then break; fi
    sleep 0.1
  done
  echo "rationd did not start listening on $http_port:" >&2
  tail -n 20 "$tmp/rationd-$1.out" >&2
  exit 1
}

# The page read's table: 100,000 rows in 10 pastures of 10,000.
load_bench_feed() {
  echo "loading 100,000 rows..."
  sql rationd <<'SQL'
CREATE TABLE bench_feed (id BIGINT PRIMARY KEY, pastureid INT, name VARCHAR(40), weight DOUBLE,
  price DECIMAL(10,2), qty INT, made DATETIME, note VARCHAR(60), KEY(pastureid, id));
INSERT INTO bench_feed SELECT seq, seq % 10, CONCAT('feed ', seq), seq * 1.25, seq % 1000 + 0.5, seq % 97,
  '2024-01-01 00:00:00' + INTERVAL seq MINUTE, CONCAT('note <', seq, '> & more') FROM seq_1_to_100000;
ANALYZE TABLE bench_feed;
SQL
}

login() {
  curl -sS --fail -H 'Content-Type: application/json' \
    -d '{"username":"admin","password":"admin123"}' "http://127.0.0.1:$http_port/auth" |
    python3 -c 'import json, sys; print(json.load(sys.stdin)["data"]["token"])'
}

#!/usr/bin/env bash
# Checks the Debian package: builds it (scripts/package.sh), reads its
# metadata and contents, has systemd verify its unit, and runs the installed
# rationd from a throwaway root against the test database until /healthz
# answers, then stops it as systemd would (SIGTERM).
#
# Needs the test database (RATIOND_TEST_DB_HOST, _USER, _PASSWORD), as the
# suite does. Exit status 1 with the failed checks on standard error.
set -euo pipefail
cd "$(dirname "$0")/../.."
: "${RATIOND_TEST_DB_HOST:?the test database}" "${RATIOND_TEST_DB_USER:?}" "${RATIOND_TEST_DB_PASSWORD:?}"

failed=0
fail() { echo "package: FAILED $*" >&2; failed=1; }
ok() { echo "package: ok $*"; }

deb=$(scripts/package.sh | tail -n 1)
[ -f "$deb" ] || { echo "package: no package built" >&2; exit 1; }
work=$(mktemp -d /tmp/rationd-package-XXXXXX)
pid=""
cleanup() {
  [ -z "$pid" ] || kill -9 "$pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# Metadata.
info=$(dpkg-deb -I "$deb")
field() { sed -n "s/^ $1: //p" <<<"$info"; }
version=$(sed -n 's/^project(rationd VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
[ "$(basename "$deb")" = "rationd_${version}_amd64.deb" ] && ok "file name $(basename "$deb")" ||
  fail "file name $(basename "$deb"), not rationd_${version}_amd64.deb"
[ "$(field Package)" = rationd ] && [ "$(field Version)" = "$version" ] && [ "$(field Architecture)" = amd64 ] &&
  ok "package rationd $version amd64" || fail "package fields: $(field Package) $(field Version) $(field Architecture)"
depends=$(field Depends)
for lib in libc6 libstdc++6 libmariadb3 libssl3 libcurl4 libvips42 libxlsxwriter adduser; do
  grep -q "\b$lib" <<<"$depends" || fail "Depends lacks $lib: $depends"
done
for tool in mariadb-server g++ cmake libgtest; do
  ! grep -q "\b$tool" <<<"$depends" || fail "Depends names a build or server package ($tool): $depends"
done
[ "$(field Recommends)" = mariadb-server ] && ok "depends on runtime libraries only, recommends mariadb-server" ||
  fail "Recommends: $(field Recommends)"

# Contents: path and mode of what must be there.
contents=$(dpkg-deb -c "$deb")
has() {  # mode-prefix path
  awk -v m="$1" -v p="$2" '$NF == p && index($1, m) == 1 { found = 1 } END { exit !found }' <<<"$contents" ||
    fail "no $2 ($1...) in the package"
}
has -rwxr-xr-x ./usr/sbin/rationd
has -rwxr-xr-x ./usr/sbin/rationd-sqlcheck
has -rw-r--r-- ./usr/share/rationd/schema.sql
has -rw-r--r-- ./usr/share/rationd/demo.sql
has -rw-r--r-- ./usr/share/rationd/dist/index.html
has -rw-r--r-- ./usr/share/rationd/dist/console.json
awk '$NF ~ /^\.\/usr\/share\/rationd\/dist\/static\/./ && index($1, "-rw-r--r--") == 1 { found = 1 } END { exit !found }' \
  <<<"$contents" || fail "no file under ./usr/share/rationd/dist/static/ in the package"
has -rwxr-xr-x ./usr/share/rationd/write-secret
has -rw-r--r-- ./usr/lib/systemd/system/rationd.service
has -rw-r----- ./etc/rationd/app.ini
awk '$2 != "root/root" { bad = 1 } END { exit bad }' <<<"$contents" || fail "files not owned by root"
mkdir "$work/control"
dpkg-deb -e "$deb" "$work/control"
[ "$(cat "$work/control/conffiles")" = /etc/rationd/app.ini ] && ok "conffile /etc/rationd/app.ini" ||
  fail "conffiles: $(cat "$work/control/conffiles" 2>/dev/null)"
for script in postinst prerm postrm; do
  [ -x "$work/control/$script" ] && sh -n "$work/control/$script" || fail "$script missing or not a shell script"
done
[ $failed = 0 ] && ok "contents and maintainer scripts"

# The unit, as systemd reads it, against the installed tree.
root="$work/root"
dpkg-deb -x "$deb" "$root"
unit="$root/usr/lib/systemd/system/rationd.service"
# verify wants the program where ExecStart says; the copy names the
# extracted one. It warns of unknown keys and bad values without failing:
# any output counts as a failure.
sed "s|/usr/sbin/rationd|$root/usr/sbin/rationd|" "$unit" >"$work/rationd.service"
if out=$(systemd-analyze verify --man=no "$work/rationd.service" 2>&1) && [ -z "$out" ]; then
  ok "systemd-analyze verify accepts the unit"
else
  fail "systemd-analyze verify: $out"
fi
for line in "User=rationd" "NoNewPrivileges=yes" "ProtectSystem=strict" "ReadWritePaths=/var/lib/rationd" \
            "ProtectHome=yes" "PrivateTmp=yes" "Restart=on-failure" "KillSignal=SIGTERM" \
            "ExecStart=/usr/sbin/rationd --dir /var/lib/rationd --config /etc/rationd/app.ini"; do
  grep -qx "$line" "$unit" || fail "the unit lacks $line"
done

# The post-install step's key: written when the settings have none, kept after.
conf="$root/etc/rationd/app.ini"
grep -qx 'JwtSecret =' "$conf" || fail "the packaged settings carry a JwtSecret"
"$root/usr/share/rationd/write-secret" "$conf"
secret=$(sed -n 's/^JwtSecret = \([0-9a-f]\{64\}\)$/\1/p' "$conf")
[ -n "$secret" ] || fail "write-secret wrote no key: $(grep JwtSecret "$conf")"
[ "$(stat -c %a "$conf")" = 640 ] || fail "write-secret changed the mode to $(stat -c %a "$conf")"
"$root/usr/share/rationd/write-secret" "$conf"
[ "$(sed -n 's/^JwtSecret = //p' "$conf")" = "$secret" ] && ok "a fresh JwtSecret, kept once written" ||
  fail "write-secret replaced an existing key"

# The installed program, run as the unit runs it, from the throwaway root.
db=rationd_pkg_$$
mysql_args=(--no-defaults -h"${RATIOND_TEST_DB_HOST%:*}" -P"${RATIOND_TEST_DB_HOST##*:}"
            -u"$RATIOND_TEST_DB_USER" -p"$RATIOND_TEST_DB_PASSWORD")
mariadb "${mysql_args[@]}" -e "CREATE DATABASE $db CHARACTER SET utf8mb4 COLLATE utf8mb4_general_ci"
trap 'mariadb "${mysql_args[@]}" -e "DROP DATABASE IF EXISTS $db" || true; cleanup' EXIT
mariadb "${mysql_args[@]}" "$db" <"$root/usr/share/rationd/schema.sql"
mariadb "${mysql_args[@]}" "$db" <"$root/usr/share/rationd/demo.sql"
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
sed -i -e "s|^HttpPort *=.*|HttpPort = $port|" -e "s|^Host *=.*|Host = $RATIOND_TEST_DB_HOST|" \
  -e "s|^User *=.*|User = $RATIOND_TEST_DB_USER|" -e "s|^Password *=.*|Password = $RATIOND_TEST_DB_PASSWORD|" \
  -e "s|^Name *=.*|Name = $db|" -e "s|^FarmSchema *=.*|FarmSchema = $db|" "$conf"
var="$root/var/lib/rationd"
mkdir -p "$var/uploads" "$var/runtime"
ln -sfn "$root/usr/share/rationd/dist" "$var/dist"
"$root/usr/sbin/rationd-sqlcheck" --dir "$var" --config "$conf" >"$work/sqlcheck.out" 2>&1 &&
  ok "rationd-sqlcheck --config finds the packaged demo's statements sound" ||
  fail "rationd-sqlcheck: $(cat "$work/sqlcheck.out")"
"$root/usr/sbin/rationd" --dir "$var" --config "$conf" >"$work/out" 2>&1 &
pid=$!
health=""
for _ in $(seq 1 100); do
  health=$(curl -s -o /dev/null -w '%{http_code}' "http://127.0.0.1:$port/healthz" || true)
  [ "$health" = 200 ] && break
  sleep 0.1
done
if [ "$health" = 200 ]; then ok "the installed rationd answers /healthz"; else fail "/healthz: $health"; cat "$work/out" >&2; fi
script=$(curl -s "http://127.0.0.1:$port/" | grep -o 'src="/static/[^"]*\.js"' | head -n 1 | sed 's/^src="//; s/"$//' || true)
if [ -n "$script" ] && [ "$(curl -s -o /dev/null -w '%{http_code}' "http://127.0.0.1:$port$script")" = 200 ]; then
  ok "the console at /, its script $script served"
else
  fail "no console at / (script: '$script')"
fi
compgen -G "$var/runtime/logs/*" >/dev/null && ok "the log under the working directory" ||
  fail "no log under $var/runtime/logs"
kill -TERM "$pid"
status=0
for _ in $(seq 1 150); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
if kill -0 "$pid" 2>/dev/null; then
  fail "still running 15 s after SIGTERM"
else
  wait "$pid" || status=$?
  [ "$status" = 0 ] && ok "stopped by SIGTERM, status 0" || fail "status $status after SIGTERM"
fi
pid=""
[ $failed = 0 ] || { echo "package: the package check failed (above)" >&2; exit 1; }

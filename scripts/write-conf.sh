#!/usr/bin/env bash
# Writes a conf/app.ini for a local install.
#
#   scripts/write-conf.sh FILE HTTP_PORT DB_HOST DB_USER DB_PASSWORD DB_NAME [CACHE_API_SQL] [STATEMENT_ACCESS]
#
# DB_HOST is host:port, or the path of the server's Unix socket; several, comma-separated, for the
# nodes of a cluster (most preferred first).
# STATEMENT_ACCESS is open (default) or roles; roles gives terminals the
# demo's terminal role (db/demo-roles.sql).
#
# A fresh random JwtSecret is generated; the file is readable by its owner only.
set -euo pipefail
[ $# -ge 6 ] || { echo "usage: $0 FILE HTTP_PORT DB_HOST DB_USER DB_PASSWORD DB_NAME [CACHE_API_SQL] [STATEMENT_ACCESS]" >&2; exit 2; }
file=$1 http_port=$2 db_host=$3 db_user=$4 db_password=$5 db_name=$6 cache=${7:-true} access=${8:-open}
case "$access" in
  open) terminal_role= ;;
  roles) terminal_role=3 ;;
  *) echo "STATEMENT_ACCESS must be open or roles, not '$access'" >&2; exit 2 ;;
esac
mkdir -p "$(dirname "$file")"
umask 077
cat >"$file" <<INI
; Written by scripts/write-conf.sh.
[app]
JwtSecret = $(openssl rand -hex 32)
JwtIssuer = http://localhost:$http_port
WorkerId = 1
# The mini program whose login codes POST /getopenid/:code exchanges (empty: none configured).
WechatAppId =
WechatAppSecret =
RuntimeRootPath = runtime/
LogSavePath = logs/
LogSaveName = log
LogFileExt = log
TimeFormat = 20060102
FileSavePath = uploads/files/
FileMaxSize = 10485760
FileAllowType = .pdf,.doc,.docx,.xls,.xlsx,.txt,.zip
ImageSavePath = uploads/images/
ImageMaxSize = 5
ImageAllowExts = .jpg,.jpeg,.png,.gif
ThumbnailSavePath = uploads/thumbnails/
ThumbnailMaxWidth = 200
ThumbnailMaxHeight = 200
PageSize = 10
# Who may run a named statement: open (every logged-in caller) or roles (the
# statement's apisql_role rows name the caller's role; see README, Statements by role).
StatementAccess = $access
AdminRoles = 1
# The role of a mixer terminal's token (POST /authlogin); empty: none.
TerminalRole = $terminal_role
RoleCacheSeconds = 60

[server]
RunMode = release
HttpPort = $http_port
ReadTimeout = 60
WriteTimeout = 60
Https = 0
HttpsPort = 8443
CrtPath = conf/server.crt
KeyPath = conf/server.key
ServerName = rationd
DisplayName = rationd
Description = Feeding management back end
Mdns_servicename =
Mdns_serviceport = 0
# The outside feeding platform: 1 pulls master data on request and pushes records on a schedule.
GRFD = 0
GRFDURL =
GRFDTimeout = 60

[database]
Type = mysql
User = $db_user
Password = $db_password
Host = $db_host
Name = $db_name
ShowSqlLog = false
ShowGetSqllog = false
CacheApiSql = $cache
# The schema whose recweight.pastureid default names this installation's farm.
FarmSchema = $db_name
INI

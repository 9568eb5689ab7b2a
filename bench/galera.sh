# Sourced by bench/two-nodes.sh after bench/service.sh (it needs $tmp): a
# three-node MariaDB Galera cluster on 127.0.0.1, each node a private server
# of scripts/db-server.sh in $tmp/galeraN, sized for a small machine (64 MB
# buffer pool, 16 MB redo log, no performance schema).
#
#   galera_start        node 1 starts a new cluster, nodes 2 and 3 join it
#                       (state transfer by mariabackup); waits until the
#                       cluster counts three nodes and each is ready
#   galera_stop         stops nodes 3, 2 and 1
#   galera_kill N       kills node N's server at once (SIGKILL), as a crash would;
#                       returns once the process is gone
#   galera_rejoin N     starts node N again after a kill: it rejoins the running
#                       cluster by state transfer; waits until it answers
#   galera_status N V   a wsrep status value of node N
#   galera_sql N ARGS   the mariadb client as root on node N
#   galera_port[N]      node N's client port on 127.0.0.1

declare -A galera_port=() galera_gcomm=() galera_ist=() galera_sst=()

galera_sql() {  # node, client arguments
  local n=$1
  shift
  mariadb --no-defaults --socket="$tmp/galera$n/mariadb.sock" -uroot "$@"
}

galera_status() {  # node variable: a wsrep status value
  { galera_sql "$1" -N -e "SHOW GLOBAL STATUS LIKE '$2'" 2>/dev/null || true; } | cut -f2
}

# COUNT distinct ports below the system's range of ephemeral ports (no
# outgoing connection of a load can hold one; the state transfer listens on
# every address) that nothing uses and that are not in $reserved_ports
# (picked earlier for a listener that is not always up).
galera_free_ports() {  # count
  local lo hi p picked=" "
  read -r lo _ </proc/sys/net/ipv4/ip_local_port_range
  hi=$((lo > 21000 ? lo - 1 : 30000))
  while [ "$(wc -w <<<"$picked")" -lt "$1" ]; do
    p=$(shuf -i 20000-"$hi" -n 1)
    [[ "$picked" == *" $p "* || " ${reserved_ports:-} " == *" $p "* ]] && continue
    [ -z "$(ss -Htan "( sport = :$p or dport = :$p )")" ] && picked+="$p "
  done
  echo "$picked"
}

galera_start() {
  local n members=() ports
  read -ra ports <<<"$(galera_free_ports 12)"
  for n in 1 2 3; do
    galera_port[$n]=${ports[0]} galera_gcomm[$n]=${ports[1]} galera_ist[$n]=${ports[2]} galera_sst[$n]=${ports[3]}
    ports=("${ports[@]:4}")
    members+=("127.0.0.1:${galera_gcomm[$n]}")
  done
  local address
  address=gcomm://$(IFS=,; echo "${members[*]}")
  for n in 1 2 3; do
    mkdir -p "$tmp/galera$n"
    # The node's options; the state transfer's scripts read this file (and
    # no system one), and it logs their errors to the node's error log.
    cat >"$tmp/galera$n/node.cnf" <<CNF
[mysqld]
wsrep_on = ON
wsrep_provider = /usr/lib/galera/libgalera_smm.so
wsrep_cluster_name = rationd-bench
wsrep_node_name = node$n
wsrep_cluster_address = $address
wsrep_node_address = 127.0.0.1:${galera_gcomm[$n]}
wsrep_provider_options = "gmcast.listen_addr=tcp://127.0.0.1:${galera_gcomm[$n]};ist.recv_addr=127.0.0.1:${galera_ist[$n]};gcache.size=32M"
wsrep_sst_method = mariabackup
wsrep_sst_auth = root:
wsrep_sst_receive_address = 127.0.0.1:${galera_sst[$n]}
binlog_format = ROW
default_storage_engine = InnoDB
innodb_autoinc_lock_mode = 2
innodb_buffer_pool_size = 64M
innodb_log_file_size = 16M
performance_schema = OFF

[sst]
sst-syslog = -1
# No copies of the transfer's logs in /tmp/sst_log_archive.
sst-log-archive = 0
CNF
    local opts=""
    [ "$n" = 1 ] && opts=--wsrep-new-cluster
    echo "galera: starting node $n (client port ${galera_port[$n]}, group port ${galera_gcomm[$n]})"
    # A joiner answers once its state transfer is done (mariadb-backup
    # alone waits 10 s before it sends).
    if ! DB_SERVER_CNF="$tmp/galera$n/node.cnf" DB_SERVER_OPTS="$opts" DB_SERVER_WAIT=120 \
        scripts/db-server.sh start "$tmp/galera$n" "${galera_port[$n]}"; then
      echo "galera: node $n did not start; the end of its error log:" >&2
      tail -n 30 "$tmp/galera$n/error.log" >&2 || true
      return 1
    fi
  done
  local size ready
  for _ in $(seq 1 300); do
    size=$(galera_status 1 wsrep_cluster_size)
    ready=1
    for n in 1 2 3; do
      [ "$(galera_status "$n" wsrep_ready)" = ON ] || ready=0
    done
    if [ "$size" = 3 ] && [ "$ready" = 1 ]; then
      echo "galera: cluster of $size nodes, each ready"
      return 0
    fi
    sleep 0.1
  done
  echo "galera: the cluster did not come together within 30 s (size '${size:-}')" >&2
  return 1
}

galera_kill() {  # node
  local pid
  pid=$(cat "$tmp/galera$1/mariadb.pid")
  kill -KILL "$pid"
  # Gone once it is a zombie (its files, the connections among them, are
  # closed then) or reaped.
  local state
  for _ in $(seq 1 1000); do
    state=$(sed -n 's/^State:[[:space:]]*\([A-Z]\).*/\1/p' "/proc/$pid/status" 2>/dev/null || true)
    [ -z "$state" ] || [ "$state" = Z ] || [ "$state" = X ] && return 0
    sleep 0.01
  done
  echo "galera: node $1 ($pid) did not die" >&2
  return 1
}

# Not with --wsrep-new-cluster (that would start a second cluster): the
# node asks the others for the state it lacks. Its data directory does not
# say where it stopped after a kill, so that is a full transfer.
galera_rejoin() {  # node
  if ! DB_SERVER_CNF="$tmp/galera$1/node.cnf" DB_SERVER_WAIT=300 \
      scripts/db-server.sh start "$tmp/galera$1" "${galera_port[$1]}"; then
    echo "galera: node $1 did not rejoin; the end of its error log:" >&2
    tail -n 30 "$tmp/galera$1/error.log" >&2 || true
    return 1
  fi
}

galera_stop() {
  local n
  for n in 3 2 1; do
    if [ -d "$tmp/galera$n" ]; then scripts/db-server.sh stop "$tmp/galera$n" || true; fi
  done
}

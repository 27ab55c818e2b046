#!/usr/bin/env bash
# A self-contained PostgreSQL 15 cluster in one folder: DIR/data, DIR/socket, DIR/log.
# It listens on localhost:PORT, lets the role "vantrel" log in over TCP with a password, and
# lets the folder's owner in as superuser over its own Unix socket. As root the cluster runs
# as the postgres system user, since initdb refuses root.
#
#   pg-cluster.sh init DIR PORT PASSWORD_FILE [AUTH [SETTING=VALUE...]]
#       AUTH is the pg_hba method for TCP: scram-sha-256 (default), md5 or password.
#       Creates the role and the database "vantrel", owned by that role.
#   pg-cluster.sh start DIR | stop DIR | running DIR
#   pg-cluster.sh psql DIR [PSQL ARGS...]     superuser psql on database postgres
set -euo pipefail

bin=/usr/lib/postgresql/15/bin
# Runs a command as the cluster's owner, from / so that it needs no access to the caller's
# working folder.
as_owner() {
  if [ "$(id -u)" = 0 ]; then (cd / && runuser -u postgres -- "$@"); else "$@"; fi
}

cmd=${1:?usage: pg-cluster.sh init|start|stop|running|psql DIR ...}
dir=${2:?missing DIR}
dir=$(realpath -m "$dir")

case "$cmd" in
  init)
    port=${3:?missing PORT}
    password_file=${4:?missing PASSWORD_FILE}
    auth=${5:-scram-sha-256}
    shift $(( $# < 5 ? $# : 5 ))
    mkdir -p "$dir/socket"
    if [ "$(id -u)" = 0 ]; then chown -R postgres:postgres "$dir"; fi
    if ! as_owner test -w "$dir"; then
      echo "pg-cluster: $dir is not reachable by the cluster's owner" \
           "(as root, every folder above it must be searchable by the postgres user)" >&2
      exit 1
    fi
    as_owner "$bin/initdb" -D "$dir/data" --auth=peer \
      --encoding=UTF8 --locale=C.UTF-8 >"$dir/initdb.log" 2>&1 ||
      { cat "$dir/initdb.log" >&2; exit 1; }
    {
      echo "port = $port"
      echo "listen_addresses = 'localhost'"
      echo "unix_socket_directories = '$dir/socket'"
      [ "$auth" = md5 ] && echo "password_encryption = md5"
      for setting in "$@"; do echo "$setting"; done
    } | as_owner tee -a "$dir/data/postgresql.conf" >/dev/null
    printf 'local all all peer\nhost all vantrel 127.0.0.1/32 %s\nhost all vantrel ::1/128 %s\n' \
      "$auth" "$auth" | as_owner tee "$dir/data/pg_hba.conf" >/dev/null
    "$0" start "$dir"
    password=$(cat "$password_file")
    # The password reaches psql on standard input only, as a standard SQL literal, and stays
    # out of the server's statement log.
    printf "SET log_statement = 'none';\nCREATE ROLE vantrel LOGIN PASSWORD '%s';\nCREATE DATABASE vantrel OWNER vantrel;\n" \
      "${password//\'/\'\'}" | "$0" psql "$dir" -q -v ON_ERROR_STOP=1 >/dev/null
    ;;
  start)
    "$0" running "$dir" && exit 0
    as_owner "$bin/pg_ctl" -D "$dir/data" -l "$dir/log" -w -t 60 start >/dev/null ||
      { tail -n 20 "$dir/log" >&2; exit 1; }
    ;;
  stop)
    "$0" running "$dir" || exit 0
    as_owner "$bin/pg_ctl" -D "$dir/data" -m fast -w stop >/dev/null
    ;;
  running)
    [ -d "$dir/data" ] && as_owner "$bin/pg_ctl" -D "$dir/data" status >/dev/null 2>&1
    ;;
  psql)
    shift 2
    as_owner "$bin/psql" -h "$dir/socket" -p "$(sed -n 's/^port = //p' "$dir/data/postgresql.conf" | tail -n 1)" \
      -X -d postgres "$@"
    ;;
  *)
    echo "pg-cluster: unknown command $cmd" >&2
    exit 2
    ;;
esac

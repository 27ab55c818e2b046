#!/usr/bin/env bash
# The project-local PostgreSQL the server runs against by default: .data/postgres, listening
# on localhost:5400, role and database "vantrel", with a password generated once and kept in
# .data/db-password (mode 0600). Starting it creates the tables of db/schema.sql when they are
# missing. It stays running between runs until stopped.
#   dev-db.sh start | stop | password-file
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
data=$root/.data
cluster=$data/postgres
password_file=$data/db-password
port=5400

case "${1:-}" in
  start)
    if [ ! -d "$cluster/data" ]; then
      mkdir -p "$data"
      chmod 755 "$data"
      if [ ! -s "$password_file" ]; then
        (umask 077 && head -c 18 /dev/urandom | base64 | tr -d '\n' >"$password_file")
      fi
      "$root/scripts/pg-cluster.sh" init "$cluster" "$port" "$password_file"
    fi
    "$root/scripts/pg-cluster.sh" start "$cluster"
    if [ -z "$("$root/scripts/pg-cluster.sh" psql "$cluster" -d vantrel -tAc \
              "SELECT to_regclass('public.users')")" ]; then
      # The schema on standard input: the cluster's owner may not read the checkout.
      "$root/scripts/pg-cluster.sh" psql "$cluster" -d vantrel -q -v ON_ERROR_STOP=1 \
        -c 'SET ROLE vantrel' -f - <"$root/db/schema.sql"
    fi
    ;;
  stop)
    "$root/scripts/pg-cluster.sh" stop "$cluster"
    ;;
  password-file)
    echo "$password_file"
    ;;
  *)
    echo "usage: dev-db.sh start|stop|password-file" >&2
    exit 2
    ;;
esac

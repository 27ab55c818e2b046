#!/usr/bin/env bash
# Starts the project-local database if needed, creates the tables if they are missing, and
# runs the server in the foreground against it.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
server=$root/build/cmd/app/vantrel-server
"$root/scripts/dev-db.sh" start
if [ -f "$root/db/schema.sql" ]; then
  if [ -z "$("$root/scripts/pg-cluster.sh" psql "$root/.data/postgres" -d vantrel -tAc \
            "SELECT to_regclass('public.users')")" ]; then
    # The schema on standard input: the cluster's owner may not read the checkout.
    "$root/scripts/pg-cluster.sh" psql "$root/.data/postgres" -d vantrel -q -v ON_ERROR_STOP=1 \
      -c 'SET ROLE vantrel' -f - <"$root/db/schema.sql"
  fi
fi
if [ ! -x "$server" ]; then
  echo "The server is not built yet: make run builds it." >&2
  exit 1
fi
password_file=$("$root/scripts/dev-db.sh" password-file)
cat <<TXT
Database: PostgreSQL 15 in $root/.data/postgres, on localhost:5400, role and database vantrel.
  connect: PGPASSWORD=\$(cat $password_file) psql -h localhost -p 5400 -U vantrel vantrel
  stop it: make db-stop   (it keeps running after the server ends)
Server:   http://localhost:8080/api/users   (Ctrl-C ends it)
TXT
VANTREL_DB_PASSWORD_FILE=$password_file exec "$server"

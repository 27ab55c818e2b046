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
    "$root/scripts/pg-cluster.sh" psql "$root/.data/postgres" -d vantrel -q -v ON_ERROR_STOP=1 \
      -c 'SET ROLE vantrel' -f "$root/db/schema.sql"
  fi
fi
if [ ! -x "$server" ]; then
  echo "The database is running on localhost:5400; the server program is not built yet." >&2
  exit 1
fi
VANTREL_DB_PASSWORD_FILE=$("$root/scripts/dev-db.sh" password-file) exec "$server"

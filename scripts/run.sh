#!/usr/bin/env bash
# Starts the project-local database if needed (which creates the tables if they are missing),
# and runs the server in the foreground against it.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
server=$root/build/cmd/app/vantrel-server
"$root/scripts/dev-db.sh" start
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

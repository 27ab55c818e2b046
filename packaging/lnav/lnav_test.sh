#!/usr/bin/env bash
# The lnav format on a log written for real, both output streams in the order of their lines as
# the journal keeps them: the server started while the database is down (its diagnostic, the
# greeting, the fatal line); the server serving GET /api/users and draining on SIGTERM (its
# reports on standard error); the creation route behind the request log (statuses 201, 422 and
# 500, the diagnostic of a failed operation), with the server started beside it on the port it
# holds (the start-up failure line). Expects the format, installed by hand as the README says,
# to load without an error; lnav to take the file for vantrel_log; a message at every JSON line
# and every line with a date and time and nowhere else, each at its level; the request-log
# columns typed; and the README's queries to give the requests that were sent, by status. lnav
# runs with a HOME of its own, so it leaves nothing behind. Without lnav it reports itself
# skipped.
#   lnav_test.sh FORMAT SERVER CREATOR
set -euo pipefail

format=$(realpath "$1")
server=$(realpath "$2")
creator=$(realpath "$3")
root=$(cd "$(dirname "$0")/../.." && pwd)
command -v lnav >/dev/null ||
  { echo "lnav test skipped: lnav is missing (scripts/deps.sh installs it)"; exit 77; }

work=$(mktemp -d /tmp/vantrel-lnav-XXXXXX)
chmod 711 "$work"  # the cluster's owner must reach its folder inside
pid=
cleanup() {
  local status=$?
  set +e
  if [ -n "$pid" ]; then kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; fi
  "$root/scripts/pg-cluster.sh" stop "$work/pg" >/dev/null 2>&1
  rm -rf "$work"
  exit "$status"
}
trap cleanup EXIT
fail() { echo "lnav test: $*"; exit 1; }

for port in 8080 5400; do
  ! curl -s -o /dev/null "http://localhost:$port/" || fail "port $port is taken"
done
head -c 18 /dev/urandom | base64 >"$work/password"
chmod 600 "$work/password"
export VANTREL_DB_PASSWORD_FILE="$work/password"
# Times with an offset in the JSON lines, local ones in the diagnostics.
export TZ=Europe/Paris
db() { "$root/scripts/pg-cluster.sh" "$1" "$work/pg" >/dev/null; }
"$root/scripts/pg-cluster.sh" init "$work/pg" 5400 "$work/password" >/dev/null
# The schema on standard input: the cluster's owner may not read the checkout.
"$root/scripts/pg-cluster.sh" psql "$work/pg" -d vantrel -q -v ON_ERROR_STOP=1 \
  -c 'SET ROLE vantrel' -f - <"$root/db/schema.sql"

log="$work/vantrel.log"
# Starts a program on port 8080, its two output streams appended to the log in the order of
# their lines, as the journal keeps them, and waits until it listens.
start() {
  "$1" >>"$log" 2>&1 &
  pid=$!
  for _ in $(seq 100); do
    curl -s -o /dev/null http://localhost:8080/ && return 0
    sleep 0.1
  done
  fail "$1 does not listen: $(cat "$log")"
}
stop() { kill "$pid"; wait "$pid" || true; pid=; }
# Sends a request and expects its status.
expect() {
  local status
  status=$(curl -s -o /dev/null -w '%{http_code}' "${@:2}")
  [ "$status" = "$1" ] || fail "curl ${*:2} answered $status, not $1"
}

db stop
"$server" >>"$log" 2>&1 && fail "the server started without its database"
db start
start "$server"
expect 200 http://localhost:8080/api/users
expect 200 'http://localhost:8080/api/users?page=2&q=a%20b'
expect 200 -A '' -e 'https://example.test/' http://localhost:8080/api/users
stop
start "$creator"
"$server" >>"$log" 2>&1 && fail "the server started on a port in use"
expect 201 -d '{"username":"ann","password":"pw-1"}' http://localhost:8080/api/users
expect 422 -d '{"username":' http://localhost:8080/api/users
db stop
expect 500 -d '{"username":"bob","password":"pw-2"}' http://localhost:8080/api/users
stop
for line in '^hello$' $'^\r$' ' Server startup failed$'; do
  grep -q "$line" "$log" || fail "no line $line in the log"
done

export HOME="$work/home"
mkdir "$HOME"
lnav -i "$format" >"$work/install" 2>&1 || fail "lnav -i: $(cat "$work/install")"
# Runs lnav -n over the log with SQL `query`; its result as CSV on standard output. lnav reports
# a format or query it cannot use on standard error, with exit status 0.
query() {
  lnav -n -c ";$1" -c ':write-csv-to -' "$log" 2>"$work/lnav.err"
  [ ! -s "$work/lnav.err" ] || fail "lnav: $(cat "$work/lnav.err")"
}
[ "$(query 'SELECT format FROM lnav_file')" = $'format\nvantrel_log' ] ||
  fail "lnav does not take the log for vantrel_log: $(query 'SELECT format FROM lnav_file')"

# Where messages start, by the log itself: each JSON line with its level as lnav names it, and
# each line with a date and time: a diagnostic (a source location after the time, in colour),
# at level error when an error follows the location (a failed operation), or a report on
# standard error. A first line that is neither (the greeting, or the empty line before a
# diagnostic) is what lnav shows ahead of the first message.
# (No interval expressions: mawk, Debian's awk, has none.)
expected=$(awk '
  BEGIN { name["warn"] = "warning"; name["fatal"] = "critical"; name["panic"] = "fatal" }
  /^\{"level":"[a-z]+"/ { level = substr($0, 11); sub(/".*/, "", level)
                          print NR - 1 "," (level in name ? name[level] : level); next }
  /^[0-9][0-9][0-9][0-9]\/[0-9][0-9]\/[0-9][0-9] [0-9][0-9]:[0-9][0-9]:[0-9][0-9] / {
    rest = substr($0, 21); gsub(/\033\[[0-9;]*m/, "", rest)
    print NR - 1 "," (rest ~ /^[^ ]+:[0-9]+ / ? "error" : "info"); next }
  NR == 1 { print "0,unknown" }' "$log")
actual=$(query 'SELECT log_line, log_level FROM vantrel_log ORDER BY log_line' | tail -n +2)
[ "$actual" = "$expected" ] || {
  cat -A "$log"
  fail "messages (line,level) $(echo $actual), the log's own $(echo $expected)"
}

types=$(query 'SELECT DISTINCT typeof(status), typeof(header_size), typeof(body_size),
                        typeof(resp_header_size), typeof(resp_body_size), typeof(latency)
                 FROM vantrel_log WHERE url IS NOT NULL' | tail -n +2)
[ "$types" = integer,integer,integer,integer,integer,real ] ||
  fail "the request-log columns status, sizes and latency are typed $types"

# The README's two queries.
per_minute="SELECT strftime('%Y-%m-%d %H:%M', log_time) AS minute, status, count(*) AS requests
  FROM vantrel_log WHERE status IS NOT NULL GROUP BY minute, status ORDER BY minute, status"
by_status=$(query "$per_minute" | tail -n +2 |
  awk -F, '{ n[$2] += $3 } END { for (s in n) print s "," n[s] }' | sort)
[ "$by_status" = $'200,3\n201,1\n422,1\n500,1' ] ||
  fail "requests by status $(echo $by_status), not 200,3 201,1 422,1 500,1"
slowest="SELECT log_time, latency, status, method, url FROM vantrel_log
  WHERE latency IS NOT NULL ORDER BY latency DESC LIMIT 10"
[ "$(query "$slowest" | tail -n +2 | wc -l)" = 6 ] ||
  fail "the slowest requests: $(query "$slowest")"
echo "lnav reads the $(wc -l <"$log") lines as vantrel_log; requests by status: $(echo $by_status)"

#!/usr/bin/env bash
# Builds the Debian package, installs it with dpkg, starts the installed server against a
# throwaway PostgreSQL on localhost:5400 and expects 200 from GET /api/users; then removes the
# package again. Needs root (dpkg); as another user it reports itself skipped.
#   package_test.sh BUILD_DIR
set -euo pipefail

build=$(realpath "$1")
root=$(cd "$(dirname "$0")/.." && pwd)
[ "$(id -u)" = 0 ] || { echo "package test skipped: dpkg needs root"; exit 77; }
if dpkg-query -W -f='${Status}' vantrel-server 2>/dev/null | grep -q 'ok installed'; then
  echo "package test skipped: vantrel-server is installed on this machine already"
  exit 77
fi

work=$(mktemp -d /tmp/vantrel-package-XXXXXX)
chmod 711 "$work"  # the cluster's owner must reach its folder inside
server_pid=
cleanup() {
  local status=$?
  set +e
  if [ -n "$server_pid" ]; then
    kill "$server_pid" 2>/dev/null
    wait "$server_pid" 2>/dev/null
  fi
  "$root/scripts/pg-cluster.sh" stop "$work/pg" 2>/dev/null
  dpkg -r vantrel-server >/dev/null 2>&1
  rm -rf "$work"
  exit "$status"
}
trap cleanup EXIT

(cd "$build" && cpack -G DEB -B "$work/deb" >/dev/null)
deb=$(ls "$work"/deb/vantrel-server_*.deb)
dpkg-deb -f "$deb" Depends | grep -q libpq5
dpkg -i "$deb" >/dev/null
test -x /usr/bin/vantrel-server
test -f /usr/share/vantrel-server/schema.sql
test -f /lib/systemd/system/vantrel-server.service

head -c 18 /dev/urandom | base64 >"$work/password"
chmod 600 "$work/password"
"$root/scripts/pg-cluster.sh" init "$work/pg" 5400 "$work/password"
"$root/scripts/pg-cluster.sh" psql "$work/pg" -d vantrel -q -v ON_ERROR_STOP=1 \
  -c 'SET ROLE vantrel' -f /usr/share/vantrel-server/schema.sql

VANTREL_DB_PASSWORD_FILE="$work/password" /usr/bin/vantrel-server >"$work/out" 2>"$work/err" &
server_pid=$!
for _ in $(seq 100); do
  status=$(curl -s -o "$work/body" -w '%{http_code}' http://localhost:8080/api/users || true)
  [ "$status" = 200 ] && break
  sleep 0.1
done
if [ "$status" != 200 ] || [ "$(cat "$work/body")" != "{}" ]; then
  echo "installed server answered ${status:-nothing}"; cat "$work/out" "$work/err"; exit 1
fi
echo "installed package serves GET /api/users: 200 {}"

#!/usr/bin/env bash
# deps.sh against stand-ins for dpkg-query, apt-get and Debian's cluster tools: installing
# postgresql-15 stops the cluster that the install created and no other; when nothing new
# appears, or postgresql-15 was not installed, it stops none; with nothing missing it installs
# nothing.
set -euo pipefail

deps=$(cd "$(dirname "$0")" && pwd)/deps.sh
work=$(mktemp -d /tmp/vantrel-deps-test-XXXXXX)
trap 'rm -rf "$work"' EXIT

mkdir "$work/bin"
# Packages named in $FAKE/missing are not installed; the others are.
cat >"$work/bin/dpkg-query" <<'SH'
#!/bin/sh
for pkg; do :; done
grep -qx "$pkg" "$FAKE/missing" && exit 1
echo "install ok installed"
SH
# An install adds the clusters in $FAKE/created, as postgresql-15's does for 15/main.
cat >"$work/bin/apt-get" <<'SH'
#!/bin/sh
echo "$*" >>"$FAKE/apt"
case "$*" in *install*) cat "$FAKE/created" >>"$FAKE/clusters" ;; esac
SH
cat >"$work/bin/pg_lsclusters" <<'SH'
#!/bin/sh
cat "$FAKE/clusters"
SH
cat >"$work/bin/pg_ctlcluster" <<'SH'
#!/bin/sh
echo "$*" >>"$FAKE/ctl"
SH
printf '#!/bin/sh\necho 0\n' >"$work/bin/id"
chmod +x "$work"/bin/*

line() { echo "$1 $2 $3 online postgres /var/lib/postgresql/$1/$2 /var/log/postgresql/x.log"; }
mine=$(line 15 mine 5433)
main=$(line 15 main 5432)

failures=0
# case name | packages missing | clusters before | clusters the install creates | expected stops
check() {
  local name=$1 missing=$2 before=$3 created=$4 expected=$5
  export FAKE="$work/$name"
  mkdir "$FAKE"
  printf '%s\n' $missing >"$FAKE/missing"
  printf '%s' "$before" >"$FAKE/clusters"
  printf '%s' "$created" >"$FAKE/created"
  : >"$FAKE/ctl"
  : >"$FAKE/apt"
  if ! PATH="$work/bin:$PATH" bash "$deps" build >"$FAKE/out" 2>&1; then
    echo "FAIL $name: deps.sh failed"; cat "$FAKE/out"; failures=$((failures + 1)); return
  fi
  if [ "$(cat "$FAKE/ctl")" != "$expected" ]; then
    echo "FAIL $name: pg_ctlcluster calls '$(cat "$FAKE/ctl")', expected '$expected'"
    failures=$((failures + 1))
  fi
  if [ -z "$missing" ] && [ -s "$FAKE/apt" ]; then
    echo "FAIL $name: apt-get ran with nothing missing: $(cat "$FAKE/apt")"
    failures=$((failures + 1))
  fi
}

check created-beside-own "postgresql-15 curl" "$mine"$'\n' "$main"$'\n' "15 main stop"
check created-none-before "postgresql-15" "" "$main"$'\n' "15 main stop"
check main-was-there "postgresql-15" "$main"$'\n' "" ""
check other-package-only "curl" "$mine"$'\n' "" ""
check nothing-missing "" "$mine"$'\n' "" ""

[ "$failures" = 0 ] || { echo "$failures failed"; exit 1; }
echo "deps.sh stops only the cluster its install created: 5 cases pass"

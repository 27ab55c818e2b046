#!/usr/bin/env bash
# Builds the Debian packages, checks what they hold, installs the server's with dpkg, starts
# the installed server against a throwaway PostgreSQL on localhost:5400 and expects 200 from
# GET /api/users; then removes the package again. Needs root (dpkg); as another user it reports
# itself skipped. What it checks of the package:
# - Depends names exactly the packages of the shared libraries the binary needs;
# - the binary is stripped, and the -dbgsym package holds its symbols under its build-id;
# - neither holds the path of the checkout or the build folder (a sanitizer build aside);
# - the unit's Documentation= is a file of the package;
# - /etc/vantrel is the package's, root's, mode 0700, and empty: no password comes with it;
# - lintian passes both packages without errors or warnings (overrides give their reasons), and
#   without its notes of a binary with a .comment section or built without Debian's hardening
#   (a sanitizer build aside);
# - `dpkg --verify` finds both installed packages as they were shipped, and notices a change
#   to the debug symbols (md5sums lists them by their installed path).
# Without lintian it runs the other checks and then reports itself skipped.
#   package_test.sh BUILD_DIR
set -euo pipefail

build=$(realpath "$1")
root=$(cd "$(dirname "$0")/.." && pwd)
[ "$(id -u)" = 0 ] || { echo "package test skipped: dpkg needs root"; exit 77; }
for package in vantrel-server vantrel-server-dbgsym; do
  if dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'ok installed'; then
    echo "package test skipped: $package is installed on this machine already"
    exit 77
  fi
done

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
  # Purged: removing would leave the package's conffiles (the lnav format) behind.
  dpkg -P vantrel-server-dbgsym vantrel-server >/dev/null 2>&1
  rm -rf "$work"
  exit "$status"
}
trap cleanup EXIT

fail() { echo "package test: $*"; exit 1; }

(cd "$build" && cpack -G DEB -B "$work/deb" >"$work/cpack.log") ||
  { cat "$work/cpack.log"; exit 1; }
deb=$(ls "$work"/deb/vantrel-server_*.deb)
dbgsym=$(ls "$work"/deb/vantrel-server-dbgsym_*.ddeb)
dpkg -i "$deb" "$dbgsym" >/dev/null
test -x /usr/bin/vantrel-server
test -f /usr/share/vantrel-server/schema.sql
test -f /lib/systemd/system/vantrel-server.service

# The package that holds a file, for a path as the dynamic loader found it (merged /usr or not).
owner() {
  local path
  for path in "$1" "$(realpath "$1")" "${1#/usr}" "/usr$1"; do
    dpkg-query -S "$path" 2>/dev/null | sed -n '1s/:.*//p' | grep . && return 0
  done
  fail "no package holds $1"
}
needed=$(readelf -d /usr/bin/vantrel-server | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
[ -n "$needed" ] || fail "readelf shows no NEEDED library"
linked=$(for lib in $needed; do
  owner "$(ldd /usr/bin/vantrel-server | awk -v lib="$lib" '$1 == lib {print $3}')"
done | sort -u)
depends=$(dpkg-deb -f "$deb" Depends | tr ',' '\n' | sed 's/(.*)//; s/[[:space:]]//g' | grep . |
  sort -u)
[ "$linked" = "$depends" ] ||
  fail "Depends: $(dpkg-deb -f "$deb" Depends); the libraries linked are those of:" $linked

# A command's output is searched with `grep >/dev/null`, not `grep -q`: grep -q stops at the
# first match, the command's next write then dies of SIGPIPE, and pipefail fails the search.
readelf -S --wide /usr/bin/vantrel-server | grep -E '\.(symtab|debug_[a-z]+) ' >/dev/null &&
  fail "/usr/bin/vantrel-server keeps its symbols"
build_id=$(readelf -n /usr/bin/vantrel-server | sed -n 's/.*Build ID: //p')
[ -n "$build_id" ] || fail "the binary has no build-id"
symbols="/usr/lib/debug/.build-id/${build_id:0:2}/${build_id:2}.debug"
readelf -S --wide "$symbols" | grep '\.debug_info ' >/dev/null || fail "$dbgsym lacks the binary's symbols"

# AddressSanitizer keeps each source file's full path in its records of globals, so a sanitizer
# build, which is never shipped, is left out of this check.
sanitized=
grep -q '^libasan' <<<"$needed" && sanitized=yes
if [ -n "$sanitized" ]; then
  echo "package test: sanitizer build, the check for build paths left out"
else
  for file in /usr/bin/vantrel-server "$symbols"; do
    for path in "$root" "$build"; do
      if strings -a "$file" | grep -F "$path" >/dev/null; then fail "$file holds the path $path"; fi
    done
  done
fi

documentation=$(sed -n 's|^Documentation=file://||p' /lib/systemd/system/vantrel-server.service)
[ -n "$documentation" ] || fail "the unit names no Documentation= file"
[ "$(owner "$documentation")" = vantrel-server ] ||
  fail "Documentation=$documentation is not the package's"
[ "$(owner /etc/vantrel)" = vantrel-server ] || fail "/etc/vantrel is not the package's"
[ "$(stat -c '%U:%G %a' /etc/vantrel)" = "root:root 700" ] ||
  fail "/etc/vantrel is $(stat -c '%U:%G %a' /etc/vantrel)"
[ -z "$(ls -A /etc/vantrel)" ] || fail "/etc/vantrel is not empty after install:" /etc/vantrel/*
verify=$(dpkg --verify vantrel-server vantrel-server-dbgsym 2>&1) || fail "dpkg --verify: $verify"
[ -z "$verify" ] || fail "dpkg --verify finds the installed packages changed: $verify"
# A file that md5sums leaves out, or lists by another path, is never verified.
echo >>"$symbols"
verify=$(dpkg --verify vantrel-server-dbgsym 2>&1 || true)
grep -F "$symbols" <<<"$verify" >/dev/null ||
  fail "dpkg --verify does not notice a change to $symbols (its package's md5sums)"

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

# man comes with lintian, as one of its dependencies.
if command -v man >/dev/null; then
  [ "$(man -w 8 vantrel-server)" = /usr/share/man/man8/vantrel-server.8.gz ] ||
    fail "man does not find vantrel-server(8): $(man -w 8 vantrel-server 2>&1)"
fi
# lnav finds the installed format where it looks for every user's formats.
if command -v lnav >/dev/null; then
  mkdir "$work/home"
  format=$(HOME="$work/home" lnav -n -c ';SELECT format FROM lnav_file' -c ':write-csv-to -' \
    "$work/out")
  [ "$format" = $'format\nvantrel_log' ] ||
    fail "lnav does not take the server's output for vantrel_log"
fi
command -v lintian >/dev/null ||
  { echo "package test skipped at its end: lintian is missing (scripts/deps.sh installs it)"; exit 77; }
# With --info, to see the notes below; lintian warns that it runs as root, on standard error.
lintian --fail-on error,warning --info "$deb" "$dbgsym" >"$work/lintian" 2>"$work/lintian.err" ||
  { cat "$work/lintian" "$work/lintian.err"; fail "lintian finds errors or warnings"; }
# A sanitizer build, never shipped, is built without the hardening.
notes='binary-has-unneeded-section'
[ -n "$sanitized" ] || notes+='|hardening-[a-z-]+'
if grep -E " ($notes) " "$work/lintian"; then
  fail "lintian's notes: the binary lacks Debian's hardening or keeps an unneeded section"
fi
echo "lintian accepts $(basename "$deb") and $(basename "$dbgsym")"

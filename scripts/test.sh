#!/usr/bin/env bash
# Runs the whole suite (ctest) in BUILD_DIR. The tests of the real binary listen on ports 8080
# and 5400, which the local database of `make run` may still hold: as root the suite runs in a
# network namespace of its own, with its own loopback, whatever listens on the host; as another
# user, or where no namespace can be made, it stops with one line when either port is taken.
#   test.sh BUILD_DIR [ctest arguments...]
set -euo pipefail

build=${1:?usage: test.sh BUILD_DIR [ctest arguments...]}
shift
cd "$build"
ctest=(ctest --output-on-failure -j "$(nproc)" "$@")

if [ "$(id -u)" = 0 ] && unshare --net true 2>/dev/null; then
  exec unshare --net sh -c 'ip link set lo up && exec "$@"' sh "${ctest[@]}"
fi
taken() { [ -n "$(ss -Hltn "sport = :$1")" ]; }
if taken 5400; then
  echo "make test: port 5400 is in use, by the local database of make run perhaps:" \
    "run make db-stop first (as root, make test needs no free port)" >&2
  exit 1
fi
if taken 8080; then
  echo "make test: port 8080 is in use, by a server of make run perhaps: stop it first" \
    "(as root, make test needs no free port)" >&2
  exit 1
fi
exec "${ctest[@]}"

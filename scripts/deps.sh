#!/usr/bin/env bash
# Installs the Debian packages the build, the tests or the benchmarks need, when missing.
# As root it runs apt-get; as another user it prints the one line to run and fails.
#   deps.sh [build|bench|fuzz]...   (default: build)
set -euo pipefail

build=(g++ cmake ninja-build pkg-config libboost1.81-dev libboost-url1.81-dev libpq-dev
       libsodium-dev libfmt-dev googletest libgtest-dev libgmock-dev libbenchmark-dev
       postgresql-15 postgresql-client-15 tzdata util-linux procps curl
       iproute2 pgbouncer haproxy wrk python3-yaml)
bench=(wrk nginx-light postgresql-contrib util-linux)
fuzz=(clang-16 libclang-rt-16-dev)

wanted=()
for set in "${@:-build}"; do
  case "$set" in
    build) wanted+=("${build[@]}") ;;
    bench) wanted+=("${bench[@]}") ;;
    fuzz) wanted+=("${fuzz[@]}") ;;
    *) echo "deps: unknown set $set" >&2; exit 2 ;;
  esac
done

missing=()
for pkg in "${wanted[@]}"; do
  dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'ok installed' || missing+=("$pkg")
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" != 0 ]; then
  echo "Missing packages; run: sudo apt-get install -y ${missing[*]}" >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
# The Debian package starts a cluster of its own on 5432; the project runs its own clusters.
if command -v pg_lsclusters >/dev/null; then
  pg_lsclusters -h | while read -r version name _; do
    pg_ctlcluster "$version" "$name" stop 2>/dev/null || true
  done
fi
# Nor do the pooler's and the balancer's own services: the topology test starts its own.
for service in pgbouncer haproxy; do
  if [ -x "/etc/init.d/$service" ]; then "/etc/init.d/$service" stop >/dev/null 2>&1 || true; fi
done

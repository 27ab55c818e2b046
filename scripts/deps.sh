#!/usr/bin/env bash
# Installs the Debian packages the build, the tests or the benchmarks need, when missing.
# As root it runs apt-get; as another user it prints the one line to run and fails.
#   deps.sh [build|bench|fuzz|image]...   (default: build)
set -euo pipefail

build=(g++ cmake ninja-build pkg-config libboost1.81-dev libboost-url1.81-dev libpq-dev
       libsodium-dev libfmt-dev googletest libgtest-dev libgmock-dev libbenchmark-dev
       postgresql-15 postgresql-client-15 tzdata util-linux procps curl
       git dpkg-dev file binutils iproute2 pgbouncer haproxy wrk python3-yaml lintian lnav)
bench=(wrk nginx-light postgresql-contrib util-linux valgrind)
fuzz=(clang-16 libclang-rt-16-dev llvm-16)
image=(buildah podman runc)

wanted=()
for set in "${@:-build}"; do
  case "$set" in
    build) wanted+=("${build[@]}") ;;
    bench) wanted+=("${bench[@]}") ;;
    fuzz) wanted+=("${fuzz[@]}") ;;
    image) wanted+=("${image[@]}") ;;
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
# The clusters Debian's own tools know of, one "VERSION NAME" a line.
clusters() {
  if command -v pg_lsclusters >/dev/null; then pg_lsclusters -h | awk '{print $1, $2}' | sort; fi
}
before=$(clusters)

export DEBIAN_FRONTEND=noninteractive
echo "deps: installing ${missing[*]}"
apt-get update -q
apt-get install -y -q --no-install-recommends "${missing[@]}"

# Installing pgbouncer or haproxy starts its service, which the project does not use (the
# topology test runs instances of its own). Stop only a service this run installed.
for service in pgbouncer haproxy; do
  [[ " ${missing[*]} " == *" $service "* ]] || continue
  echo "deps: stopping the $service service that installing it started"
  service "$service" stop || echo "deps: could not stop $service" >&2
done

# Installing postgresql-15 creates and starts Debian's cluster 15/main on 5432, which the
# project does not use. Stop only a cluster this run created: any other is someone's database.
[[ " ${missing[*]} " == *" postgresql-15 "* ]] || exit 0
comm -13 <(echo "$before") <(clusters) | while read -r version name; do
  [ "$version" = 15 ] || continue
  echo "deps: stopping the cluster $version/$name that installing postgresql-15 created"
  pg_ctlcluster "$version" "$name" stop || echo "deps: could not stop $version/$name" >&2
done

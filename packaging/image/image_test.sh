#!/usr/bin/env bash
# Runs the server's image as a container in a network namespace of its own, against a
# throwaway PostgreSQL on that namespace's localhost:5400: as the image's unprivileged user,
# with a read-only root, no capabilities, and the password as a mounted secret file. Expects
# the start-up lines, GET /api/users answered 200 "{}" with its request-log line, and log
# times in the zone TZ names. Needs root (namespaces) and podman; reports itself skipped
# (status 77) without them.
#   image_test.sh BUILD_DIR [IMAGE]     IMAGE defaults to the one build.sh made from BUILD_DIR
set -euo pipefail

build=$(realpath "${1:?usage: image_test.sh BUILD_DIR [IMAGE]}")
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
export CONTAINERS_CONF=${CONTAINERS_CONF:-$here/containers.conf}
[ "$(id -u)" = 0 ] || { echo "image test skipped: network namespaces need root"; exit 77; }
command -v podman >/dev/null || { echo "image test skipped: podman is missing"; exit 77; }
image=${2:-$(cat "$build/image.txt" 2>/dev/null || true)}
[ -n "$image" ] || { echo "image test: no image built from $build (make image)" >&2; exit 1; }
podman image exists "$image" || { echo "image test: no image $image (make image)" >&2; exit 1; }

name=vantrel-image-test-$$
namespace=$name
work=$(mktemp -d /tmp/vantrel-image-test-XXXXXX)
chmod 711 "$work"  # the cluster's owner must reach its folder inside
in_namespace() { ip netns exec "$namespace" "$@"; }
cleanup() {
  local status=$?
  set +e
  podman --runtime runc rm -f "$name" >/dev/null 2>&1
  in_namespace "$root/scripts/pg-cluster.sh" stop "$work/pg" >/dev/null 2>&1
  ip netns del "$namespace" 2>/dev/null
  rm -rf "$work"
  exit "$status"
}
trap cleanup EXIT
ip netns add "$namespace" 2>/dev/null || { echo "image test skipped: cannot make a network namespace"; exit 77; }
in_namespace ip link set lo up

head -c 18 /dev/urandom | base64 >"$work/password"
in_namespace "$root/scripts/pg-cluster.sh" init "$work/pg" 5400 "$work/password"
# The schema on standard input: the cluster's owner may not read the checkout.
in_namespace "$root/scripts/pg-cluster.sh" psql "$work/pg" -d vantrel -q -v ON_ERROR_STOP=1 \
  -c 'SET ROLE vantrel' -f - <"$root/db/schema.sql"
# The secret as a Kubernetes Secret volume gives it: a folder holding the file, readable by
# the container's user only.
uid=$(podman image inspect --format '{{.Config.User}}' "$image")
uid=${uid%%:*}
mkdir "$work/secret"
cp "$work/password" "$work/secret/password"
chown -R "$uid" "$work/secret"
chmod 500 "$work/secret"
chmod 400 "$work/secret/password"

# podman runs outside the namespace (ip netns exec hides the cgroup mounts) and puts the
# container into it.
podman --runtime runc run --detach --name "$name" --network "ns:/run/netns/$namespace" \
  --read-only --cap-drop all --security-opt no-new-privileges --env TZ=Asia/Kolkata \
  --volume "$work/secret:/run/secrets/vantrel:ro" "$image" >/dev/null
status=
for _ in $(seq 100); do
  status=$(in_namespace curl -s -o "$work/body" -w '%{http_code}' http://localhost:8080/api/users || true)
  [ "$status" = 200 ] && break
  sleep 0.1
done
fail() { echo "image test: $1"; podman logs "$name"; exit 1; }
[ "$status" = 200 ] && [ "$(cat "$work/body")" = "{}" ] || fail "GET /api/users answered ${status:-nothing}"

pid=$(podman inspect --format '{{.State.Pid}}' "$name")
grep -q "^Uid:\s$uid\s" "/proc/$pid/status" || fail "the server does not run as user $uid"
podman logs "$name" >"$work/out" 2>"$work/err"
[ "$(sed -n 1p "$work/out")" = hello ] || fail "no greeting first"
sed -n 2p "$work/out" | grep -Eq '^\{"level":"info","time":"[0-9T:-]{19}\+05:30","message":"Starting server 8080"\}$' ||
  fail "no start line in the zone TZ names"
sed -n 3p "$work/out" | grep -q '^{"level":"info","received_time":.*"url":"/api/users",.*"status":200,' ||
  fail "no request-log line"
[ ! -s "$work/err" ] || fail "the server wrote to standard error"
echo "image $image serves GET /api/users as user $uid: 200 {}"

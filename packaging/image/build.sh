#!/usr/bin/env bash
# Builds the server's OCI image from scratch with buildah: the installed files of the build
# (the stripped server and the schema), exactly the shared libraries the server loads with the
# dynamic loader, zoneinfo (log times follow TZ; UTC without it), and an unprivileged user.
# The entry point is the server; it reads the database password from the file that
# VANTREL_DB_PASSWORD_FILE names, /run/secrets/vantrel/password unless the deployment sets
# another (mount the secret there).
#   build.sh BUILD_DIR [IMAGE]     with IMAGE, the image gets that name alone. Without it,
#                                  vantrel-server tagged with the package version, with the
#                                  commit (12 hex digits, -dirty for a changed tree) and with
#                                  latest, which names no one build and is for this machine
#                                  only; the version's name is left in BUILD_DIR/image.txt for
#                                  image_test.sh
set -euo pipefail

build=$(realpath "${1:?usage: build.sh BUILD_DIR [IMAGE]}")
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
export CONTAINERS_CONF=${CONTAINERS_CONF:-$here/containers.conf}
command -v buildah >/dev/null || { echo "image: buildah is missing (scripts/deps.sh image)" >&2; exit 2; }

version=$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' "$build/CPackConfig.cmake")
[ -n "$version" ] || { echo "image: no package version in $build/CPackConfig.cmake" >&2; exit 1; }
dirty=
git -C "$root" diff --quiet HEAD || dirty=-dirty
revision=$(git -C "$root" rev-parse HEAD)$dirty
if [ $# -ge 2 ]; then
  names=("$2")
else
  names=("vantrel-server:$version" "vantrel-server:$(git -C "$root" rev-parse --short=12 HEAD)$dirty"
         vantrel-server:latest)
fi
image=${names[0]}
readonly uid=10001

stage=$(mktemp -d /tmp/vantrel-image-XXXXXX)
container=
cleanup() {
  [ -n "$container" ] && buildah rm "$container" >/dev/null
  rm -rf "$stage"
}
trap cleanup EXIT

# The files the package installs, stripped as the package has them.
DESTDIR="$stage/install" cmake --install "$build" --prefix /usr --strip >/dev/null
image_root=$stage/root
mkdir -p "$image_root/usr/bin" "$image_root/usr/share" "$image_root/etc" "$image_root/tmp"
cp "$stage/install/usr/bin/vantrel-server" "$image_root/usr/bin/"
cp -r "$stage/install/usr/share/vantrel-server" "$image_root/usr/share/"
chmod 1777 "$image_root/tmp"

# The loader and every library it maps for the server, at the paths it finds them at here.
ln -s usr/lib "$image_root/lib"
ln -s usr/lib64 "$image_root/lib64"
ldd "$image_root/usr/bin/vantrel-server" |
  sed -n 's/^\s*\(\S*\s=>\s\)\?\(\/\S*\)\s(0x.*)$/\2/p' | while read -r library; do
    target=$image_root$(realpath -s "$library" | sed 's,^/lib,/usr/lib,')
    mkdir -p "$(dirname "$target")"
    cp -L "$library" "$target"
  done

cp -r /usr/share/zoneinfo "$image_root/usr/share/"
printf 'root:x:0:0:root:/root:/sbin/nologin\nvantrel:x:%d:%d:vantrel server:/nonexistent:/sbin/nologin\n' \
  "$uid" "$uid" >"$image_root/etc/passwd"
printf 'root:x:0:\nvantrel:x:%d:\n' "$uid" >"$image_root/etc/group"
printf 'passwd: files\ngroup: files\nhosts: files dns\n' >"$image_root/etc/nsswitch.conf"
printf '127.0.0.1 localhost\n::1 localhost\n' >"$image_root/etc/hosts"

container=$(buildah from scratch)
buildah copy --quiet "$container" "$image_root" / >/dev/null
buildah config \
  --entrypoint '["/usr/bin/vantrel-server"]' --cmd '' \
  --user "$uid:$uid" --workingdir / --port 8080/tcp \
  --env VANTREL_DB_PASSWORD_FILE=/run/secrets/vantrel/password \
  --label org.opencontainers.image.title=vantrel-server \
  --label "org.opencontainers.image.description=vantrel API server: user accounts and their Kubernetes clusters" \
  --label "org.opencontainers.image.version=$version" \
  --label "org.opencontainers.image.revision=$revision" \
  "$container"
buildah commit --quiet --format oci --rm "$container" "$image" >/dev/null
container=
[ ${#names[@]} -eq 1 ] || buildah tag "$image" "${names[@]:1}"
# The image that `make image` makes is the one image_test.sh runs by default.
[ $# -ge 2 ] || echo "$image" >"$build/image.txt"
size=$(buildah images --format '{{.Size}}' "$image" | sed -n 1p)
echo "image ${names[*]} built: revision $revision, $size"

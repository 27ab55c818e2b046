#!/usr/bin/env bash
# Builds the server in Release twice, with warnings as errors, from two copies of the source
# tree at different paths: one with its build folder inside the copy, one outside it. Expects
# both builds to succeed, neither binary to hold the path of its source or build folder, and
# the two binaries to be byte for byte the same. Needs the tree as a git checkout (to know its
# files); elsewhere it reports itself skipped.
#   reproducible_test.sh
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
jobs=${JOBS:-4}
git -C "$root" rev-parse --git-dir >/dev/null 2>&1 ||
  { echo "reproducible build test skipped: $root is no git checkout"; exit 77; }

work=$(mktemp -d /tmp/vantrel-reproducible-XXXXXX)
trap 'rm -rf "$work"' EXIT
sources=("$work/a/src" "$work/second/copy/vantrel")
builds=("$work/a/src/build" "$work/out")

binaries=()
for i in 0 1; do
  source=${sources[i]}
  build=${builds[i]}
  mkdir -p "$source"
  # The working tree's files as they are now, committed or not, without ignored ones.
  (cd "$root" && git ls-files -z --cached --others --exclude-standard |
    tar --null -T - -cf -) | tar -xf - -C "$source"
  if ! { cmake -S "$source" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVANTREL_WERROR=ON &&
         cmake --build "$build" -j "$jobs" --target vantrel-server; } >"$work/build-$i.log" 2>&1; then
    tail -n 50 "$work/build-$i.log"
    echo "the Release build in $build failed"
    exit 1
  fi
  binary=$build/cmd/app/vantrel-server
  for path in "$source" "$build"; do
    if strings -a "$binary" | grep -F "$path"; then
      echo "$binary holds the path $path"
      exit 1
    fi
  done
  binaries+=("$binary")
done

if ! cmp "${binaries[@]}"; then
  echo "two Release builds from different folders differ"
  exit 1
fi
echo "Release builds from ${sources[0]} and ${sources[1]}: identical, no folder path inside"

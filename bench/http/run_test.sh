#!/usr/bin/env bash
# run.sh on a PATH that lacks some of its tools: it exits non-zero before starting anything,
# naming exactly the tools that are missing.
set -euo pipefail

run=$(cd "$(dirname "$0")" && pwd)/run.sh
work=$(mktemp -d /tmp/vantrel-bench-test-XXXXXX)
trap 'rm -rf "$work"' EXIT

failures=0
# the tools on the PATH | the missing ones the message must name
check() {
  local present=$1 absent=$2 bin status tool expected
  bin=$(mktemp -d "$work/bin-XXXXXX")
  # Stand-ins: the check asks only whether the command is there.
  for tool in $present; do printf '#!/bin/sh\n' >"$bin/$tool" && chmod +x "$bin/$tool"; done
  status=0
  PATH=$bin /bin/bash "$run" >"$bin/out" 2>&1 || status=$?
  expected="bench: missing $absent: scripts/deps.sh bench installs them"
  if [ "$status" = 0 ] || [ "$(cat "$bin/out")" != "$expected" ]; then
    echo "FAIL with only '$present': status $status, said: $(cat "$bin/out")"
    failures=$((failures + 1))
  fi
}

check "nginx taskset python3" "wrk"
check "wrk taskset python3" "nginx"
check "" "wrk nginx taskset python3"

[ "$failures" = 0 ] || exit 1
echo "bench/http/run.sh names its missing tools: 3 cases pass"

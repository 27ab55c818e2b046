#!/usr/bin/env bash
# Checks the systemd unit as systemd reads it: `systemd-analyze verify` reports nothing, and
# `systemd-analyze security` puts its exposure at 1.1 or lower. verify wants the binary that
# ExecStart names; the unit is checked as a copy whose ExecStart names the built binary
# instead, its only change. Without systemd-analyze it reports itself skipped.
#   systemd_unit_test.sh UNIT SERVER_BINARY
set -euo pipefail

unit=$1
server=$(realpath "$2")
command -v systemd-analyze >/dev/null ||
  { echo "unit test skipped: systemd-analyze is missing (Debian's systemd package)"; exit 77; }

work=$(mktemp -d /tmp/vantrel-unit-XXXXXX)
trap 'rm -rf "$work"' EXIT
copy="$work/$(basename "$unit")"
sed "s|^ExecStart=/usr/bin/vantrel-server\$|ExecStart=$server|" "$unit" >"$copy"
grep -qx "ExecStart=$server" "$copy" ||
  { echo "unit test: $unit has no ExecStart=/usr/bin/vantrel-server"; exit 1; }

if ! systemd-analyze verify "$copy" >"$work/verify" 2>&1 || [ -s "$work/verify" ]; then
  echo "unit test: systemd-analyze verify $unit:"; cat "$work/verify"; exit 1
fi
# The threshold is the exposure times ten.
if ! systemd-analyze security --offline=true --threshold=11 "$copy" >"$work/security" 2>&1; then
  echo "unit test: exposure above 1.1:"; grep -E '✗|Overall' "$work/security"; exit 1
fi
echo "unit passes systemd-analyze verify; $(grep -o 'Overall exposure level.*' "$work/security")"

#!/usr/bin/env bash
# CreateUser without HTTP against pgbench -M prepared sending the same begin / insert / commit,
# on one throwaway PostgreSQL 15 cluster, at 1 and 16 concurrent clients, in one run. Prints
# the table of transactions per second: ROUNDS rounds of one run of each, the two taking turns
# at going first, then the median of each and the median of the rounds' ratios. A round's two
# runs are next to each other in time, so its ratio is the least disturbed by the machine's
# drift; the median keeps one lucky or unlucky run of either side from deciding the result. Not
# a test: run it by hand on a quiet machine.
#
#   bench/orm/run.sh [build dir]      (environment: DURATION seconds per run, ROUNDS)
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
root="$here/../.."
build="${1:-$root/build}"
bench_bin="$build/bench/orm/orm_bench"
duration="${DURATION:-10}"
rounds="${ROUNDS:-5}"
pgbench=/usr/lib/postgresql/15/bin/pgbench
cluster="$root/scripts/pg-cluster.sh"

[[ -x "$bench_bin" ]] || { echo "build first: $bench_bin missing" >&2; exit 1; }
dir="$(mktemp -d /tmp/vantrel-orm-bench-XXXXXX)"
chmod 755 "$dir"
cleanup() {
  "$cluster" stop "$dir/pg" >/dev/null 2>&1 || true
  rm -rf "$dir"
}
trap cleanup EXIT

port="$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')"
password="bench-$(od -An -N8 -tx8 /dev/urandom | tr -d ' ')"
printf '%s' "$password" >"$dir/password"
# Commits do not wait for the disk: both sides would otherwise measure the shared disk's
# flush latency, which on a busy machine varies more than anything the clients do.
"$cluster" init "$dir/pg" "$port" "$dir/password" scram-sha-256 "synchronous_commit = off"
psql_vantrel() { "$cluster" psql "$dir/pg" -d vantrel -q -v ON_ERROR_STOP=1 "$@"; }
{ echo 'SET ROLE vantrel;'; cat "$root/db/schema.sql"; } | psql_vantrel >/dev/null

hash='$argon2id$v=19$m=19456,t=2,p=1$YmVuY2hzYWx0YmVuY2g$Jm0B5kD2n7Yl0vKf8sQm6oWb3c1xZ9eT4uR7yA2pLhE'
# The statements CreateUser sends; the two absent values are NULL literals, since pgbench
# variables cannot hold NULL.
cat >"$dir/create.sql" <<'SQL'
begin;
INSERT INTO "users" ("created_at","updated_at","deleted_at","username","password","raw_kube_config") VALUES (:ts,:ts,NULL,:name,:hash,NULL) RETURNING "id";
commit;
SQL

conninfo="host=localhost port=$port user=vantrel dbname=vantrel sslmode=disable password='$password'"

# Prints the transactions per second of one run at $1 clients.
run_create() { "$bench_bin" "$conninfo" "$1" "$duration" | awk '/^tps/ {print $2}'; }
run_pgbench() {
  local threads=$(( $1 < 4 ? $1 : 4 ))
  PGPASSWORD="$password" "$pgbench" -h localhost -p "$port" -U vantrel -n -M prepared \
    -c "$1" -j "$threads" -T "$duration" -f "$dir/create.sql" \
    -D "ts=$(date -u '+%Y-%m-%d %H:%M:%S+00')" -D name=bench -D "hash=$hash" vantrel |
    awk '/^tps/ {print $3}'
}
reset_table() { echo 'TRUNCATE "users";' | psql_vantrel >/dev/null; }

median() {
  printf '%s\n' "$@" | sort -g |
    awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'
}

ratio() { awk -v o="$1" -v t="$2" 'BEGIN {print o / t}'; }
# clients, round, ours, theirs, ratio
row() { printf '%-8s %6s %14.1f %14.1f %7.2f\n' "$@"; }

printf '%-8s %6s %14s %14s %7s\n' clients round CreateUser pgbench ratio
for clients in 1 16; do
  ours=()
  theirs=()
  ratios=()
  for round in $(seq "$rounds"); do
    # Which side goes first alternates, so that neither always runs on the machine the other
    # left.
    if ((round % 2)); then
      reset_table
      ours+=("$(run_create "$clients")")
      reset_table
      theirs+=("$(run_pgbench "$clients")")
    else
      reset_table
      theirs+=("$(run_pgbench "$clients")")
      reset_table
      ours+=("$(run_create "$clients")")
    fi
    ratios+=("$(ratio "${ours[-1]}" "${theirs[-1]}")")
    row "$clients" "$round" "${ours[-1]}" "${theirs[-1]}" "${ratios[-1]}"
  done
  row "$clients" median "$(median "${ours[@]}")" "$(median "${theirs[@]}")" "$(median "${ratios[@]}")"
done

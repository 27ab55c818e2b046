#!/usr/bin/env bash
# The work of one GET /api/users for the server and for nginx, counted by callgrind instead of
# timed: instructions, and misses in a simulated L1 data cache of 32 KiB and last-level cache of
# 256 KiB, per request, at each of several connection counts. From run to run the instructions
# move by under 1% and the misses by about 10%, where a round's requests/s on a shared machine
# moves by 15%: the figures to judge a small change by. The small last level stands for the
# share of a core's cache that the kernel's work leaves to user space; a request's misses there
# grow with the number of connections by what it touches of its own connection's memory. Each
# peer runs on one core (the server one I/O thread, nginx one worker), as callgrind runs one
# thread at a time. Not a test: run it by hand; each count takes about half a minute a peer.
#
#   bench/http/profile.sh [build dir]   (environment: CONNECTIONS, "64 1024" by default;
#                                        DURATION, the seconds counted, 10 by default)
set -euo pipefail

# (Found with builtins alone, as in run.sh.)
here="${BASH_SOURCE[0]%/*}"
[[ $here == "${BASH_SOURCE[0]}" ]] && here=.
here="$(cd "$here" && pwd)"
# shellcheck source=bench/http/common.sh
source "$here/common.sh"
require_tools profile valgrind callgrind_control wrk nginx taskset

build="${1:-$here/../../build}"
server_bin="$build/cmd/app/vantrel-server"
[[ -x "$server_bin" ]] || { echo "build first: $server_bin missing" >&2; exit 1; }
duration="${DURATION:-10}"
read -r -a connection_counts <<<"${CONNECTIONS:-64 1024}"
server_port=8080
nginx_port=8081
# The first of run.sh's cores for the peer, and its others for wrk.
read -r server_cpus client_cpus <<<"$(cpu_sets "$(nproc)")"
peer_cpu="${server_cpus%%,*}"
caches=(--cache-sim=yes --D1=32768,8,64 --LL=262144,16,64)

start_database profile
ulimit -n 20000
mkdir -p "$dir/nginx"
sed -e "s|@DIR@|$dir/nginx|g" -e "s|@LOGS@|$dir|g" -e "s|@PORT@|$nginx_port|g" \
  -e 's/^master_process on;/master_process off;/' -e 's/^worker_processes 2;/worker_processes 1;/' \
  "$here/nginx.conf.in" >"$dir/nginx.conf"

# Sets `figures` to "instructions L1d-misses last-level-misses" per request of the peer $1
# ("server" or "nginx") with $2 connections.
profile() {
  local peer=$1 connections=$2 port log out pid
  out="$dir/callgrind-$peer-$connections.out"
  if [[ $peer == server ]]; then
    port=$server_port log="$dir/server.out"
    : >"$log"
    VANTREL_DB_PASSWORD_FILE="$dir/db-password" taskset -c "$peer_cpu" \
      valgrind --tool=callgrind "${caches[@]}" --instr-atstart=no --callgrind-out-file="$out" \
      "$server_bin" >"$log" 2>"$dir/valgrind.err" &
  else
    port=$nginx_port log="$dir/nginx-access.log"
    rm -f "$log"
    taskset -c "$peer_cpu" \
      valgrind --tool=callgrind "${caches[@]}" --instr-atstart=no --callgrind-out-file="$out" \
      nginx -c "$dir/nginx.conf" -p "$dir/nginx" 2>"$dir/valgrind.err" &
  fi
  pid=$!
  pids+=("$pid")
  # (callgrind takes seconds to start a program.)
  wait_port "$port" 60
  # Every connection opened and served a while before the count starts.
  taskset -c "$client_cpus" wrk -t2 -c"$connections" -d3s "http://127.0.0.1:$port/api/users" \
    >/dev/null
  local before after
  before="$(wc -l <"$log")"
  callgrind_control -i on "$pid" >/dev/null 2>&1
  taskset -c "$client_cpus" wrk -t2 -c"$connections" -d"${duration}s" \
    "http://127.0.0.1:$port/api/users" >/dev/null
  callgrind_control -i off "$pid" >/dev/null 2>&1
  after="$(wc -l <"$log")"
  callgrind_control -d "$pid" >/dev/null 2>&1
  # The counts are written. A peer under callgrind may miss the TERM (nginx did once, blocked
  # in epoll_wait for minutes), so it has five seconds before it is killed.
  kill "$pid"
  for _ in $(seq 50); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -KILL "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  # The events are named on the "events:" line and summed on each part's "totals:" line.
  figures="$(awk -v requests=$((after - before)) '
    /^events:/ && !names { for (i = 2; i <= NF; ++i) index_of[$i] = i; names = 1 }
    /^totals:/ { for (i = 2; i <= NF; ++i) total[i] += $i }
    END {
      if (requests <= 0) { print "profile: no request was counted" > "/dev/stderr"; exit 1 }
      l1 = total[index_of["D1mr"]] + total[index_of["D1mw"]]
      ll = total[index_of["DLmr"]] + total[index_of["DLmw"]]
      printf "%.0f %.1f %.1f\n", total[index_of["Ir"]] / requests, l1 / requests, ll / requests
    }' "$out"*)"
}

row() { printf '| %-11s | %-6s | %12s | %10s | %17s |\n' "$@"; }
echo "callgrind, wrk -t2 -cN -d${duration}s, GET /api/users; per request, simulated caches:" \
  "L1d 32 KiB, last level 256 KiB"
row connections peer instructions "L1d misses" "last-level misses"
echo '|-------------|--------|--------------|------------|-------------------|'
for connections in "${connection_counts[@]}"; do
  for peer in server nginx; do
    profile "$peer" "$connections"
    read -r instructions l1 ll <<<"$figures"
    row "$connections" "$peer" "$instructions" "$l1" "$ll"
  done
done

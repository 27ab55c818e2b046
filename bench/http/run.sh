#!/usr/bin/env bash
# Load benchmark of the server against nginx on the same pinned cores, in one run:
# GET /api/users with wrk (keep-alive) at each of several connection counts, then the resident
# memory with 10,000 idle keep-alive connections. Each round runs the two peers one after the
# other, taking turns at going first; the summary gives the median of the rounds' ratios, which
# one lucky or unlucky run does not decide. Each round's line of the tables is printed as it is
# measured, after a line on standard error as the round starts. Not a test: run it by hand on a
# quiet machine.
#
# The peers get two cores and wrk up to four others, from the machine's count (see cpu_sets);
# the first two cores are left to the rest of the machine when there are eight or more.
#
#   bench/http/run.sh [build dir]   (environment: SERVER_CPUS, CLIENT_CPUS, DURATION, ROUNDS,
#                                    CONNECTIONS, the counts: "64 256 1024 4096" by default;
#                                    LOG_ROOT, where the logs go: /dev/shm by default)
set -euo pipefail

# (Found with builtins alone: the check of the tools comes first, and the PATH may lack any.)
here="${BASH_SOURCE[0]%/*}"
[[ $here == "${BASH_SOURCE[0]}" ]] && here=.
here="$(cd "$here" && pwd)"
# shellcheck source=bench/http/common.sh
source "$here/common.sh"
require_tools bench wrk nginx taskset python3

build="${1:-$here/../../build}"
server_bin="$build/cmd/app/vantrel-server"

read -r default_server_cpus default_client_cpus <<<"$(cpu_sets "$(nproc)")"
server_cpus="${SERVER_CPUS:-$default_server_cpus}"
client_cpus="${CLIENT_CPUS:-$default_client_cpus}"
case "$(nproc)" in
  1) echo "bench: one core: the server and nginx, in turn, share it with wrk;" \
       "compare the two peers only" >&2 ;;
  2) echo "bench: two cores: the server and nginx, in turn, on cpu 0 and wrk on cpu 1;" \
       "compare the two peers only" >&2 ;;
esac
duration="${DURATION:-10}"
rounds="${ROUNDS:-5}"
read -r -a connection_counts <<<"${CONNECTIONS:-64 256 1024 4096}"
idle_connections=10000
server_port=8080
nginx_port=8081

[[ -x "$server_bin" ]] || { echo "build first: $server_bin missing" >&2; exit 1; }
start_database bench
# The peers' logs go to memory when it can: at about 300 bytes a line, a 10-second run writes
# hundreds of megabytes, and the kernel's writeback of them to disk would stall whichever peer
# writes more (the server's lines are longer than nginx's) at random moments.
logs="$(mktemp -d "${LOG_ROOT:-/dev/shm}/vantrel-bench-logs-XXXXXX" 2>/dev/null || mktemp -d /tmp/vantrel-bench-logs-XXXXXX)"
scratch+=("$logs")
# wrk, the server and nginx each hold a descriptor per connection, and the idle test 10,000.
ulimit -n 20000

# Prints "requests/s p99" of one wrk run with $2 connections against port $1.
load() {
  local out
  taskset -c "$client_cpus" wrk -t4 -c4 -d1s "http://127.0.0.1:$1/api/users" >/dev/null
  out="$(taskset -c "$client_cpus" wrk -t4 -c"$2" -d"${duration}s" --latency \
    "http://127.0.0.1:$1/api/users")"
  local rps p99
  rps="$(awk '/Requests\/sec/ {print $2}' <<<"$out")"
  p99="$(awk '$1 == "99%" {print $2}' <<<"$out")"
  if [[ -z "$p99" ]] || ! awk -v r="$rps" 'BEGIN {exit !(r + 0 > 0)}'; then
    echo "bench: wrk gave no figures for port $1:" >&2
    echo "$out" >&2
    exit 1
  fi
  echo "$rps $p99"
}

start_server() {
  # Appending, as nginx opens its access log.
  : >"$logs/server.out"
  VANTREL_DB_PASSWORD_FILE="$dir/db-password" taskset -c "$server_cpus" "$server_bin" \
    >>"$logs/server.out" 2>"$dir/server.err" &
  server_pid=$!
  pids+=("$server_pid")
  wait_port "$server_port"
}

start_nginx() {
  mkdir -p "$dir/nginx"
  rm -f "$logs/nginx-access.log"
  sed -e "s|@DIR@|$dir/nginx|g" -e "s|@LOGS@|$logs|g" -e "s|@PORT@|$nginx_port|g" \
    "$here/nginx.conf.in" >"$dir/nginx.conf"
  taskset -c "$server_cpus" nginx -c "$dir/nginx.conf" -p "$dir/nginx" &
  nginx_pid=$!
  pids+=("$nginx_pid")
  wait_port "$nginx_port"
}

stop() {
  kill "$1"
  wait "$1" 2>/dev/null || true
}

# One run of a peer with $1 connections: "requests/s p99" in server_run or nginx_run.
run_server() {
  start_server
  server_run="$(load "$server_port" "$1")"
  stop "$server_pid"
}
run_nginx() {
  start_nginx
  nginx_run="$(load "$nginx_port" "$1")"
  stop "$nginx_pid"
}

# The median of numbers, one per line on standard input.
median() {
  sort -g | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'
}
# Milliseconds of a wrk latency ("850.00us", "3.70ms", "1.02s").
millis() {
  awk -v t="$1" 'BEGIN {
    if (t ~ /us$/) print substr(t, 1, length(t) - 2) / 1000
    else if (t ~ /ms$/) print substr(t, 1, length(t) - 2)
    else print substr(t, 1, length(t) - 1) * 1000
  }'
}

row() { printf '| %-11s | %14s | %12s | %11s | %10s | %10s | %9s |\n' "$@"; }
rule='|-------------|----------------|--------------|-------------|------------|------------|-----------|'
# The tables on standard output, each round's line as soon as it is measured; on standard
# error, a line as each round starts.
summary=()
for connections in "${connection_counts[@]}"; do
  echo
  echo "wrk -t4 -c$connections -d${duration}s --latency, GET /api/users;" \
    "peers on cpus $server_cpus, wrk on $client_cpus"
  row round "server req/s" "nginx req/s" "req/s ratio" "server p99" "nginx p99" "p99 ratio"
  echo "$rule"
  rps_ratios=() p99_ratios=() server_rpss=() nginx_rpss=() server_p99s=() nginx_p99s=()
  for round in $(seq "$rounds"); do
    # Which peer goes first alternates, so that neither always runs on the machine the other
    # left.
    if ((round % 2)); then
      echo "bench: $connections connections, round $round of $rounds: the server, then nginx" >&2
      run_server "$connections"
      run_nginx "$connections"
    else
      echo "bench: $connections connections, round $round of $rounds: nginx, then the server" >&2
      run_nginx "$connections"
      run_server "$connections"
    fi
    read -r server_rps server_p99 <<<"$server_run"
    read -r nginx_rps nginx_p99 <<<"$nginx_run"
    server_rpss+=("$server_rps") nginx_rpss+=("$nginx_rps")
    server_p99s+=("$(millis "$server_p99")") nginx_p99s+=("$(millis "$nginx_p99")")
    rps_ratios+=("$(awk -v a="$server_rps" -v b="$nginx_rps" 'BEGIN {printf "%.2f", a / b}')")
    p99_ratios+=("$(awk -v a="${server_p99s[-1]}" -v b="${nginx_p99s[-1]}" \
      'BEGIN {printf "%.2f", a / b}')")
    row "$round" "$server_rps" "$nginx_rps" "${rps_ratios[-1]}" "$server_p99" "$nginx_p99" \
      "${p99_ratios[-1]}"
  done
  rps_ratio="$(printf '%s\n' "${rps_ratios[@]}" | median)"
  p99_ratio="$(printf '%s\n' "${p99_ratios[@]}" | median)"
  row median "" "" "$rps_ratio" "" "" "$p99_ratio"
  summary+=("$(row "$connections" "$(printf '%s\n' "${server_rpss[@]}" | median)" \
    "$(printf '%s\n' "${nginx_rpss[@]}" | median)" "$rps_ratio" \
    "$(printf '%s\n' "${server_p99s[@]}" | median)ms" \
    "$(printf '%s\n' "${nginx_p99s[@]}" | median)ms" "$p99_ratio")")
done
echo
echo "medians of $rounds rounds:"
row connections "server req/s" "nginx req/s" "req/s ratio" "server p99" "nginx p99" "p99 ratio"
echo "$rule"
printf '%s\n' "${summary[@]}"

echo "bench: resident memory with $idle_connections idle connections, the server, then nginx" >&2
start_server
server_rss="$(python3 "$here/idle.py" "$server_port" "$idle_connections" "$server_pid")"
log_lines="$(wc -l <"$logs/server.out")"
stop "$server_pid"
start_nginx
worker_pids="$(pgrep -P "$nginx_pid" | tr '\n' ' ')"
# shellcheck disable=SC2086
nginx_rss="$(python3 "$here/idle.py" "$nginx_port" "$idle_connections" "$nginx_pid" $worker_pids)"
stop "$nginx_pid"
echo
echo "resident memory with $idle_connections idle keep-alive connections:"
echo "  server: $((server_rss / 1024)) MiB ($server_rss kB; $log_lines log lines written)"
echo "  nginx (master + workers): $((nginx_rss / 1024)) MiB ($nginx_rss kB)"

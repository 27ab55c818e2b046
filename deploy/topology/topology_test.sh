#!/usr/bin/env bash
# The Kubernetes deployment's topology with its real parts, in network namespaces standing for
# hosts and pods, joined by one bridge in a namespace of its own, on 198.18.0.0/24 (from the
# range for benchmark networks; nothing else is reached):
#
#   db      198.18.0.2   PostgreSQL 15 (scripts/pg-cluster.sh), port 5432
#   pod1-3  198.18.0.11-13  PgBouncer with deploy/kubernetes/pgbouncer on localhost:5400, the server on 8080
#   lb      198.18.0.20  HAProxy with deploy/topology/haproxy.cfg on 8080, its stats on 8404
#   client  198.18.0.30  wrk, curl and the creation client
#
# It measures requests/s through the balancer with 1, 2 and 3 pods, and checks that answers
# spread over the pods, that every probe of deploy/kubernetes/deployment.yaml passes on every
# pod as the kubelet runs it, that a pod killed under load leaves and rejoins the rotation
# without a wrong answer, that a pod started while the database is down exits with status 1
# and serves once started again after it is back, that users created through the poolers while
# PostgreSQL restarts are stored once each, whole, within the poolers' connection limits, and
# that a rolling replacement of the pods under load loses no request.
#
# Root only; exit status 77 (skipped) where namespaces cannot be made. Every name is unique to
# the run, every process it starts is ended and every namespace removed, also on failure. The
# whole run is bounded by kTimeLimit seconds.
#   topology_test.sh SERVER POD_CREATOR CREATION_CLIENT
set -euo pipefail

kTimeLimit=240
if [ -z "${VANTREL_TOPOLOGY_BOUNDED:-}" ]; then
  # SIGTERM reaches the cleanup below; SIGKILL follows only if that hangs.
  VANTREL_TOPOLOGY_BOUNDED=1 exec timeout --kill-after=30 "$kTimeLimit" "$0" "$@"
fi

root=$(cd "$(dirname "$0")/../.." && pwd)
here=$root/deploy/topology
ini=$root/deploy/kubernetes/pgbouncer/pgbouncer.ini
manifest=$root/deploy/kubernetes/deployment.yaml
usage="usage: topology_test.sh SERVER POD_CREATOR CREATION_CLIENT"
server_bin=$(realpath "${1:?$usage}")
creator_bin=$(realpath "${2:?$usage}")
client_bin=$(realpath "${3:?$usage}")

skip() {
  echo "topology test skipped: $*"
  exit 77
}
[ "$(id -u)" = 0 ] || skip "network namespaces need root"
for tool in ip pgbouncer haproxy wrk taskset curl runuser nsenter setpriv python3; do
  command -v "$tool" >/dev/null || skip "$tool is not installed"
done
python3 -c 'import yaml' 2>/dev/null || skip "python3-yaml is not installed"
id postgres >/dev/null 2>&1 || skip "there is no postgres user to run PostgreSQL and PgBouncer"

run_id=$(head -c 4 /dev/urandom | od -An -tx1 | tr -d ' \n')
prefix=vt-$run_id
run=$(mktemp -d "/tmp/vantrel-topology-$run_id-XXXX")
chmod 711 "$run"  # PostgreSQL's and PgBouncer's user must reach their files inside
started=$SECONDS
pids=()
namespaces=()
pg=$run/pg

fail() {
  echo "topology test FAILED: $*" >&2
  exit 1
}

cleanup() {
  local status=$?
  set +e
  trap - EXIT INT TERM
  # Quietly: bash would report each job it reaps as killed.
  {
    for pid in "${pids[@]}"; do kill -KILL "$pid"; done
    "$root/scripts/pg-cluster.sh" stop "$pg" >/dev/null
    # PostgreSQL's own processes and anything else left in the run's namespaces.
    for ns in "${namespaces[@]}"; do
      for pid in $(ip netns pids "$ns"); do kill -KILL "$pid"; done
    done
    wait
    for ns in "${namespaces[@]}"; do ip netns del "$ns"; done
  } 2>/dev/null
  if [ "$status" != 0 ] && [ "$status" != 77 ]; then
    for log in "$run"/*.log "$run"/pod*/*.log "$run"/pod*/*.err "$pg/log"; do
      [ -s "$log" ] && { echo "--- ${log#"$run"/} (last lines)"; tail -n 15 "$log"; } >&2
    done
  fi
  rm -rf "$run"
  exit "$status"
}
trap cleanup EXIT
trap 'fail "interrupted (time limit or signal)"' INT TERM

now_ms() { date +%s%3N; }

# until_true SECONDS DESCRIPTION COMMAND...: runs COMMAND every 0.1 s until it succeeds.
until_true() {
  local limit=$1 what=$2
  shift 2
  local deadline=$((SECONDS + limit))
  until "$@" >/dev/null 2>&1; do
    [ "$SECONDS" -lt "$deadline" ] || fail "$what: not within $limit s"
    sleep 0.1
  done
}

# --- cores: the pods on cores of their own where there are enough of them ------------------
expand_cpus() {
  local part
  for part in ${1//,/ }; do
    if [[ $part == *-* ]]; then seq "${part%-*}" "${part#*-}"; else echo "$part"; fi
  done
}
mapfile -t cpus < <(expand_cpus "$(sed -n 's/^Cpus_allowed_list:\s*//p' /proc/self/status)")
ncpus=${#cpus[@]}
join_cpus() { local IFS=,; echo "$*"; }
if [ "$ncpus" -ge 8 ]; then
  pod_cpu=("${cpus[0]}" "${cpus[1]}" "${cpus[2]}")
  # The balancer handles each request on both its sides: about half of the other cores, at most 6.
  lb_count=$(((ncpus - 3 + 1) / 2 < 6 ? (ncpus - 3 + 1) / 2 : 6))
  client_count=$((ncpus - 3 - lb_count < 4 ? ncpus - 3 - lb_count : 4))
  lb_cpus=$(join_cpus "${cpus[@]:3:lb_count}")
  client_cpus=$(join_cpus "${cpus[@]:3+lb_count:client_count}")
  core_note="one core per pod"
else
  half=$((ncpus / 2 > 0 ? ncpus / 2 : 1))
  pod_cpu=("${cpus[0]}" "${cpus[$((1 % half))]}" "${cpus[$((2 % half))]}")
  rest=("${cpus[@]:half}")
  [ ${#rest[@]} -gt 0 ] || rest=("${cpus[@]}")
  lb_cpus=$(join_cpus "${rest[@]}")
  client_cpus=$lb_cpus
  core_note="only $ncpus cores: pods share cores, and the balancer shares with the client,"
  core_note+=" so the figures show the path, not how it scales"
fi
lb_threads=$(tr ',' '\n' <<<"$lb_cpus" | wc -l)
client_threads=$(tr ',' '\n' <<<"$client_cpus" | wc -l)

# --- the network ----------------------------------------------------------------------------
bridge_ns=$prefix-bridge
ip netns add "$bridge_ns" 2>/dev/null || skip "cannot make network namespaces (ip netns add)"
namespaces+=("$bridge_ns")
ip -n "$bridge_ns" link set lo up
ip -n "$bridge_ns" link add br0 type bridge
ip -n "$bridge_ns" link set br0 up

# add_host NAME ADDRESS: a namespace with its loopback and one port on the bridge.
add_host() {
  local ns=$prefix-$1
  ip netns add "$ns"
  namespaces+=("$ns")
  ip -n "$bridge_ns" link add "$1" type veth peer name eth0 netns "$ns"
  ip -n "$bridge_ns" link set "$1" master br0 up
  ip -n "$ns" link set lo up
  ip -n "$ns" addr add "$2/24" dev eth0
  ip -n "$ns" link set eth0 up
}
db_address=198.18.0.2
lb_address=198.18.0.20
pod_address=(198.18.0.11 198.18.0.12 198.18.0.13)
add_host db "$db_address"
add_host pod1 "${pod_address[0]}"
add_host pod2 "${pod_address[1]}"
add_host pod3 "${pod_address[2]}"
add_host lb "$lb_address"
add_host client 198.18.0.30
db_ns=$prefix-db lb_ns=$prefix-lb client_ns=$prefix-client

# --- the database host ----------------------------------------------------------------------
# A password with the characters that need quoting in SQL, a connection string and the auth
# file, ending in the line feed that every reader drops.
printf '%s-q"%s x\n' "$(head -c 12 /dev/urandom | base64 | tr -d '/+=')" "'" >"$run/password"
chmod 600 "$run/password"
pool_limit=$(sed -n 's/^max_db_connections *= *//p' "$ini")
query_wait_timeout=$(sed -n 's/^query_wait_timeout *= *//p' "$ini")
[ -n "$pool_limit" ] && [ -n "$query_wait_timeout" ] ||
  fail "no max_db_connections or query_wait_timeout in $ini"
ip netns exec "$db_ns" "$root/scripts/pg-cluster.sh" init "$pg" 5432 "$run/password" scram-sha-256 \
  "listen_addresses = '$db_address'" "max_connections = $((3 * pool_limit + 10))"
echo "host vantrel vantrel 198.18.0.0/24 scram-sha-256" |
  runuser -u postgres -- tee -a "$pg/data/pg_hba.conf" >/dev/null
"$root/scripts/pg-cluster.sh" psql "$pg" -qAt -c 'SELECT pg_reload_conf()' >/dev/null
# The schema on standard input: the cluster's owner may not read the checkout.
"$root/scripts/pg-cluster.sh" psql "$pg" -d vantrel -q -v ON_ERROR_STOP=1 -c 'SET ROLE vantrel' \
  -f - <"$root/db/schema.sql"
sql() { "$root/scripts/pg-cluster.sh" psql "$pg" -d vantrel -qAt -v ON_ERROR_STOP=1 -c "$1"; }
db_stop() { "$root/scripts/pg-cluster.sh" stop "$pg"; }
db_start() { ip netns exec "$db_ns" "$root/scripts/pg-cluster.sh" start "$pg"; }

# --- the pods -------------------------------------------------------------------------------
# In a pod, "postgres" is the database's Service name; here it names the database host.
printf '127.0.0.1 localhost\n::1 localhost\n%s postgres\n' "$db_address" >"$run/hosts"
# Any name outside the hosts file is asked of nothing outside the pod.
echo "nameserver 127.0.0.1" >"$run/resolv.conf"

declare -A pgbouncer_pid
# PgBouncer as in the pod: the repository's ini, its auth file written from the password by
# the same script as the pod's init container, on a tmpfs of its own. `ip netns exec` gives
# each command a mount namespace of its own, so these mounts stay with PgBouncer.
start_pgbouncer() {
  local pod=$1
  mkdir -p "$run/pod$pod"
  ip netns exec "$prefix-pod$pod" sh -c '
    mount --bind "$1" /etc/hosts && mount --bind "$2" /etc/resolv.conf &&
    mount -t tmpfs -o mode=0755,size=1m tmpfs /run &&
    install -d -o postgres -m 0700 /run/pgbouncer &&
    "$3" "$4" /run/pgbouncer/userlist.txt && chown postgres /run/pgbouncer/userlist.txt &&
    exec pgbouncer -u postgres "$5"' sh "$run/hosts" "$run/resolv.conf" \
    "$root/deploy/kubernetes/pgbouncer/write-auth-file.sh" "$run/password" "$ini" \
    >"$run/pod$pod/pgbouncer.log" 2>&1 &
  pgbouncer_pid[$pod]=$!
  pids+=($!)
}

declare -A server_pid
server_runs=0
# start_in_pod POD PROGRAM: PROGRAM on the pod's core, with the password file as in the pod;
# its standard output in its own log file.
start_in_pod() {
  local pod=$1 program=$2
  server_runs=$((server_runs + 1))
  ip netns exec "$prefix-pod$pod" taskset -c "${pod_cpu[$((pod - 1))]}" \
    env VANTREL_DB_PASSWORD_FILE="$run/password" "$program" \
    >"$run/pod$pod/server.$server_runs.log" 2>"$run/pod$pod/server.$server_runs.err" &
  server_pid[$pod]=$!
  pids+=($!)
}
# True once child PID has ended (a zombie until it is waited for).
ended() { [ "$(ps -o stat= -p "$1")" = "" ] || [[ "$(ps -o stat= -p "$1")" == Z* ]]; }
listening() { ip netns exec "$1" bash -c "exec 3<>/dev/tcp/$2/$3"; }
serving() {
  until_true 15 "pod$1 listening on 8080" listening "$client_ns" "${pod_address[$(($1 - 1))]}" 8080
  started "$1" server
}
# True once pod POD's server accepts connections; false when it ends first (within 15 s).
serves_or_ends() {
  local deadline=$((SECONDS + 15))
  while [ "$SECONDS" -lt "$deadline" ]; do
    listening "$client_ns" "${pod_address[$(($1 - 1))]}" 8080 2>/dev/null && return 0
    if ended "${server_pid[$1]}"; then
      wait "${server_pid[$1]}" 2>/dev/null || true
      return 1
    fi
    sleep 0.1
  done
  fail "pod$1's server neither serves nor ends"
}
stop_in_pod() {
  kill -TERM "${server_pid[$1]}"
  wait "${server_pid[$1]}" 2>/dev/null || true
}
# The request-log lines pod POD's servers have written so far.
log_lines() { cat "$run/pod$1"/server.*.log 2>/dev/null | grep -c '"url":"/api/users"' || true; }

# --- the manifest's probes, as the kubelet runs them -----------------------------------------
# One probe a line, its fields between tabs: CONTAINER PROBE KIND TIMEOUT PERIOD FAILURES UID
# GID TARGET, where TARGET is "PORT PATH" for httpGet, the port for tcpSocket, and for exec a
# file holding the command's words, each ended by a NUL. A probe with anything the kubelet
# would act on and this test does not (another kind, a host, headers, HTTPS, a delay) ends the
# test, so that no probe goes untried.
read_probes() {
  python3 - "$manifest" "$run" <<'EOF'
import sys, yaml

manifest, run = sys.argv[1], sys.argv[2]
with open(manifest) as f:
    pod = yaml.safe_load(f)["spec"]["template"]["spec"]
actions = {"exec": {"command"}, "httpGet": {"port", "path"}, "tcpSocket": {"port"}}
for c in pod.get("initContainers", []) + pod["containers"]:
    context = {**pod.get("securityContext", {}), **c.get("securityContext", {})}
    ports = {p["name"]: p["containerPort"] for p in c.get("ports", []) if "name" in p}
    for name in ("startupProbe", "readinessProbe", "livenessProbe"):
        probe = c.get(name)
        if probe is None:
            continue
        kind = next((k for k in actions if k in probe), None)
        if kind is None or set(probe) - {kind, "timeoutSeconds", "periodSeconds",
                                         "failureThreshold"} or set(probe[kind]) - actions[kind]:
            sys.exit("%s %s: %s is more than the test runs" % (c["name"], name, probe))
        action = probe[kind]
        if kind == "exec":
            target = "%s/%s.%s.argv" % (run, c["name"], name)
            with open(target, "w") as f:
                f.write("".join(word + "\0" for word in action["command"]))
        else:
            target = str(ports.get(action["port"], action["port"]))
            if kind == "httpGet":
                target += " " + action.get("path", "/")
        print("\t".join(str(field) for field in (
            c["name"], name, kind, probe.get("timeoutSeconds", 1), probe.get("periodSeconds", 10),
            probe.get("failureThreshold", 3), context.get("runAsUser", 0),
            context.get("runAsGroup", 0), target)))
EOF
}
probe_table=$(read_probes) || fail "cannot run the probes of $manifest"
mapfile -t probes <<<"$probe_table"
[ -n "$probe_table" ] || fail "no probe in $manifest"

# The line of CONTAINER's PROBE, or nothing.
probe_line() {
  local line
  for line in "${probes[@]}"; do
    [[ $line == "$1"$'\t'"$2"$'\t'* ]] && echo "$line"
  done
  return 0
}
# The process of CONTAINER in pod POD, whose namespaces stand for the container's.
container_pid() {
  case $2 in
    pgbouncer) echo "${pgbouncer_pid[$1]}" ;;
    server) echo "${server_pid[$1]}" ;;
    *) fail "no process of the test stands for the container $2" ;;
  esac
}
# probe POD LINE: the probe of LINE once on pod POD, as the kubelet runs it; prints what it saw
# and is true when that passes. httpGet and tcpSocket dial the pod's address from the client
# host, outside the pod as the kubelet is; exec runs the command in the container's network and
# mount namespaces, as the container's user with no capabilities and no privilege escalation
# (the manifest's containers drop them all), under the probe's time-out.
probe() {
  local pod=$1 container name kind timeout period failures uid gid target
  IFS=$'\t' read -r container name kind timeout period failures uid gid target <<<"$2"
  local address=${pod_address[$((pod - 1))]} code command
  case $kind in
    httpGet)
      code=$(ip netns exec "$client_ns" curl -s -o /dev/null -m "$timeout" -A kube-probe \
        -w '%{http_code}' "http://$address:${target%% *}${target#* }") || true
      echo "$code"
      [ "$code" -ge 200 ] && [ "$code" -lt 400 ]
      ;;
    tcpSocket)
      if ip netns exec "$client_ns" timeout "$timeout" bash -c "exec 3<>/dev/tcp/$address/$target" \
        2>/dev/null; then echo connected; else echo "not connected" && return 1; fi
      ;;
    exec)
      mapfile -d '' -t command <"$target"
      code=0
      nsenter -t "$(container_pid "$pod" "$container")" -n -m \
        setpriv --reuid="$uid" --regid="$gid" --clear-groups --no-new-privs \
        --inh-caps=-all --bounding-set=-all timeout "$timeout" "${command[@]}" \
        >/dev/null 2>&1 || code=$?
      echo "exit $code"
      [ "$code" = 0 ]
      ;;
  esac
}
# What a probe does, for the report.
probe_action() {
  local container name kind timeout period failures uid gid target
  IFS=$'\t' read -r container name kind timeout period failures uid gid target <<<"$1"
  case $kind in
    httpGet) echo "httpGet http://POD:${target%% *}${target#* } from the client host" ;;
    tcpSocket) echo "tcpSocket POD:$target from the client host" ;;
    exec)
      local command
      mapfile -d '' -t command <"$target"
      echo "exec ${command[*]:0:2} ... in the container, as uid $uid"
      ;;
  esac
}
declare -A startup_tries
# started POD CONTAINER: once CONTAINER's startup probe has passed, as the kubelet runs it
# (every period, up to its failure threshold); at once for a container without one.
started() {
  local line container name kind timeout period failures uid gid target try seen
  line=$(probe_line "$2" startupProbe)
  [ -n "$line" ] || return 0
  IFS=$'\t' read -r container name kind timeout period failures uid gid target <<<"$line"
  for ((try = 1; try <= failures; try++)); do
    seen=$(probe "$1" "$line") && startup_tries[$1.$2]=$try && return 0
    sleep "$period"
  done
  fail "pod$1: the startupProbe of $2 ($(probe_action "$line")) failed $failures times: $seen"
}

for pod in 1 2 3; do start_pgbouncer "$pod"; done
for pod in 1 2 3; do started "$pod" pgbouncer; done

# --- the balancer and the client ------------------------------------------------------------
lb_socket=$run/haproxy.sock
ip netns exec "$lb_ns" taskset -c "$lb_cpus" env LB_ADDRESS="$lb_address" LB_THREADS="$lb_threads" \
  LB_ADMIN_SOCKET="$lb_socket" haproxy -db -f "$here/haproxy.cfg" >"$run/haproxy.log" 2>&1 &
lb_pid=$!
pids+=($lb_pid)
until_true 15 "HAProxy's stats" listening "$client_ns" "$lb_address" 8404

# The balancer's state of a pod: UP, DOWN, or a transition such as "UP 1/2".
lb_state() {
  ip netns exec "$client_ns" curl -sf -m 1 "http://$lb_address:8404/stats;csv" |
    awk -F, -v s="$1" '$1 == "pods" && $2 == s { print $18 }'
}
lb_state_is() { [ "$(lb_state "$1")" = "$2" ]; }
# The balancer's count NAME (a column of its stats) for all the pods together.
lb_count() {
  ip netns exec "$client_ns" curl -sf -m 1 "http://$lb_address:8404/stats;csv" |
    awk -F, -v name="$1" 'NR == 1 { for (i = 1; i <= NF; i++) if ($i == name) column = i }
      $1 == "pods" && $2 == "BACKEND" && column { print $column }' | grep .
}
# lb_admin COMMAND: COMMAND to the balancer's runtime API, which answers a change with nothing.
lb_admin() {
  local answer
  answer=$(python3 -c '
import socket, sys
with socket.socket(socket.AF_UNIX) as s:
    s.settimeout(2)
    s.connect(sys.argv[1])
    s.sendall(sys.argv[2].encode() + b"\n")
    print(b"".join(iter(lambda: s.recv(4096), b"")).decode().strip())' "$lb_socket" "$1") &&
    [ -z "$answer" ] || fail "the balancer did not take \"$1\": $answer"
}
# From the configuration: how soon a dead pod must be out, and how many requests a pod holds.
check_inter_ms=$(sed -n 's/.* inter \([0-9]*\)ms.*/\1/p' "$here/haproxy.cfg")
check_fall=$(sed -n 's/.* fall \([0-9]*\).*/\1/p' "$here/haproxy.cfg")
check_timeout_ms=$(($(sed -n 's/^ *timeout check \([0-9]*\)s$/\1/p' "$here/haproxy.cfg") * 1000))
pod_maxconn=$(sed -n 's/^ *default-server .* maxconn \([0-9]*\)$/\1/p' "$here/haproxy.cfg")
[ -n "$check_inter_ms" ] && [ -n "$check_fall" ] && [ "$check_timeout_ms" -gt 0 ] &&
  [ -n "$pod_maxconn" ] || fail "cannot read the checks' settings from haproxy.cfg"
out_bound_ms=$((check_fall * check_inter_ms + check_timeout_ms))

connections=64
# load SECONDS TARGET [check]: wrk through TARGET; prints its "answers" line (answers.lua).
load() {
  ip netns exec "$client_ns" taskset -c "$client_cpus" wrk -t "$client_threads" -c "$connections" \
    -d "$1s" --timeout 2s -s "$here/answers.lua" "http://$2/api/users" -- "${3:-}" | grep '^answers '
}
# The processor time process PID has used, in clock ticks; and the cores that BEFORE and AFTER
# ticks kept busy over a run of $seconds.
cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }
clock_ticks=$(getconf CLK_TCK)
cores_used() { awk -v t=$(($2 - $1)) -v hz="$clock_ticks" -v s="$seconds" 'BEGIN { printf "%.1f", t / hz / s }'; }
field() { sed -n "s/.* $1=\([0-9]*\).*/\1/p" <<<"$2"; }
# A run in which every request got the correct answer.
expect_clean() {
  local errors=$(($(field wrong "$1") + $(field connect "$1") + $(field read "$1") +
    $(field write "$1") + $(field timeout "$1")))
  [ "$errors" = 0 ] && [ "$(field correct "$1")" -gt 0 ] || fail "$2: $1"
}

echo "topology: namespaces $prefix-*; database, 3 pods, balancer and client on 198.18.0.0/24"
echo "cores: pods ${pod_cpu[*]}; balancer $lb_cpus; client $client_cpus ($core_note)"

# --- requests/s with 1, 2 and 3 pods, and how they spread -----------------------------------
seconds=5
echo "throughput: wrk, $client_threads threads, $connections connections, ${seconds} s each"
start_in_pod 1 "$server_bin"
serving 1
until_true 10 "pod1 up in the balancer" lb_state_is pod1 UP
until_true 10 "pod2 out of the balancer" lb_state_is pod2 DOWN
until_true 10 "pod3 out of the balancer" lb_state_is pod3 DOWN
direct=$(load "$seconds" "${pod_address[0]}:8080")
expect_clean "$direct" "pod1 directly"
printf '  %-22s %8s requests/s\n' "pod1, no balancer" "$(field rps "$direct")"
for pods in 1 2 3; do
  if [ "$pods" -gt 1 ]; then
    start_in_pod "$pods" "$server_bin"
    serving "$pods"
    until_true 10 "pod$pods up in the balancer" lb_state_is "pod$pods" UP
  fi
  before=()
  for pod in 1 2 3; do before+=("$(log_lines "$pod")"); done
  cpu_before=()
  for pod in $(seq "$pods"); do cpu_before+=("$(cpu_ticks "${server_pid[$pod]}")"); done
  lb_cpu_before=$(cpu_ticks "$lb_pid")
  through=$(load "$seconds" "$lb_address:8080")
  cores=" balancer $(cores_used "$lb_cpu_before" "$(cpu_ticks "$lb_pid")"), pods"
  for pod in $(seq "$pods"); do
    cores+=" $(cores_used "${cpu_before[pod - 1]}" "$(cpu_ticks "${server_pid[$pod]}")")"
  done
  expect_clean "$through" "$pods pods through the balancer"
  spread=() total=0
  for pod in 1 2 3; do
    spread+=($(($(log_lines "$pod") - before[pod - 1])))
    total=$((total + spread[pod - 1]))
  done
  [ "$total" -ge "$(field correct "$through")" ] ||
    fail "$pods pods: $total request-log lines for $(field correct "$through") answers"
  shares=""
  for pod in $(seq "$pods"); do
    # Round robin: each pod in rotation has about its even share, and at least half of it.
    [ $((spread[pod - 1] * pods * 2)) -ge "$total" ] ||
      fail "$pods pods: pod$pod logged ${spread[pod - 1]} of $total requests"
    shares+=" pod$pod $((spread[pod - 1] * 100 / total))%"
  done
  printf '  %-22s %8s requests/s  (request-log lines:%s; cores busy:%s)\n' \
    "balancer, $pods pod(s)" "$(field rps "$through")" "$shares" "$cores"
done

# --- the probes on every pod, PgBouncer and the server running --------------------------------
echo "probes, as the kubelet runs them (${manifest#"$root"/}):"
for line in "${probes[@]}"; do
  IFS=$'\t' read -r container name _ <<<"$line"
  seen_on=""
  for pod in 1 2 3; do
    seen=$(probe "$pod" "$line") ||
      fail "pod$pod: the $name of $container ($(probe_action "$line")) fails: $seen"
    [ "$name" != startupProbe ] || seen+=" (at its start: try ${startup_tries[$pod.$container]})"
    seen_on+=" pod$pod $seen,"
  done
  printf '  %s %s, %s:%s\n' "$container" "$name" "$(probe_action "$line")" "${seen_on%,}"
done

# --- a pod killed under load ----------------------------------------------------------------
kill_seconds=10
load "$kill_seconds" "$lb_address:8080" check >"$run/kill-load" &
load_pid=$!
pids+=($load_pid)
sleep 2
killed_at=$(now_ms)
# Quietly: bash would report the job as killed.
{ kill -KILL "${server_pid[2]}" && wait "${server_pid[2]}"; } 2>/dev/null || true
until_true 10 "pod2 out of the balancer after SIGKILL" lb_state_is pod2 DOWN
out_ms=$(($(now_ms) - killed_at))
[ "$out_ms" -le "$out_bound_ms" ] || fail "pod2 left the rotation after $out_ms ms, not within $out_bound_ms ms"
sleep 1
start_in_pod 2 "$server_bin"
restarted_log=$run/pod2/server.$server_runs.log
restarted_at=$(now_ms)
until_true 10 "pod2 back in the balancer" lb_state_is pod2 UP
back_ms=$(($(now_ms) - restarted_at))
wait "$load_pid" || fail "wrk under the kill failed"
kill_run=$(cat "$run/kill-load")
[ "$(field wrong "$kill_run")" = 0 ] || fail "an answer under the kill was not a correct 200: $kill_run"
failed=$(($(field connect "$kill_run") + $(field read "$kill_run") + $(field write "$kill_run") +
  $(field timeout "$kill_run")))
[ "$failed" -le "$pod_maxconn" ] ||
  fail "$failed requests failed under the kill, more than the $pod_maxconn a pod holds: $kill_run"
after_restart=$(grep -c '"url":"/api/users"' "$restarted_log" || true)
[ "$after_restart" -gt 10 ] || fail "the restarted pod2 served only $after_restart requests"
echo "kill: pod2's server SIGKILLed under load: out of the balancer in $out_ms ms" \
  "(bound $out_bound_ms ms); restarted, back in $back_ms ms and served $after_restart requests;" \
  "$(field correct "$kill_run") answers, every one a correct 200; $failed failed" \
  "(at most $pod_maxconn in flight on a pod)"

# --- a pod started while the database is down -----------------------------------------------
stop_in_pod 1
db_stop
start_in_pod 1 "$server_bin"
down_log=$run/pod1/server.$server_runs.log
until_true $((query_wait_timeout + 15)) "pod1's server to end while the database is down" ended "${server_pid[1]}"
set +e
wait "${server_pid[1]}"
exit_status=$?
set -e
[ "$exit_status" = 1 ] || fail "pod1 started without a database exited with status $exit_status"
grep -q 'failed to initialize database, got error' "$down_log" && grep -qx hello "$down_log" &&
  grep -q '^{"level":"fatal"' "$down_log" ||
  fail "pod1 started without a database ended without its diagnostic: $(cat "$down_log")"
db_start
# As a restart policy does: started again after a pause while it ends. The pooler may refuse
# logins for server_login_retry after its last failed attempt at the database.
starts=0
until start_in_pod 1 "$server_bin" && starts=$((starts + 1)) && serves_or_ends 1; do
  [ "$starts" -lt 5 ] || fail "pod1 did not serve after $starts starts with the database back"
  sleep 1
done
until_true 10 "pod1 back in the balancer" lb_state_is pod1 UP
[ "$(ip netns exec "$client_ns" curl -sf -m 2 "http://${pod_address[0]}:8080/api/users")" = "{}" ] ||
  fail "pod1 restarted after the database came back does not serve"
echo "database down: pod1's server ended with its start-up diagnostic and status 1;" \
  "started again once the database was back, it serves (start $starts) and is back in the balancer"

# --- creations through the poolers while PostgreSQL restarts --------------------------------
for pod in 1 2 3; do stop_in_pod "$pod"; done
for pod in 1 2 3; do start_in_pod "$pod" "$creator_bin"; done
for pod in 1 2 3; do serving "$pod"; done
: >"$run/connections"
(
  for _ in $(seq 300); do
    [ -e "$run/stop-sampling" ] && break
    sql "SELECT count(*) FROM pg_stat_activity WHERE usename = 'vantrel'" \
      >>"$run/connections" 2>/dev/null || true
    sleep 0.1
  done
) &
sampler_pid=$!
pids+=($sampler_pid)
# Down for longer than a request waits in the pooler for a server connection, so that some
# wait for nothing else and answer 500 while it is down.
down_seconds=$((query_wait_timeout + 3))
creation_ms=$(((3 + down_seconds + 6) * 1000))
ip netns exec "$client_ns" "$client_bin" "$creation_ms" 12 "${pod_address[0]}:8080" \
  "${pod_address[1]}:8080" "${pod_address[2]}:8080" >"$run/creations" &
client_pid=$!
pids+=($client_pid)
sleep 3
stopping_at=$(now_ms)
db_stop
down_at=$(now_ms)
sleep "$down_seconds"
starting_at=$(now_ms)
db_start
up_at=$(now_ms)
wait "$client_pid" || fail "the creation client failed"
touch "$run/stop-sampling"
wait "$sampler_pid" || true

# Each answer by the moments it was sent and received: before the stop, while down, after the
# start, settled (three seconds after the start), or across a change.
awk -v stopping="$stopping_at" -v down="$down_at" -v starting="$starting_at" -v up="$up_at" '
  { phase = "across" }
  $2 < stopping { phase = "before" }
  $1 >= down && $2 <= starting { phase = "down" }
  $1 >= up { phase = "after" }
  $1 >= up + 3000 { phase = "settled" }
  { count[phase " " $3]++ }
  END { for (key in count) print key, count[key] }' "$run/creations" >"$run/tally"
tally() { awk -v k="$1 $2" '$1 " " $2 == k { print $3 }' "$run/tally" | grep . || echo 0; }
for phase in before down across after settled; do
  for outcome in other none; do
    [ "$(tally "$phase" "$outcome")" = 0 ] ||
      fail "creations $phase the restart: $(tally "$phase" "$outcome") answered $outcome"
  done
done
[ "$(tally before created)" -gt 0 ] && [ "$(tally before failed)" = 0 ] ||
  fail "creations before the restart: $(tally before created) created, $(tally before failed) failed"
[ "$(tally down failed)" -gt 0 ] && [ "$(tally down created)" = 0 ] ||
  fail "creations while down: $(tally down created) created, $(tally down failed) failed"
[ "$(tally settled created)" -gt 0 ] && [ "$(tally settled failed)" = 0 ] ||
  fail "creations after the start: $(tally settled created) created, $(tally settled failed) failed"

# Every created user stored once, whole; any other stored user is one whose answer was lost
# across the stop.
awk '$3 == "created" { print $4 }' "$run/creations" | sort >"$run/created"
awk '$3 != "created" && $1 < down && $2 > stopping { print $4 }' \
  down="$down_at" stopping="$stopping_at" "$run/creations" | sort >"$run/uncertain"
sql "SELECT username FROM users" | sort >"$run/stored"
duplicates=$(uniq -d "$run/stored" | wc -l)
[ "$duplicates" = 0 ] || fail "$duplicates users are stored more than once"
missing=$(comm -23 "$run/created" "$run/stored" | wc -l)
[ "$missing" = 0 ] || fail "$missing users answered 201 are not stored"
unexplained=$(comm -13 "$run/created" "$run/stored" | comm -23 - "$run/uncertain" | wc -l)
[ "$unexplained" = 0 ] || fail "$unexplained users are stored whose creation failed"
partial=$(sql "SELECT count(*) FROM users WHERE password NOT LIKE '\$argon2id\$%'
  OR created_at IS NULL OR updated_at IS NULL OR deleted_at IS NOT NULL")
[ "$partial" = 0 ] || fail "$partial stored users are not whole"
peak=$(sort -n "$run/connections" | tail -n 1)
[ "$(wc -l <"$run/connections")" -gt 10 ] && [ "${peak:-0}" -gt 0 ] ||
  fail "too few samples of PostgreSQL's connections"
[ "$peak" -le $((3 * pool_limit)) ] ||
  fail "PostgreSQL had $peak connections of vantrel, over the poolers' 3 x $pool_limit"
echo "creations through PgBouncer, PostgreSQL restarted in the middle: $(tally before created)" \
  "created before, $(tally down failed) answered 500 while down, $(tally after created)" \
  "created after the start ($(tally after failed) answered 500 while the poolers reconnected);" \
  "$(wc -l <"$run/stored") users stored, once each, whole ($(wc -l <"$run/uncertain") answers" \
  "cut by the stop); PostgreSQL connections of vantrel: at most $peak (poolers: 3 x $pool_limit)"

# --- a rolling replacement under load -------------------------------------------------------
# As a Deployment's rollout replaces its pods: each pod in turn leaves the balancer (as its
# endpoints are removed), its server gets SIGTERM and has the grace period less its preStop
# pause to end, and a new one started in its place rejoins once its readiness probe passes;
# meanwhile wrk and the creation client run through the balancer. SIGTERM follows the removal
# at once: the worst case of the pause, in which the endpoints reach the balancer only as it
# ends, with requests still in flight on the pod.
drain_limit=$(python3 -c '
import sys, yaml
with open(sys.argv[1]) as f:
    pod = yaml.safe_load(f)["spec"]["template"]["spec"]
server = next(c for c in pod["containers"] if c["name"] == "server")
pause = server.get("lifecycle", {}).get("preStop", {}).get("sleep", {}).get("seconds", 0)
print(pod.get("terminationGracePeriodSeconds", 30) - pause)' "$manifest") ||
  fail "cannot read the grace period and the pause of $manifest"
readiness=$(probe_line server readinessProbe)
[ -n "$readiness" ] || fail "the server has no readinessProbe in $manifest"
for pod in 1 2 3; do until_true 10 "pod$pod up in the balancer" lb_state_is "pod$pod" UP; done
sql "TRUNCATE users"
retries_before=$(lb_count wretr) || fail "no count of retries in the balancer's stats"
# Each pod takes about 1.5 s here; with few cores shared by everything, longer.
rollout_seconds=$((ncpus >= 8 ? 12 : 20))
load "$rollout_seconds" "$lb_address:8080" check >"$run/rollout-load" &
load_pid=$!
pids+=($load_pid)
ip netns exec "$client_ns" "$client_bin" $((rollout_seconds * 1000)) 12 "$lb_address:8080" \
  >"$run/rollout-creations" &
client_pid=$!
pids+=($client_pid)
load_end_ms=$(($(now_ms) + rollout_seconds * 1000))
sleep 2
rollout_at=$(now_ms)
longest_end_ms=0
statuses=""
for pod in 1 2 3; do
  lb_admin "set server pods/pod$pod state maint"
  term_at=$(now_ms)
  kill -TERM "${server_pid[$pod]}"
  until_true "$drain_limit" "pod$pod's server to end within the grace period, after SIGTERM" \
    ended "${server_pid[$pod]}"
  end_ms=$(($(now_ms) - term_at))
  [ "$end_ms" -le "$longest_end_ms" ] || longest_end_ms=$end_ms
  status=0
  # Quietly: bash would report a server that its SIGTERM killed.
  { wait "${server_pid[$pod]}" || status=$?; } 2>/dev/null
  statuses+=" $status"
  start_in_pod "$pod" "$creator_bin"
  serving "$pod"
  seen=$(probe "$pod" "$readiness") || fail "pod$pod's new server is not ready: $seen"
  lb_admin "set server pods/pod$pod state ready"
  until_true 10 "pod$pod back in the balancer" lb_state_is "pod$pod" UP
done
rollout_ms=$(($(now_ms) - rollout_at))
# The last pod back serves under load for a second at least.
[ $(($(now_ms) + 1000)) -le "$load_end_ms" ] ||
  fail "the rollout took $rollout_ms ms, longer than the load of $rollout_seconds s"
wait "$load_pid" || fail "wrk under the rollout failed"
wait "$client_pid" || fail "the creation client under the rollout failed"

# A request that a pod dropped and the balancer sent again elsewhere is failed too: a
# Service's endpoints do not retry.
retried=$(($(lb_count wretr) - retries_before))
rollout_run=$(cat "$run/rollout-load")
get_failed=$(($(field wrong "$rollout_run") + $(field connect "$rollout_run") +
  $(field read "$rollout_run") + $(field write "$rollout_run") + $(field timeout "$rollout_run")))
awk '$3 == "created" { print $4 }' "$run/rollout-creations" | sort >"$run/rollout-created"
created=$(wc -l <"$run/rollout-created")
creations_failed=$(awk '$3 != "created"' "$run/rollout-creations" | wc -l)
sql "SELECT username FROM users" | sort >"$run/rollout-stored"
stored=$(wc -l <"$run/rollout-stored")
echo "rollout: pods 1, 2 and 3 replaced in turn under load in $rollout_ms ms (each out of the" \
  "balancer, sent SIGTERM, ended in at most $longest_end_ms ms with status$statuses, a new one" \
  "back once ready): $(($(field correct "$rollout_run") + created)) requests answered" \
  "($(field correct "$rollout_run") GET /api/users, each a correct 200; $created creations, each" \
  "a 201; $stored users stored); $((get_failed + creations_failed + retried)) failed" \
  "($retried of them retried by the balancer)"
[ "$get_failed" = 0 ] || fail "GET /api/users failed under the rollout: $rollout_run"
[ "$retried" = 0 ] || fail "the balancer retried $retried requests that the pods did not answer"
[ "$creations_failed" = 0 ] || fail "creations failed under the rollout:" \
  "$(awk '$3 != "created" { print $3 }' "$run/rollout-creations" | sort | uniq -c | tr -s ' \n' ' ')"
[ "$statuses" = " 0 0 0" ] ||
  fail "the replaced servers ended with status$statuses, not 0 after a drain"
[ "$(field correct "$rollout_run")" -gt 0 ] && [ "$created" -gt 0 ] ||
  fail "no load reached the pods"
[ "$(uniq -d "$run/rollout-stored" | wc -l)" = 0 ] &&
  cmp -s "$run/rollout-created" "$run/rollout-stored" ||
  fail "the users stored are not the $created created, once each"

# The password reaches no log of the server, PgBouncer, HAProxy or PostgreSQL.
password=$(cat "$run/password")
leaks=0
grep -rlF --include='*.log' --include='*.err' --include=log -e "$password" "$run" || leaks=$?
[ "$leaks" = 1 ] || fail "the password is in the logs above, or they cannot be searched"
echo "topology test passed in $((SECONDS - started)) s"

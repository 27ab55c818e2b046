# The parts that the benchmarks of this folder (run.sh, profile.sh) share; sourced by them, with
# $here set to this folder.

# Exits when any of the tools "${@:2}" is not on the PATH, naming the missing ones; $1 names
# the caller in the message.
require_tools() {
  local caller=$1 tool missing=()
  for tool in "${@:2}"; do
    command -v "$tool" >/dev/null || missing+=("$tool")
  done
  if [ ${#missing[@]} -gt 0 ]; then
    echo "$caller: missing ${missing[*]}: scripts/deps.sh bench installs them" >&2
    exit 1
  fi
}

# Prints "SERVER_CPUS CLIENT_CPUS" for a machine of $1 cores: two cores for the peers and up to
# four others for wrk, the first two left to the rest of the machine when there are eight or
# more.
cpu_sets() {
  local cores=$1 first
  if ((cores >= 4)); then
    first=$((cores >= 8 ? 2 : 0))
    echo "$first,$((first + 1)) $((first + 2))-$((cores - 1 < first + 5 ? cores - 1 : first + 5))"
  elif ((cores == 3)); then
    echo "0,1 2"
  elif ((cores == 2)); then
    echo "0 1"
  else
    echo "0 0"
  fi
}

# Waits up to $2 seconds (10 by default) for something to listen on port $1 of localhost;
# exits when nothing does.
wait_port() {
  for _ in $(seq $((${2:-10} * 10))); do
    if (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; then return 0; fi
    sleep 0.1
  done
  echo "nothing listens on port $1" >&2
  exit 1
}

# The processes the script started, and the folders it made besides $dir: the exit trap kills
# and removes them.
pids=()
scratch=()
cleanup() {
  "$here/../../scripts/pg-cluster.sh" stop "$dir/pg" 2>/dev/null || true
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$dir" "${scratch[@]}"
}

# Makes the run's folder $dir (/tmp/vantrel-$1-*) and in it a throwaway PostgreSQL cluster on
# localhost:5400, its password in $dir/db-password, for the server verifies its database before
# it listens; at exit the cluster is stopped and everything removed.
start_database() {
  dir="$(mktemp -d "/tmp/vantrel-$1-XXXXXX")"
  trap cleanup EXIT
  chmod 711 "$dir"
  head -c 18 /dev/urandom | base64 >"$dir/db-password"
  "$here/../../scripts/pg-cluster.sh" init "$dir/pg" 5400 "$dir/db-password" >/dev/null
}

#!/usr/bin/env bash
# Runs the test suite under a sanitizer, in its own build folder.
#   scripts/sanitize.sh asan   # AddressSanitizer + UndefinedBehaviorSanitizer, every test but
#                              # the reproducible-build one (it builds without sanitizers)
#   scripts/sanitize.sh tsan   # ThreadSanitizer, the tests that run threads or a server
# Extra arguments go to ctest (for example -R http to run fewer tests).
set -euo pipefail
cd "$(dirname "$0")/.."

kind=${1:-}
shift || true
jobs=${JOBS:-6}

case "$kind" in
asan)
  build=build-asan
  # Once the sanitizers instrument them, GCC's flow analysis warns falsely about Boost.Beast's
  # optionals and Asio's coroutine frames; both warnings stay on in the normal build (as do
  # the flow-analysis warnings silenced for the other sanitizer below).
  flags="-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined"
  flags+=" -Wno-maybe-uninitialized -Wno-mismatched-new-delete"
  export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:strict_string_checks=1:detect_stack_use_after_return=1}
  export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
  # Every test but those labelled build, which make Release builds of their own.
  selection=(-LE '^build$')
  ;;
tsan)
  build=build-tsan
  # GCC warns that TSan does not model std::atomic_thread_fence, which Boost.Asio uses.
  flags="-fsanitize=thread -fno-omit-frame-pointer -Wno-tsan"
  flags+=" -Wno-maybe-uninitialized -Wno-mismatched-new-delete"
  export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}
  # The tests that run more than one thread: the sinks and line log written from many
  # threads, the HTTP server and what runs on it, the database handle and its pool, and the
  # real binary (start-up, load, faults, time-outs).
  selection=(-R '^(platform_io_test|platform_linelog_test|platform_http_test|platform_orm_pgtest|requestlog_test|router_test|app_pgtest|reliability_.*)$')
  ;;
*)
  echo "usage: $0 asan|tsan [ctest arguments...]" >&2
  exit 2
  ;;
esac

# Without Debian's hardening: the sanitizers check every access themselves, and a sanitizer
# build is never shipped.
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVANTREL_WERROR=ON \
  -DVANTREL_HARDENING=OFF -DCMAKE_CXX_FLAGS="$flags" \
  -DCMAKE_EXE_LINKER_FLAGS="$flags" -DCMAKE_SHARED_LINKER_FLAGS="$flags"
cmake --build "$build" -j "$jobs"
cd "$build"
ctest --output-on-failure -j "$jobs" "${selection[@]}" "$@"

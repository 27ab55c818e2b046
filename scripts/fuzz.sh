#!/usr/bin/env bash
# Builds the libFuzzer binaries with clang and runs each target for a bounded time on a copy
# of its seed corpus; a finding stops the run with the crashing input in build-fuzz/findings/.
# Copy that input into fuzz/corpus/<target>/ once it is fixed, so the normal tests replay it.
#   scripts/fuzz.sh [seconds per target, default 60] [targets...]
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
shift || true
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then targets=(http_request form_decode log_string sql_render); fi
jobs=${JOBS:-6}
build=build-fuzz

cxx=${CXX_FUZZ:-clang++-16}
if ! command -v "$cxx" > /dev/null; then
  echo "$cxx is missing: apt-get install -y clang-16 libclang-rt-16-dev" >&2
  exit 2
fi
# libstdc++ 12 offers std::expected only when the compiler announces C++20 concepts in full,
# which clang 16 implements but does not announce yet.
flags="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined"
flags+=" -fno-omit-frame-pointer -Wno-builtin-macro-redefined -U__cpp_concepts -D__cpp_concepts=202002L"

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER="$cxx" \
  -DVANTREL_FUZZ=ON -DVANTREL_WERROR=ON -DCMAKE_CXX_FLAGS="$flags" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined"
cmake --build "$build" -j "$jobs" --target "${targets[@]/#/fuzz_}"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
mkdir -p "$build/findings"
for target in "${targets[@]}"; do
  work="$build/corpus/$target"
  mkdir -p "$work"
  cp -n fuzz/corpus/"$target"/* "$work"/
  echo "== $target: ${seconds}s"
  "$build/fuzz/fuzz_$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -artifact_prefix="$build/findings/$target-" -print_final_stats=1 "$work"
done

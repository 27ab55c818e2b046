#!/usr/bin/env bash
# Builds the libFuzzer binaries with clang and runs each target for a bounded time on a copy
# of its seed corpus (fuzz/corpus/<target>/ and the seeds the build writes) with its dictionary
# (fuzz/<target>.dict) where it has one; a finding stops the run with the crashing input in
# build-fuzz/findings/, its stack symbolized. Copy that input into fuzz/corpus/<target>/ once it
# is fixed, so the normal tests replay it.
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
# The sanitizers name the functions and lines of a stack only through the symbolizer of the
# same LLVM.
symbolizer=${ASAN_SYMBOLIZER_PATH:-/usr/lib/llvm-16/bin/llvm-symbolizer}
if [ ! -x "$symbolizer" ]; then
  echo "$symbolizer is missing: apt-get install -y llvm-16 (without it, a finding's stack" \
    "shows no function names)" >&2
  exit 2
fi
# libstdc++ 12 offers std::expected only when the compiler announces C++20 concepts in full,
# which clang 16 implements but does not announce yet.
flags="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined"
flags+=" -fno-omit-frame-pointer -Wno-builtin-macro-redefined -U__cpp_concepts -D__cpp_concepts=202002L"

# Without Debian's hardening, as the other sanitizer builds (scripts/sanitize.sh).
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER="$cxx" \
  -DVANTREL_FUZZ=ON -DVANTREL_WERROR=ON -DVANTREL_HARDENING=OFF -DCMAKE_CXX_FLAGS="$flags" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined"
cmake --build "$build" -j "$jobs" --target "${targets[@]/#/fuzz_}"

export ASAN_SYMBOLIZER_PATH=$symbolizer UBSAN_SYMBOLIZER_PATH=$symbolizer
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
mkdir -p "$build/findings"
for target in "${targets[@]}"; do
  work="$build/corpus/$target"
  mkdir -p "$work"
  cp -n fuzz/corpus/"$target"/* "$work"/
  seeds=(fuzz/corpus/"$target")
  generated=$build/fuzz/seeds/$target
  if [ -d "$generated" ]; then
    # Written by the build from the current limits: a copy left by an older build is replaced.
    cp "$generated"/* "$work"/
    seeds+=("$generated")
  fi
  # libFuzzer would take its largest input from the seeds but at most 1 MiB, and cut longer
  # seeds down to that: room for the largest seed and 4 KiB more.
  largest=$(find "${seeds[@]}" -type f -printf '%s\n' | sort -n | tail -n 1)
  options=(-max_len=$((largest + 4096)))
  # Inputs that run long (a head of a mebibyte) are picked less often than quick ones: without
  # it, the few large seeds and their offspring take most of the run.
  options+=(-entropic_scale_per_exec_time=1)
  [ -f "fuzz/$target.dict" ] && options+=(-dict="fuzz/$target.dict")
  echo "== $target: ${seconds}s"
  "$build/fuzz/fuzz_$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    "${options[@]}" -artifact_prefix="$build/findings/$target-" -print_final_stats=1 "$work"
done

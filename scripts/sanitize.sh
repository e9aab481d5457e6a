#!/usr/bin/env bash
# Builds the C++ tests once more with AddressSanitizer and
# UndefinedBehaviorSanitizer (no module, no benchmarks) and runs them; any
# finding fails the run. Called by scripts/test.sh after the plain tests.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)
VPY="$ROOT/.venv/bin/python"
BUILD=build/sanitize

# Eigen turns its hand-made aligned malloc on under ASan; the wheels'
# pinocchio and coal were built with glibc's malloc, and objects cross the
# boundary, so both sides must agree on plain malloc.
# UndefinedBehaviorSanitizer runs in recover mode so that its suppressions
# apply; halt_on_error below still makes every finding fatal.
flags="-O1 -g1 -fno-omit-frame-pointer -fsanitize=address,undefined"
flags+=" -DEIGEN_MALLOC_ALREADY_ALIGNED=1"

export PATH="$ROOT/.venv/bin:$PATH"
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Sanitize \
  -DCMAKE_CXX_FLAGS_SANITIZE="$flags" \
  -DCMAKE_EXE_LINKER_FLAGS_SANITIZE="-fsanitize=address,undefined" \
  -DCMAKE_SHARED_LINKER_FLAGS_SANITIZE="-fsanitize=address,undefined" \
  -DPython_EXECUTABLE="$VPY" -DQEL_BUILD_BENCH=OFF -DQEL_BUILD_TESTS=ON > /dev/null
start=$SECONDS
cmake --build "$BUILD" -j "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"
echo "sanitizer build: $((SECONDS - start)) s"

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:strict_string_checks=1:detect_stack_use_after_return=0${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:suppressions=$ROOT/tests/ubsan.supp${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}"

start=$SECONDS
ctest --test-dir "$BUILD" --output-on-failure -j "$(nproc)"
echo "sanitizer tests: $((SECONDS - start)) s"

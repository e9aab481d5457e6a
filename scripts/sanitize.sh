#!/usr/bin/env bash
# Builds C++ suites once more with AddressSanitizer and UndefinedBehavior-
# Sanitizer and runs them; any finding fails the run. Called by
# scripts/test.sh after the plain tests.
#
# By default the pass covers the code that manages its own memory and
# indexes raw arrays: the search library (open lists, state tables, the
# threaded planners), post-processing, the console helper and the SIMD
# sphere kit. Each suite links its own layer only, so the pass builds none
# of the pinocchio- and coal-heavy layers above; those, and the planning
# cases on real robots, run in the Release pass. With "all", every suite of
# every layer is built and run (no module, benchmarks or demo, the robot
# units for the baseline instruction set only): about ten times the cost.
#
#   bash scripts/sanitize.sh              # build, then test
#   bash scripts/sanitize.sh build        # or one step alone
#   bash scripts/sanitize.sh test
#   bash scripts/sanitize.sh all all      # every suite, built and run
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)
source scripts/build_env.sh
VPY="$ROOT/.venv/bin/python"
BUILD=build/sanitize
step=${1:-all}
scope=${2:-layers}
case "$step:$scope" in
  all:layers | build:layers | test:layers | all:all | build:all | test:all) ;;
  *)
    echo "usage: $0 [all|build|test] [all]" >&2
    exit 2
    ;;
esac
TARGETS=(search_test pase_test mgs_test trajectory_processing_test common_test vamp_test)
[[ "$scope" == all ]] && TARGETS=(all)

if [[ "$step" != test ]]; then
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
    -DPython_EXECUTABLE="$VPY" -DQEL_BUILD_BENCH=OFF -DQEL_BUILD_TESTS=ON \
    -DQEL_VAMP_AVX2=OFF > /dev/null
  start=$SECONDS
  cmake --build "$BUILD" --target "${TARGETS[@]}"
  echo "sanitizer build: $((SECONDS - start)) s"
fi

if [[ "$step" != build ]]; then
  export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:strict_string_checks=1:detect_stack_use_after_return=0${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
  export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:suppressions=$ROOT/tests/ubsan.supp${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}"

  start=$SECONDS
  # Suites outside the pass are registered but not built: CTest names them
  # <target>_NOT_BUILT. A tree that once had a pass over every suite still
  # holds those binaries, built from older code: the default pass runs only
  # the tests of the suites it has just built.
  selection=()
  if [[ "$scope" != all ]]; then
    list="$ROOT/$BUILD/sanitized_tests.txt"
    ctest --test-dir "$BUILD" --show-only=json-v1 | "$VPY" -c '
import json, os, sys
suites = set(sys.argv[1:])
for test in json.load(sys.stdin)["tests"]:
    if os.path.basename((test.get("command") or [""])[0]) in suites:
        print(test["name"])' "${TARGETS[@]}" > "$list"
    selection=(--tests-from-file "$list")
  fi
  ctest --test-dir "$BUILD" --output-on-failure --no-tests=error -j "$(nproc)" -E '_NOT_BUILT$' \
    "${selection[@]}"
  echo "sanitizer tests: $((SECONDS - start)) s"
fi

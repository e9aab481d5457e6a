#!/usr/bin/env bash
# Runs every test: the GoogleTest suites through CTest, then pytest against
# the module of the same build, then the GoogleTest suites once more under
# AddressSanitizer and UBSan. Installs what the machine lacks and builds
# first (incrementally), so that it works on a fresh clone; ends with the
# seconds each phase took.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)
source scripts/build_env.sh

declare -A took
phase() {  # phase <name> <command...>: runs it, keeps its seconds and status
  local name=$1 start=$SECONDS rc=0
  shift
  "$@" || rc=$?
  took[$name]=$((SECONDS - start))
  return $rc
}
summary() {
  local line="seconds:" name
  for name in set-up build ctest pytest sanitizer-build sanitizer-tests; do
    [[ -n "${took[$name]:-}" ]] && line+=" $name ${took[$name]},"
  done
  echo "$line total $SECONDS"
}
trap summary EXIT

# The system packages, .venv and its requirements; the module is built below
# with everything else.
phase set-up bash scripts/setup.sh --no-module

# One Release tree for the module, the C++ tests, the benchmarks and the demo;
# warnings in our code fail this build.
BUILD=build/release
export PATH="$ROOT/.venv/bin:$PATH"
build() {
  cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DPython_EXECUTABLE="$ROOT/.venv/bin/python" -DQEL_BUILD_PYTHON=ON \
    -DQEL_BUILD_TESTS=ON -DQEL_BUILD_BENCH=ON -DQEL_WERROR=ON > /dev/null &&
    cmake --build "$BUILD"
}
phase build build

status=0
phase ctest ctest --test-dir "$BUILD" --output-on-failure --no-tests=error -j "$(nproc)" || status=1
# The tree's package comes first on the path, before any installed copy.
# Exit status 5 (nothing collected) is a failure too.
pytest() {
  export PYTHONPATH="$ROOT/$BUILD/python"
  .venv/bin/python -c "import pyqel, sys; print('pytest on', pyqel.__file__); \
sys.exit(not pyqel.__file__.startswith('$ROOT/$BUILD/python/'))" &&
    .venv/bin/python -m pytest -q tests/python
}
phase pytest pytest || status=1
phase sanitizer-build bash scripts/sanitize.sh build
phase sanitizer-tests bash scripts/sanitize.sh test || status=1
exit $status

#!/usr/bin/env bash
# Runs every test: the GoogleTest suites through CTest, then pytest, then the
# GoogleTest suites once more under AddressSanitizer and UBSan.
# Installs and builds first (incrementally) so that it works on a fresh clone.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)
bash scripts/setup.sh

# The C++ tests, benchmarks and demo, apart from the package build; warnings
# in our code fail this build.
BUILD=build/tests
export PATH="$ROOT/.venv/bin:$PATH"
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DPython_EXECUTABLE="$ROOT/.venv/bin/python" \
  -DQEL_BUILD_TESTS=ON -DQEL_BUILD_BENCH=ON -DQEL_WERROR=ON > /dev/null
cmake --build "$BUILD" -j "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"

status=0
ctest --test-dir "$BUILD" --output-on-failure -j "$(nproc)" || status=1
.venv/bin/python -m pytest -q tests/python || status=1
bash scripts/sanitize.sh || status=1
exit $status

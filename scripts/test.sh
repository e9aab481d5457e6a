#!/usr/bin/env bash
# Runs every test: the GoogleTest suites through CTest, then pytest, then the
# GoogleTest suites once more under AddressSanitizer and UBSan.
# Installs and builds first (incrementally) so that it works on a fresh clone.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

status=0
.venv/bin/ctest --test-dir build/py --output-on-failure -j "$(nproc)" || status=1
.venv/bin/python -m pytest -q tests/python || status=1
bash scripts/sanitize.sh || status=1
exit $status

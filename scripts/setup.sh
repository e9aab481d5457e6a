#!/usr/bin/env bash
# Installs everything pyqel needs on a Debian 12 machine (as root), builds the
# module into build/py and installs it into .venv. With --no-module it stops
# before the module: scripts/test.sh builds the module with the tests.
# Safe to re-run: each step skips what is already in place.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)
module=1
if [[ "${1:-}" == "--no-module" ]]; then
  module=0
elif [[ $# -gt 0 ]]; then
  echo "usage: $0 [--no-module]" >&2
  exit 2
fi

# System packages.
missing=()
while read -r pkg; do
  [[ -z "$pkg" || "$pkg" == \#* ]] && continue
  dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" || missing+=("$pkg")
done < apt-packages.txt
if ((${#missing[@]})); then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# Python 3.10 from pyenv; the machine's python3 only when that is missing.
PY=$(ls -d /root/.pyenv/versions/3.10.*/bin/python3.10 2>/dev/null | sort -V | tail -n 1 || true)
if [[ -z "$PY" ]]; then
  PY=$(command -v python3)
  echo "warning: no Python 3.10 under /root/.pyenv; building for $($PY --version)" >&2
fi
if [[ ! -x .venv/bin/python ]]; then
  "$PY" -m venv .venv
fi
VPY="$ROOT/.venv/bin/python"

# Pinned Python requirements, reinstalled only when the list changes.
stamp=.venv/.requirements.sha256
want=$(sha256sum requirements.txt | cut -d' ' -f1)
if [[ ! -f "$stamp" || "$(cat "$stamp")" != "$want" ]]; then
  "$VPY" -m pip install -q --upgrade pip
  "$VPY" -m pip install -q -r requirements.txt
  echo "$want" > "$stamp"
fi

((module)) || exit 0

# Build (incremental in build/py) and install the module.
source scripts/build_env.sh
export PATH="$ROOT/.venv/bin:$PATH"
"$VPY" -m pip install -q --no-build-isolation --no-deps .

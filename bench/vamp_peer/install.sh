#!/usr/bin/env bash
# Makes the VAMP peer's own environment (a measuring peer only, never a
# dependency of pyqel): bash bench/vamp_peer/install.sh [VENV]
# (default bench/vamp_peer/.venv). Does nothing when VENV already imports vamp.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
venv="${1:-$here/.venv}"
build="$here/../../../shared/peers/vamp/build_vamp_peer.sh"
if [ -x "$venv/bin/python" ] && "$venv/bin/python" -c "import vamp" 2>/dev/null; then
    echo "VAMP peer already in $venv"
    exit 0
fi
if [ ! -f "$build" ]; then
    echo "install.sh: $build not found: the VAMP peer is built from ../shared/peers/vamp" >&2
    exit 1
fi
# Python 3.10 as scripts/setup.sh finds it: pyenv's, else the PATH's.
python=$(ls -d /root/.pyenv/versions/3.10.*/bin/python3.10 2>/dev/null | sort -V | tail -n 1 || true)
python=${python:-python3.10}
"$python" -c "" 2>/dev/null || { echo "install.sh: no working python3.10 ($python)" >&2; exit 1; }
"$python" -m venv "$venv"
bash "$build" "$venv/bin/python"
"$venv/bin/python" -c "import vamp" && echo "VAMP peer installed in $venv; run.py --vamp-peer $venv/bin/python"

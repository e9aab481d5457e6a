#!/usr/bin/env bash
# The main job: plans the Panda of example-robot-data around a table scene,
# to a joint goal and to a pose goal, with weighted A*.
set -euo pipefail
cd "$(dirname "$0")/.."
.venv/bin/python demo/plan_panda.py
.venv/bin/python demo/plan_mbm.py

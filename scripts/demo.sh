#!/usr/bin/env bash
# The main job: plans with a real robot (the Panda of example-robot-data).
set -euo pipefail
cd "$(dirname "$0")/.."
robots=$(.venv/bin/python -m cmeel cmake)/share/example-robot-data/robots
build/py/demo/kinematics_demo "$robots/panda_description/urdf/panda.urdf"

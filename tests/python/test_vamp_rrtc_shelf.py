"""vamp_rrtc on bookshelf grasps of the shared robots: the hand ends 1
to 4 cm from the board and the object, where the coarse spheres alone refuse
the ways in. Solved within the default iteration cap, re-checked on the
meshes at a fine step. The problems and robots live in ../shared, which is
not part of the repository: without it these tests skip."""
import os
import pathlib
import sys

import numpy as np
import pytest

import pyqel
from pyqel import GoalConstraint
import dense_recheck as dr

BENCH = pathlib.Path(__file__).resolve().parents[2] / "bench" / "planning"
sys.path.insert(0, str(BENCH))

import mbm  # noqa: E402
import robots  # noqa: E402

pytest.importorskip("yaml", reason="PyYAML (bench/requirements.txt) reads the problem files")


# The shared robots, whose modules have a finer level near the grasp, each
# at the default range (2 rad), at which most full steps from the Fetch's
# tucked start or its grasp do not clear. The Fetch's small-bookshelf grasp
# is boxed in further: its goal tree grows only by the shorter steps a
# vertex that keeps failing tries.
@pytest.mark.parametrize("robot, family, index", [
    ("panda", "bookshelf_thin", 0),
    ("ur5", "bookshelf_thin", 0),
    ("fetch", "bookshelf_thin", 0),
    ("fetch", "bookshelf_small", 0),
])
def test_vamp_rrtc_solves_a_bookshelf_grasp(robot, family, index, monkeypatch):
    if not (mbm.root() / robot).is_dir() or not (robots.shared_robots() / robot).is_dir():
        pytest.skip(f"the {robot}'s problems or files are not in {mbm.root().parent}")
    monkeypatch.setenv("ROS_PACKAGE_PATH", os.environ.get("ROS_PACKAGE_PATH", ""))
    source = mbm.Source(robot)
    problem = source.problem(family, index)
    pi = pyqel.PlannerInterface(source.grid_config())
    art = source.spec.add_to(pi)
    problem.add_to(pi)
    # No time limit that a slow machine could meet: the iteration cap ends a failing search.
    pi.make_planner([art], {"planner_id": "vamp_rrtc", "validity_backend": "vamp", "time_limit": "600"})
    q = np.asarray(pi.plan(problem.start, GoalConstraint(pyqel.JOINTS, [problem.goal])).positions)
    assert len(q) >= 2, "no path"
    np.testing.assert_allclose(q[0], problem.start, atol=1e-6)
    np.testing.assert_allclose(q[-1], problem.goal, atol=1e-6)
    report = dr.check_path(source.checker, q, problem.scene(), step=0.005)
    assert report.ok, report

"""The multi-graph planner on the Fetch (torso and arm) and the UR5 with its
gripper, on scenes of the seeded families (tests/planners/mgs_scenes), the
answers re-checked on the meshes at a fine step. The two robots are read
from ../shared/robots, which is not part of the repository: without it
these tests skip."""
import os
import pathlib
import sys

import numpy as np
import pytest

import pyqel
from pyqel import GoalConstraint
import dense_recheck as dr
from test_mgs import read_problem

BENCH = pathlib.Path(__file__).resolve().parents[2] / "bench" / "planning"
sys.path.insert(0, str(BENCH))

import robots  # noqa: E402

# Far above what these problems take (tens to a few hundred): a search that
# wanders the lattice instead of rooting near the way in goes past it.
EXPANSION_BOUND = 5000


@pytest.mark.parametrize("backend", ["coal", "auto"])
@pytest.mark.parametrize("robot, name", [("fetch", "fetch_box_000"), ("ur5", "ur5_cage_002")])
def test_mgs_solves_the_shared_robots_fixtures(robot, name, backend, monkeypatch):
    if not (robots.shared_robots() / robot / f"{robot}.urdf").is_file():
        pytest.skip(f"the {robot} is read from {robots.shared_robots()}, which is absent")
    spec = robots.robot_spec(robot)
    # The robot's meshes are found through ROS_PACKAGE_PATH, which add_to
    # points at its folder: the Panda's tests that follow need it back.
    monkeypatch.setenv("ROS_PACKAGE_PATH", os.environ.get("ROS_PACKAGE_PATH", ""))
    boxes, start, goal = read_problem(name)
    pi = pyqel.PlannerInterface()
    art = spec.add_to(pi)
    scene = dr.Scene()
    for box, size, p, q in boxes:
        pi.add_box(box, size, pyqel.Pose(p, q))
        scene.add_box(box, size, (p, q))
    # The bench's lattice: a 2 cm torso step.
    # "auto" checks on the robot's spheres, coal confirming what they refuse.
    pi.make_planner([art], {"planner_id": "MGS", "time_limit": "600", "resolution_prismatic": "0.02",
                            "validity_backend": backend})
    q = np.asarray(pi.plan(start, GoalConstraint(pyqel.JOINTS, [goal])).positions)
    assert len(q) >= 2, "no path"
    np.testing.assert_allclose(q[0], start, atol=1e-6)
    np.testing.assert_allclose(q[-1], goal, atol=1e-6)
    assert pi.get_planning_stats()["num_expanded"] <= EXPANSION_BOUND
    report = dr.check_path(spec.checker(), q, scene, step=0.005)
    assert report.ok, report

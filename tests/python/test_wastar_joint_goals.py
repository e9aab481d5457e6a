"""Weighted A* toward joint goals with the joint-steps heuristic and the
shipped motion primitives, on scenes of the seeded families
(tests/planners/mgs_scenes), the answers re-checked on the meshes at a fine
step. The Fetch and the UR5 are read from ../shared/robots, which is not
part of the repository: without it their cases skip."""
import os
import pathlib
import sys

import numpy as np
import pytest

import pyqel
from pyqel import GoalConstraint, Pose
from conftest import make_panda_world
import dense_recheck as dr
from test_mgs import read_problem

BENCH = pathlib.Path(__file__).resolve().parents[2] / "bench" / "planning"
sys.path.insert(0, str(BENCH))

import robots  # noqa: E402

# These take 5 to 25 expansions. With long primitives of 7 degrees the
# Panda's cage took about 2000: the search filled the joint-space basin in
# front of the cage's bars step by step.
EXPANSION_BOUND = 500


@pytest.mark.parametrize("name", ["panda_bookshelf_001", "panda_cage_000", "ur5_cage_002",
                                  "fetch_box_000"])
def test_wastar_reaches_joint_goals_in_few_expansions(name, panda_files, monkeypatch):
    robot = name.split("_")[0]
    boxes, start, goal = read_problem(name)
    if robot == "panda":
        pi, art = make_panda_world(pyqel, panda_files)
        urdf, srdf = panda_files
        checker = dr.RobotModel(urdf, srdf, joint_names=[f"panda_joint{i}" for i in range(1, 8)])
    else:
        if not (robots.shared_robots() / robot / f"{robot}.urdf").is_file():
            pytest.skip(f"the {robot} is read from {robots.shared_robots()}, which is absent")
        # add_to points ROS_PACKAGE_PATH at the robot's folder; the Panda's
        # tests that follow need it back.
        monkeypatch.setenv("ROS_PACKAGE_PATH", os.environ.get("ROS_PACKAGE_PATH", ""))
        spec = robots.robot_spec(robot)
        pi = pyqel.PlannerInterface()
        art = spec.add_to(pi)
        checker = spec.checker()
    scene = dr.Scene()
    for box, size, p, q in boxes:
        pi.add_box(box, size, Pose(p, q))
        scene.add_box(box, size, (p, q))
    # The bench's lattice: a 2 cm torso step.
    pi.make_planner([art], {"planner_id": "wAstar", "heuristic": "joint_steps", "time_limit": "600",
                            "resolution_prismatic": "0.02"})
    q = np.asarray(pi.plan(start, GoalConstraint(pyqel.JOINTS, [goal])).positions)
    assert len(q) >= 2, "no path"
    np.testing.assert_allclose(q[0], start, atol=1e-6)
    np.testing.assert_allclose(q[-1], goal, atol=1e-6)
    assert pi.get_planning_stats()["num_expanded"] <= EXPANSION_BOUND
    report = dr.check_path(checker, q, scene, step=0.005)
    assert report.ok, report

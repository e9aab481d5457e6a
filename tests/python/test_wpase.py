"""wPA*SE through the module: the Panda swings its base past a post on 1 to 8
threads; every answer is re-checked by the independent dense checker and
costs at most the weight bound times weighted A*'s."""
import math
import pathlib

import numpy as np
import pytest

import pyqel
from pyqel import GoalConstraint, Pose
from conftest import CMEEL_PREFIX, make_panda_world
import dense_recheck as dr

MPRIMS = str(pathlib.Path(__file__).resolve().parents[2] / "config" / "manip_7dof_mprim.yaml")
START = [0.0, -0.785, 0.0, -2.356, 0.0, 1.571, 0.785]
GOAL = [1.2, -0.785, 0.0, -2.356, 0.0, 1.571, 0.785]  # the straight swing hits the post
BOXES = {
    "table": ([1.2, 1.2, 0.05], [0.3, 0.0, -0.06]),
    "post": ([0.08, 0.08, 0.55], [0.26, 0.18, 0.275]),
    "crate": ([0.12, 0.12, 0.25], [0.55, -0.35, 0.125]),
}
WEIGHT = 5.0


def context(planner_id, **extra):
    c = {"planner_id": planner_id, "mprim_path": MPRIMS, "heuristic": "bfs",
         "i_heuristic": "joint_steps", "weight": str(WEIGHT), "i_weight": str(WEIGHT),
         "time_limit": "300"}  # far beyond need: only a search gone wrong meets it
    c.update(extra)
    return c


@pytest.fixture(scope="module")
def scene(panda_files):
    pi, name = make_panda_world(pyqel, panda_files)
    for box, (size, centre) in BOXES.items():
        pi.add_box(box, size, Pose(centre))
    robot = dr.RobotModel(panda_files[0], panda_files[1],
                          package_dirs=[CMEEL_PREFIX / "share"],
                          joint_names=pi.get_move_group_joint_names(name))
    check = dr.Scene()
    for box, (size, centre) in BOXES.items():
        check.add_box(box, size, centre)
    return pi, name, robot, check


def straight_motion_collides(robot, check):
    return not dr.check_path(robot, [START, GOAL], check, step=0.005).ok


def plan(pi, name, ctx):
    pi.make_planner([name], ctx)
    traj = pi.plan(START, GoalConstraint(pyqel.JOINTS, [GOAL]))
    return traj, pi.get_planning_stats()


def test_answers_on_every_thread_count_are_free_and_within_the_bound(scene):
    pi, name, robot, check = scene
    assert straight_motion_collides(robot, check)
    _, reference = plan(pi, name, context("wAstar"))
    assert math.isfinite(reference["cost"])
    for threads in (1, 2, 4, 8):
        traj, stats = plan(pi, name, context("wPASE", num_threads=str(threads)))
        q = np.asarray(traj.positions)
        assert q.ndim == 2 and len(q) >= 2, threads
        np.testing.assert_allclose(q[0], START, atol=1e-9)
        np.testing.assert_allclose(q[-1], GOAL, atol=1e-9)
        report = dr.check_path(robot, q, check, step=0.005)
        assert report.ok, (threads, report)
        assert stats["suboptimality"] == WEIGHT
        assert stats["cost"] <= WEIGHT * reference["cost"], (threads, stats["cost"], reference["cost"])
        assert stats["bonus_stats"]["pase_threads"] == float(threads)


def test_bad_settings_are_refused_and_keep_the_planner(scene):
    pi, name, _, _ = scene
    pi.make_planner([name], context("wPASE", num_threads="2"))
    with pytest.raises(Exception, match="num_threads"):
        pi.make_planner([name], context("wPASE", num_threads="0"))
    with pytest.raises(Exception, match="Could not find heuristic factory"):
        pi.make_planner([name], context("wPASE", i_heuristic="nope"))
    traj, stats = plan(pi, name, context("wPASE", num_threads="2"))
    assert len(traj.positions) >= 2 and stats["bonus_stats"]["pase_threads"] == 2.0

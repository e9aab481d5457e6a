"""The multi-graph planner through the module, re-checked independently."""
import pathlib

import numpy as np
import pytest

import pyqel
from pyqel import GoalConstraint, Pose
from conftest import make_panda_world
import dense_recheck as dr

SCENES = pathlib.Path(__file__).resolve().parents[1] / "planners" / "mgs_scenes"


def read_problem(name):
    boxes, start, goal = [], None, None
    for line in (SCENES / f"{name}.txt").read_text().splitlines():
        parts = line.split()
        if parts[0] == "box":
            v = [float(x) for x in parts[2:]]
            boxes.append((parts[1], v[0:3], v[3:6], v[6:10]))
        elif parts[0] == "start":
            start = [float(x) for x in parts[1:]]
        elif parts[0] == "goal":
            goal = [float(x) for x in parts[1:]]
    return boxes, start, goal


def plan(panda_files, name, threads, **context):
    boxes, start, goal = read_problem(name)
    pi, art = make_panda_world(pyqel, panda_files)
    scene = dr.Scene()
    for box, size, p, q in boxes:
        pi.add_box(box, size, Pose(p, q))
        scene.add_box(box, size, (p, q))
    pi.make_planner([art], dict({"planner_id": "MGS", "time_limit": "600",
                                 "expansion_threads": str(threads)}, **context))
    traj = pi.plan(start, GoalConstraint(pyqel.JOINTS, [goal]))
    return pi, art, scene, np.asarray(traj.positions), start, goal


@pytest.fixture(scope="module")
def checker(panda_files):
    urdf, srdf = panda_files
    joints = [f"panda_joint{i}" for i in range(1, 8)]
    return dr.RobotModel(urdf, srdf, joint_names=joints)


@pytest.mark.parametrize("threads", [1, 2, 4])
@pytest.mark.parametrize("name", ["panda_bookshelf_001", "panda_cage_000"])
def test_mgs_paths_pass_the_dense_recheck(panda_files, checker, name, threads):
    pi, art, scene, q, start, goal = plan(panda_files, name, threads)
    assert len(q) >= 2, "no path"
    np.testing.assert_allclose(q[0], start, atol=1e-6)
    np.testing.assert_allclose(q[-1], goal, atol=1e-6)
    report = dr.check_path(checker, q, scene, step=0.005)
    assert report.ok, report
    stats = pi.get_planning_stats()
    for key in ("root_clearance_mean", "root_clearance_min", "roots_below_clearance",
                "root_ik_solves"):
        assert key in stats["bonus_stats"]


def test_mgs_same_inputs_same_path(panda_files):
    first = plan(panda_files, "panda_cage_000", 2)[3]
    second = plan(panda_files, "panda_cage_000", 2)[3]
    assert len(first) >= 2
    np.testing.assert_array_equal(first, second)


def test_mgs_refuses_a_goal_only_main_heuristic(panda_files):
    pi, art = make_panda_world(pyqel, panda_files)
    with pytest.raises(RuntimeError, match="bfs only measures distance to the goal"):
        pi.make_planner([art], {"planner_id": "MGS", "heuristic": "bfs"})

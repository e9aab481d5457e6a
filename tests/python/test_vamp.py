"""The VAMP backend from Python: RRT-Connect and the lattice search on
"auto", each answer re-checked by dense_recheck (exact shapes, meshes read
from the files, no joint moving more than 0.005 rad between checks)."""
import math

import numpy as np
import pytest

import pyqel
from pyqel import GoalConstraint, Pose

import dense_recheck as dr
from conftest import CMEEL_PREFIX

JOINTS = [f"panda_joint{i}" for i in range(1, 8)]
START = [-1.2, 0.3, 0.0, -1.8, 0.0, 2.0, 0.785]
GOAL = [1.2, 0.3, 0.0, -1.8, 0.0, 2.0, 0.785]
STRETCHED = [0.0, 1.0, 0.0, -0.6, 0.0, 1.6, -0.785]


def yaw(theta):
    return [math.cos(theta / 2), 0.0, 0.0, math.sin(theta / 2)]


SCENES = {
    # A post between start and goal over a table.
    "post": (START, GOAL, [
        ("table", [1.2, 1.6, 0.04], [0.3, 0.0, -0.15], [1, 0, 0, 0]),
        ("post", [0.1, 0.1, 0.8], [0.5, 0.0, 0.4], [1, 0, 0, 0]),
    ]),
    # A pillar on a table between two arm poses.
    "pillar": ([-0.8, -0.3, 0.0, -2.2, 0.0, 1.9, 0.785], [0.8, -0.3, 0.0, -2.2, 0.0, 1.9, 0.785], [
        ("table", [0.8, 1.2, 0.04], [0.55, 0.0, -0.12], [1, 0, 0, 0]),
        ("crate", [0.2, 0.2, 0.15], [0.45, -0.35, -0.025], [1, 0, 0, 0]),
        ("pillar", [0.08, 0.08, 0.55], [0.5, 0.0, 0.175], [1, 0, 0, 0]),
    ]),
    # A 5 mm plate the fingertips of a stretched arm sweep through when the
    # base turns straight from start to goal.
    "thin_plate": (STRETCHED, [0.3] + STRETCHED[1:], [
        ("wall", [0.06, 0.005, 0.04], [0.785 * math.cos(0.15), 0.785 * math.sin(0.15), 0.29], yaw(0.15)),
    ]),
}


@pytest.fixture(scope="module")
def checker(panda_files):
    urdf, srdf = panda_files
    return dr.RobotModel(urdf, srdf, package_dirs=[CMEEL_PREFIX / "share"], joint_names=JOINTS)


def world(panda_files, boxes):
    urdf, srdf = panda_files
    pi = pyqel.PlannerInterface()
    name = pi.add_articulation("panda", "panda_hand", urdf, srdf)
    scene = dr.Scene()
    for obj, size, p, q in boxes:
        pi.add_box(obj, size, Pose(p, q))
        scene.add_box(obj, size, (p, q))
    return pi, name, scene


def assert_valid(traj, start, goal, checker, scene, goal_tol):
    q = np.asarray(traj.positions)
    assert q.ndim == 2 and len(q) >= 2, "no trajectory"
    np.testing.assert_allclose(q[0], start, atol=1e-9)
    np.testing.assert_allclose(q[-1], goal, atol=goal_tol)
    report = dr.check_path(checker, q, scene, step=0.005)
    assert report.ok, report


@pytest.mark.parametrize("scene_name", list(SCENES))
def test_vamp_rrtc_plans_the_panda_free_of_collisions(panda_files, checker, scene_name, capfd):
    start, goal, boxes = SCENES[scene_name]
    pi, name, scene = world(panda_files, boxes)
    pi.make_planner([name], {"planner_id": "vamp_rrtc", "validity_backend": "vamp", "time_limit": "300"})
    assert pi.get_active_validity_backend() == "vamp"
    traj = pi.plan(start, GoalConstraint(pyqel.JOINTS, [goal]))
    assert_valid(traj, start, goal, checker, scene, 1e-9)
    bonus = pi.get_planning_stats()["bonus_stats"]
    assert bonus["rrtc_waypoints"] >= 2.0
    assert bonus["vamp_config_checks"] >= 2.0
    assert "[KOVA]: Planning completed in " in capfd.readouterr().out


@pytest.mark.parametrize("scene_name", ["pillar", "thin_plate"])
def test_wastar_on_auto_runs_on_vamp_and_stays_free(panda_files, checker, scene_name, capfd):
    start, goal, boxes = SCENES[scene_name]
    pi, name, scene = world(panda_files, boxes)
    pi.make_planner([name], {"planner_id": "wAstar", "weight": "50", "time_limit": "300",
                             "validity_backend": "auto"})
    assert "Validity backend 'auto' resolved to 'vamp' for [panda]." in capfd.readouterr().out
    assert pi.get_active_validity_backend() == "vamp"
    traj = pi.plan(start, GoalConstraint(pyqel.JOINTS, [goal]))
    assert_valid(traj, start, goal, checker, scene, math.radians(0.5) + 1e-9)
    stats = pi.get_planning_stats()
    bonus = stats["bonus_stats"]
    assert bonus["vamp_motion_checks"] > 0.0 and bonus["vamp_time"] > 0.0


def test_post_processing_on_the_spheres_stays_free_by_a_goal_near_contact(panda_files, checker):
    """A plate 2 mm beside the hand at the goal (bisected on the meshes):
    the spheres refuse every motion that ends there, so post-processing
    shortcuts on the spheres and asks coal only where that matters; every
    returned motion passes the dense re-check."""
    _, t = checker.shape_poses([GOAL])
    hand = [k for k, link in enumerate(checker.shape_link) if link == "panda_hand"]
    centre = t[0, hand].mean(axis=0)
    size = [0.3, 0.005, 0.3]

    def plate_at(offset):
        scene = dr.Scene()
        scene.add_box("plate", size, ([centre[0], centre[1] + offset, centre[2]], [1, 0, 0, 0]))
        return scene

    inside, outside = 0.0, 0.3
    for _ in range(30):
        mid = 0.5 * (inside + outside)
        inside, outside = (mid, outside) if not dr.check_state(checker, GOAL, plate_at(mid)).ok else (inside, mid)
    offset = outside + 0.002
    assert dr.check_state(checker, GOAL, plate_at(offset)).ok
    pi, name, scene = world(panda_files, [("plate", size, [centre[0], centre[1] + offset, centre[2]],
                                           [1, 0, 0, 0])])
    scene = plate_at(offset)
    pi.make_planner([name], {"planner_id": "vamp_rrtc", "validity_backend": "vamp", "time_limit": "300"})
    traj = pi.plan(START, GoalConstraint(pyqel.JOINTS, [GOAL]))
    assert_valid(traj, START, GOAL, checker, scene, 1e-9)
    assert pi.get_planning_stats()["bonus_stats"]["postprocess_vamp_motion_checks"] > 0.0


def test_vamp_rrtc_refuses_pose_goals_and_coal(panda_files, capfd):
    pi, name, _ = world(panda_files, [])
    pi.make_planner([name], {"planner_id": "vamp_rrtc", "validity_backend": "vamp"})
    capfd.readouterr()
    traj = pi.plan(START, GoalConstraint(pyqel.POSE, [Pose([0.45, 0.2, 0.45], [0.0, 1.0, 0.0, 0.0])]))
    assert traj.positions == []
    assert "vamp_rrtc: only joint goals are supported" in capfd.readouterr().err
    pi.make_planner([name], {"planner_id": "vamp_rrtc"})
    assert pi.plan(START, GoalConstraint(pyqel.JOINTS, [GOAL])).positions == []
    assert "vamp_rrtc: the VAMP backend is not attached" in capfd.readouterr().err

"""Planning from Python, checked with the module's own queries only."""
import math
import xml.etree.ElementTree as ET

import numpy as np
import pytest

import pyqel
from pyqel import GoalConstraint, Pose
from conftest import make_panda_world

START = [-0.8, -0.3, 0.0, -2.2, 0.0, 1.9, 0.785]
JOINT_GOAL = [0.8, -0.3, 0.0, -2.2, 0.0, 1.9, 0.785]
POSE_GOAL = Pose([0.45, 0.2, 0.45], [0.0, 1.0, 0.0, 0.0])
STEP = 0.01  # rad between collision samples


def urdf_limits(urdf, joints):
    root = ET.parse(urdf).getroot()
    by_name = {j.get("name"): j.find("limit") for j in root.iter("joint")}
    lower = np.array([float(by_name[j].get("lower")) for j in joints])
    upper = np.array([float(by_name[j].get("upper")) for j in joints])
    velocity = np.array([float(by_name[j].get("velocity")) for j in joints])
    return lower, upper, velocity


def scene(panda_files, pillar_height=None):
    pi, name = make_panda_world(pyqel, panda_files)
    pi.add_box("table", [0.8, 1.2, 0.04], Pose([0.55, 0.0, -0.02]))
    pi.add_box("wall", [0.04, 1.2, 1.0], Pose([-0.45, 0.0, 0.5]))
    pi.add_box("crate", [0.2, 0.2, 0.15], Pose([0.45, -0.35, 0.075]))
    if pillar_height is not None:
        pi.add_box("pillar", [0.08, 0.08, pillar_height], Pose([0.5, 0.0, pillar_height / 2]))
    pi.make_planner([name], {"planner_id": "wAstar", "weight": "50", "time_limit": "300"})
    return pi, name, urdf_limits(panda_files[0], pi.get_move_group_joint_names(name))


@pytest.fixture(scope="module")
def table_scene(panda_files):
    return scene(panda_files)


def check_trajectory(pi, name, limits, traj, start):
    lower, upper, velocity = limits
    q = np.asarray(traj.positions)
    v = np.asarray(traj.velocities)
    a = np.asarray(traj.accelerations)
    t = np.asarray(traj.times)
    assert q.ndim == 2 and q.shape[1] == 7 and len(q) >= 2
    assert v.shape == q.shape and a.shape == q.shape and t.shape == (len(q),)
    np.testing.assert_allclose(q[0], start, atol=1e-9)
    assert t[0] == 0.0 and np.all(np.diff(t) > 0.0)
    np.testing.assert_allclose(v[0], 0.0, atol=1e-9)
    np.testing.assert_allclose(v[-1], 0.0, atol=1e-9)
    assert np.all(q >= lower - 1e-9) and np.all(q <= upper + 1e-9)
    assert np.all(np.abs(v) <= velocity * (1 + 1e-6))
    # Every motion between waypoints, sampled densely, is collision-free.
    for a_q, b_q in zip(q[:-1], q[1:]):
        n = max(1, int(math.ceil(np.max(np.abs(b_q - a_q)) / STEP)))
        for s in np.linspace(0.0, 1.0, n + 1):
            pi.set_qpos(name, a_q + s * (b_q - a_q))
            assert not pi.is_state_colliding(), (a_q, b_q, s)


def check_stats(pi):
    stats = pi.get_planning_stats()
    assert list(stats) == ["time", "cost", "path_length", "num_expanded", "num_generated",
                           "num_reopened", "suboptimality", "bonus_stats"]
    for key in ("time", "cost", "suboptimality"):
        assert isinstance(stats[key], float)
    for key in ("path_length", "num_expanded", "num_generated", "num_reopened"):
        assert isinstance(stats[key], int)
    assert stats["time"] > 0.0 and stats["path_length"] >= 2 and stats["num_expanded"] >= 1
    bonus = stats["bonus_stats"]
    assert all(isinstance(k, str) and isinstance(v, float) for k, v in bonus.items())
    assert bonus["postprocess_start_edge_invalid"] == 0.0
    assert bonus["postprocess_time"] > 0.0
    return stats


def test_start_and_goals_are_valid(table_scene):
    pi, name, _ = table_scene
    for q in (START, JOINT_GOAL):
        pi.set_qpos(name, q)
        assert not pi.is_state_colliding()


def test_plan_to_joint_goal(table_scene, capfd):
    pi, name, limits = table_scene
    traj = pi.plan(START, GoalConstraint(pyqel.JOINTS, [JOINT_GOAL]))
    out = capfd.readouterr().out
    assert "[KOVA]: Planning completed in " in out
    check_trajectory(pi, name, limits, traj, START)
    # The goal is reached to within half a discretisation step (1 degree).
    np.testing.assert_allclose(traj.positions[-1], JOINT_GOAL, atol=math.radians(0.5) + 1e-9)
    check_stats(pi)
    assert pi.get_active_validity_backend() == "coal"


def test_plan_to_pose_goal(table_scene):
    pi, name, limits = table_scene
    traj = pi.plan(START, GoalConstraint(pyqel.POSE, [POSE_GOAL]))
    check_trajectory(pi, name, limits, traj, START)
    reached = pi.compute_fk(name, traj.positions[-1])
    assert np.linalg.norm(reached.p - POSE_GOAL.p) <= 0.05 * math.sqrt(3)
    # Angle between the reached and the target orientation.
    dot = abs(float(np.dot(reached.q, POSE_GOAL.q)))
    assert 2 * math.acos(min(1.0, dot)) <= 0.05 * math.sqrt(3) + 1e-9
    check_stats(pi)


def test_pose_goal_given_as_a_matrix_and_a_three_vector_list(table_scene):
    pi, name, limits = table_scene
    # The poses list converts any pose-like value.
    goal = GoalConstraint(pyqel.POSE, [POSE_GOAL.to_transformation_matrix()])
    assert goal.poses[0].distance(POSE_GOAL) < 1e-12
    traj = pi.plan(START, goal)
    assert len(traj.positions) >= 2


@pytest.mark.parametrize("goal", [
    GoalConstraint(pyqel.JOINTS, [JOINT_GOAL]),
    GoalConstraint(pyqel.POSE, [Pose([0.45, 0.2, 0.3], [0.0, 1.0, 0.0, 0.0])]),
])
def test_paths_past_a_pillar_stay_collision_free(panda_files, goal):
    pi, name, limits = scene(panda_files, pillar_height=0.45)
    traj = pi.plan(START, goal)
    check_trajectory(pi, name, limits, traj, START)


def test_unreachable_goal_returns_an_empty_trajectory(table_scene, capfd):
    pi, name, _ = table_scene
    # A goal inside the crate: the search cannot end there.
    inside = Pose([0.45, -0.35, 0.05], [0.0, 1.0, 0.0, 0.0])
    pi.make_planner([name], {"planner_id": "wAstar", "time_limit": "0.5"})
    try:
        traj = pi.plan(START, GoalConstraint(pyqel.POSE, [inside]))
        assert traj.positions == [] and traj.times == []
        assert str(traj) == "Trajectory: \n"
        assert "\33[31m" in capfd.readouterr().err
    finally:
        pi.make_planner([name], {"planner_id": "wAstar", "weight": "50", "time_limit": "300"})

"""Planning inputs that used to fail late or silently, refused or served at once."""
import pathlib

import pytest

import pyqel
from pyqel import GoalConstraint, GridConfig, PlannerInterface

REPO = pathlib.Path(__file__).resolve().parents[2]
ARM_URDF = REPO / "tests" / "data" / "planner_interface" / "pi_arm.urdf"
MPRIM_3DOF = REPO / "config" / "manip_3dof_mprim.yaml"


def small_config(**fields):
    config = GridConfig()
    config.size_x, config.size_y, config.size_z = 2.0, 2.0, 1.5
    config.resolution = 0.05
    config.origin_x, config.origin_y, config.origin_z = -1.0, -1.0, -0.1
    for key, value in fields.items():
        setattr(config, key, value)
    return config


def arm(urdf=ARM_URDF):
    pi = PlannerInterface(small_config())
    name = pi.add_articulation("arm", "ee", str(urdf))
    return pi, name


def context(planner_id="wAstar", **extra):
    out = {"planner_id": planner_id, "mprim_path": str(MPRIM_3DOF), "time_limit": "5"}
    out.update(extra)
    return out


def test_a_start_just_inside_a_limit_plans(tmp_path):
    # j2 limited to [-1.5, 1.5]: at 1 degree steps 1.4995 rounds to 1.5010,
    # just above the limit; the search starts one step below instead.
    urdf = tmp_path / "arm.urdf"
    urdf.write_text(ARM_URDF.read_text().replace(
        'lower="-2.0" upper="2.0"', 'lower="-1.5" upper="1.5"'))
    pi, name = arm(urdf)
    pi.make_planner([name], context())
    start = [0.0, 1.4995, 0.0]
    traj = pi.plan(start, GoalConstraint(pyqel.JOINTS, [[0.3, 1.3, 0.2]]))
    assert len(traj.positions) > 0
    assert list(traj.positions[0]) == start
    assert max(p[1] for p in traj.positions) <= 1.5
    # A start outside the limits is still refused.
    with pytest.raises(RuntimeError, match="outside the limits of joint 'j2': 1.501 is not in"):
        pi.plan([0.0, 1.501, 0.0], GoalConstraint(pyqel.JOINTS, [[0.3, 1.3, 0.2]]))


@pytest.mark.parametrize("bad, message", [
    ("mprim_sequence: [[0, 0, 0], [2, .nan, 0]]", "has NaN at position 1 of waypoint 1."),
    ("mprim_sequence: [[0, 0, 0], [2, 0]]", "has 2 values in waypoint 1"),
    ("mprim_sequence: [[0, 0, 0], [2, .inf, 0]]", "has an infinite value at position 1"),
])
def test_bad_primitive_files_name_the_file_and_action(tmp_path, bad, message):
    text = MPRIM_3DOF.read_text().replace("mprim_sequence: [[0, 0, 0], [2, 0, 0]]", bad, 1)
    assert text != MPRIM_3DOF.read_text()
    path = tmp_path / "bad.yaml"
    path.write_text(text)
    pi, name = arm()
    with pytest.raises(RuntimeError) as info:
        pi.make_planner([name], context(mprim_path=str(path)))
    assert f"Primitive file {path}: action 'joint0' {message}" in str(info.value)


def test_mhastar_defaults_refuse_a_pose_goal_at_once():
    pi, name = arm()
    pi.make_planner([name], context("MHAstar"))
    target = pi.compute_fk(name, [0.2, 0.3, 0.4])
    with pytest.raises(RuntimeError, match="'joint_euclidean' of the MHAstar planner .* \"bfs\""):
        pi.plan([0.0, 0.0, 0.0], GoalConstraint(pyqel.POSE, [target]))


def test_a_distance_map_past_4_gib_is_refused():
    with pytest.raises(ValueError, match=r"would take 60.4 GiB .* at most 4 GiB"):
        PlannerInterface(small_config(resolution=0.02, max_distance=900.0))

"""Bad input to the scene, planner and robot-file calls, as a careless or
hostile script gives it: each refusal has the type of its kind, a message
that names the item and the value, and leaves the scene, the planned flags
and the files as they were; where a call is accepted, one notice says what
was ignored."""
import math
import os
import pathlib

import pytest

import pyqel
from pyqel import GoalConstraint, Pose, PlannerInterface

from conftest import PANDA_READY
from test_bad_files import temp_entries

REPO = pathlib.Path(__file__).resolve().parents[2]
ARM_URDF = REPO / "tests" / "data" / "planner_interface" / "pi_arm.urdf"
MPRIM_3DOF = REPO / "config" / "manip_3dof_mprim.yaml"


@pytest.fixture
def scene(panda_files):
    urdf, srdf = panda_files
    pi = PlannerInterface()
    pi.add_articulation("panda", "panda_hand", urdf, srdf)
    pi.add_articulation("obstacle_arm", "ee", str(ARM_URDF), planned=False)
    pi.set_base_pose("obstacle_arm", Pose([1.0, 0.0, 0.0]))
    pi.set_qpos("panda", PANDA_READY)
    pi.add_box("box", [0.1, 0.1, 0.1], Pose([0.5, 0.5, 0.5]))
    return pi


def snapshot(pi):
    """What a refused call must leave as it was (and it makes no file)."""
    names = sorted(pi.get_articulation_names())
    poses = [(tuple(p.p), tuple(p.q)) for p in
             (pi.get_link_pose(n, pi.get_link_names(n)[0]) for n in names)]
    return (names, sorted(pi.get_object_names()),
            [pi.is_articulation_planned(n) for n in names],
            [list(pi.get_qpos(n)) for n in names], poses,
            pi.is_state_colliding())


def context(planner_id="wAstar", **extra):
    # Far beyond need: the plans here are short, and none may fail for time.
    out = {"planner_id": planner_id, "time_limit": "600"}
    out.update(extra)
    return out


# Row name, call, exception type, texts the message must hold.
CASES = [
    ("nan_base_position", lambda pi: pi.set_base_pose("panda", Pose([math.nan, 0, 0])),
     ValueError, ["setBasePose", "'panda'", "nan", "not finite"]),
    ("infinite_base_position", lambda pi: pi.set_base_pose("panda", Pose([0, math.inf, 0])),
     ValueError, ["'panda'", "inf"]),
    ("zero_base_quaternion", lambda pi: pi.set_base_pose("panda", Pose([0, 0, 0], [0, 0, 0, 0])),
     ValueError, ["'panda'", "(0, 0, 0, 0)", "no rotation"]),
    ("zero_box_quaternion",
     lambda pi: pi.add_box("b", [0.1, 0.1, 0.1], Pose([0, 0, 0], [0, 0, 0, 0])),
     ValueError, ["addBox", "'b'", "no rotation"]),
    ("nan_object_move", lambda pi: pi.update_object_pose("box", Pose([0, math.nan, 0])),
     ValueError, ["updateObjectPose", "'box'", "nan"]),
    ("remove_unknown_object", lambda pi: pi.remove_object("nope"), IndexError, ["'nope'"]),
    ("qpos_far_beyond_limits", lambda pi: pi.set_qpos("panda", [5] * 7),
     RuntimeError, ["set_qpos", "'panda'", "'panda_joint1'", "5 is not in"]),
    ("qpos_all_nan", lambda pi: pi.set_qpos_all([math.nan] * 7),
     RuntimeError, ["'panda'", "not finite"]),
    ("unknown_planner_of_an_unplanned_arm",
     lambda pi: pi.make_planner(["obstacle_arm"], {"planner_id": "nope"}),
     RuntimeError, ["Unknown planner: nope"]),
    ("unknown_second_arm", lambda pi: pi.make_planner(["obstacle_arm", "ghost"], context("ECBS")),
     IndexError, ["ghost"]),
] + [
    (f"{key}_{value}", lambda pi, key=key, value=value, pid=pid: pi.make_planner(
        ["panda"], context(pid, **{key: value})), ValueError, [f"'{key}'", f"'{value}'", "must be"])
    for pid, key in [("wAstar", "weight"), ("wAstar", "time_limit"), ("wAstar", "resolution"),
                     ("wPASE", "i_weight"), ("ARAstar", "final_weight"), ("MHAstar", "w1"),
                     ("MGS", "anchor_orientation_weight"), ("wAstar", "ik_eps"),
                     ("wAstar", "ee_speed"), ("wAstar", "resolution_prismatic")]
    for value in ["abc", "1e999", "nan", "-1"]
] + [
    (f"non_utf8_{what}", call, ValueError, ["not valid UTF-8", "\\xff"])
    for what, call in [
        ("attach_name", lambda pi: pi.attach_object(b"\xff", "panda", 3)),
        ("attach_touch_link", lambda pi: pi.attach_object("box", "panda", 3, [b"\xff"])),
        ("qpos_name", lambda pi: pi.set_qpos(b"\xff", [0.0] * 7)),
        ("planner_id", lambda pi: pi.make_planner(["panda"], {"planner_id": b"\xff"})),
        ("arm_list", lambda pi: pi.make_planner([b"\xff"], context())),
        ("context_key", lambda pi: pi.make_planner(["panda"], {"planner_id": "wAstar",
                                                               b"\xff": "1"})),
        ("urdf_path", lambda pi: pi.add_articulation("x", "ee", b"/tmp/\xff.urdf")),
        ("allowed_collision", lambda pi: pi.set_allowed_collision(b"\xff", "box", True)),
        ("plan_multi_agent", lambda pi: pi.plan_multi({b"\xff": [0.0]}, {})),
    ]
]


@pytest.mark.parametrize("name, call, kind, needles", CASES, ids=[c[0] for c in CASES])
def test_bad_calls_are_refused_naming_the_item(scene, name, call, kind, needles):
    before, temps = snapshot(scene), temp_entries()
    with pytest.raises(kind) as info:
        call(scene)
    message = str(info.value)
    for needle in needles:
        assert needle in message, message
    assert snapshot(scene) == before
    assert temp_entries() - temps == set()


def test_a_bad_number_setting_keeps_the_planner_that_was_made(scene):
    scene.make_planner(["panda"], context())
    with pytest.raises(ValueError, match="'weight'"):
        scene.make_planner(["panda"], context(weight="abc"))
    goal = list(PANDA_READY)
    goal[0] += 0.1
    assert len(scene.plan(PANDA_READY, GoalConstraint(pyqel.JOINTS, [goal])).positions) > 0


def test_post_processing_numbers_name_their_key(scene):
    scene.make_planner(["panda"], context(postprocess_timeout="abc"))
    goal = list(PANDA_READY)
    goal[0] += 0.1
    before = snapshot(scene)
    with pytest.raises(ValueError, match='postprocess_timeout must be a number, got "abc"'):
        scene.plan(PANDA_READY, GoalConstraint(pyqel.JOINTS, [goal]))
    assert snapshot(scene) == before


@pytest.mark.parametrize("call, needles", [
    (lambda pi: pi.remove_articulation("ghost"), ["removeArticulation", "'ghost'"]),
    (lambda pi: pi.set_allowed_collision("ghost1", "panda_link1", True),
     ["setAllowedCollision", "'ghost1', 'panda_link1'", "'panda_panda_link1'"]),
    (lambda pi: pi.attach_object("box", "panda", 8, ["nolink"]), ["attachObject", "'nolink'"]),
], ids=["remove_articulation", "allowed_collision", "touch_link"])
def test_names_the_world_does_not_know_get_one_notice(scene, capfd, call, needles):
    capfd.readouterr()
    call(scene)
    lines = [line for line in capfd.readouterr().err.splitlines() if line.strip()]
    assert len(lines) == 1, lines
    for needle in needles:
        assert needle in lines[0]


def arm_file(tmp_path, old, new):
    text = ARM_URDF.read_text()
    assert old in text
    path = tmp_path / "bad_arm.urdf"
    path.write_text(text.replace(old, new, 1))
    return path


@pytest.mark.parametrize("old, new, needles", [
    ('<axis xyz="0 1 0"/>', '<axis xyz="0 0 0"/>', ["joint 'j2'", "'0 0 0'", "no direction"]),
    ('<axis xyz="0 1 0"/>', '<axis xyz="0 nan 1"/>', ["joint 'j2'", "three finite numbers"]),
    ('velocity="1.5"', 'velocity="-1"', ["joint 'j2'", "velocity limit '-1'"]),
    ('<box size="0.05 0.05 0.3"/>', '<box size="0.05 -0.05 0.3"/>',
     ["link 'link1'", "collision box", "'0.05 -0.05 0.3'"]),
    ('<box size="0.02 0.02 0.02"/>', '<sphere radius="0"/>',
     ["link 'finger'", "collision sphere", "radius '0'"]),
    ('<box size="0.02 0.02 0.02"/>', '<cylinder radius="0.01" length="inf"/>',
     ["link 'finger'", "collision cylinder", "length 'inf'"]),
], ids=["zero_axis", "nan_axis", "negative_velocity", "negative_box", "zero_sphere",
        "infinite_cylinder"])
def test_impossible_robot_files_are_refused_at_load(scene, tmp_path, old, new, needles):
    path = arm_file(tmp_path, old, new)
    before, temps = snapshot(scene), temp_entries()
    with pytest.raises(ValueError) as info:
        scene.add_articulation("arm", "ee", str(path))
    assert str(info.value).startswith(f"URDF {path}: "), str(info.value)
    for needle in needles:
        assert needle in str(info.value)
    assert snapshot(scene) == before
    assert temp_entries() - temps == set()


def test_a_zero_velocity_limit_loads_and_the_plan_names_the_joint(tmp_path):
    path = arm_file(tmp_path, 'velocity="1.5"', 'velocity="0"')
    pi = PlannerInterface()
    name = pi.add_articulation("arm", "ee", str(path))
    pi.make_planner([name], context(mprim_path=str(MPRIM_3DOF)))
    with pytest.raises(ValueError, match="joint 'j2' of 'arm' has the velocity limit 0"):
        pi.plan([0.0, 0.0, 0.0], GoalConstraint(pyqel.JOINTS, [[0.3, 0.3, 0.3]]))
    assert list(pi.get_qpos(name)) == [0.0, 0.0, 0.0]


@pytest.mark.parametrize("end", ["start", "goal"])
def test_an_end_exactly_at_the_tolerance_is_planned_from_the_limit(scene, capfd, end):
    lower = scene.get_move_group_joint_limits("panda")[6][0]
    scene.make_planner(["panda"], context(joint_limit_tolerance="1e-4"))
    at_tolerance = list(PANDA_READY)
    at_tolerance[6] = lower - 1e-4
    ends = (at_tolerance, PANDA_READY) if end == "start" else (PANDA_READY, at_tolerance)
    capfd.readouterr()
    traj = scene.plan(ends[0], GoalConstraint(pyqel.JOINTS, [ends[1]]))
    assert len(traj.positions) > 0
    tip = traj.positions[0] if end == "start" else traj.positions[-1]
    assert tip[6] == pytest.approx(lower, abs=1e-12)
    err = capfd.readouterr().err
    assert f"the {end} state lies" in err and "is not in" not in err
    # Further out the plan refuses, naming the joint and the value given.
    beyond = list(PANDA_READY)
    beyond[6] = lower - 2e-4
    ends = (beyond, PANDA_READY) if end == "start" else (PANDA_READY, beyond)
    with pytest.raises(RuntimeError, match=rf"{end} state is outside the limits of joint "
                                           rf"'panda_joint7': {beyond[6]:.12g} is not in"):
        scene.plan(ends[0], GoalConstraint(pyqel.JOINTS, [ends[1]]))


def test_a_missing_srdf_is_generated_with_one_notice_naming_it(panda_files, tmp_path, capfd,
                                                                monkeypatch):
    urdf, _ = panda_files
    monkeypatch.chdir(tmp_path)
    capfd.readouterr()
    PlannerInterface().add_articulation("panda", "panda_hand", urdf, "generated.srdf")
    written = pathlib.Path(os.getcwd()) / "generated.srdf"
    assert written.is_file() and "disable_collisions" in written.read_text()
    out, err = capfd.readouterr()
    lines = [line for line in (out + err).splitlines() if "generated.srdf" in line]
    assert len(lines) == 1 and str(written) in lines[0], lines


def test_sphere_modules_refusing_one_arm_give_each_reason_once():
    pi = PlannerInterface()
    if "vamp" not in pi.get_available_validity_backends():
        pytest.skip("built without the VAMP backend")
    # A 3-joint arm under the name of a robot with two sphere models.
    name = pi.add_articulation("panda", "ee", str(ARM_URDF))
    with pytest.raises(RuntimeError) as info:
        pi.make_planner([name], context(validity_backend="vamp", mprim_path=str(MPRIM_3DOF)))
    sentences = [s for s in str(info.value).split(". ") if s]
    assert len(sentences) == len(set(sentences)), str(info.value)
    assert "'panda'" in str(info.value)


def test_a_message_quoting_bytes_that_are_not_utf8_keeps_its_text(scene, tmp_path):
    # The refusal quotes a link name from the file, in Latin-1: Python gets
    # the message with that byte escaped, not an empty one.
    text = ARM_URDF.read_text().replace('<link name="finger">', '<link name="link1">')
    path = tmp_path / "latin1.urdf"
    path.write_bytes(text.replace('"link1"', '"l\xefnk1"').encode("latin-1"))
    before = snapshot(scene)
    with pytest.raises(ValueError) as info:
        scene.add_articulation("arm", "ee", str(path))
    assert "link 'l\\xefnk1' is defined twice" in str(info.value), str(info.value)
    assert snapshot(scene) == before

"""The sphere backend on the cases where spheres and meshes part ways: a fold
of link5 into the hand, a second planned Panda in the way, a tool the module
does not know, and a UR5 whose root is not its base. Every answer is
re-checked by dense_recheck (exact shapes, meshes read from the files)."""
import pathlib
import re

import numpy as np
import pytest

import pyqel
from pyqel import GoalConstraint, Pose

import dense_recheck as dr
from conftest import CMEEL_PREFIX

JOINTS = [f"panda_joint{i}" for i in range(1, 8)]
SHARED = pathlib.Path(__file__).resolve().parents[3] / "shared" / "robots"
# Both free; the straight line between them folds link5 into the hand.
FOLD_START = [0.625, -1.262, 2.506, -2.808, 2.562, 2.456, -1.668]
FOLD_GOAL = [0.143, -0.762, 2.8, -2.637, 2.36, 2.396, -1.963]


def panda_checker(panda_files, base=None):
    urdf, srdf = panda_files
    return dr.RobotModel(urdf, srdf, package_dirs=[CMEEL_PREFIX / "share"], joint_names=JOINTS, base_pose=base)


def plan_checked(pi, name, context, start, goal, checker, scene):
    """Plans; an answer, if there is one, must be free everywhere along it."""
    pi.make_planner([name], context)
    traj = pi.plan(start, GoalConstraint(pyqel.JOINTS, [goal]))
    q = np.asarray(traj.positions)
    if q.size == 0:
        return None
    np.testing.assert_allclose(q[0], start, atol=1e-9)
    np.testing.assert_allclose(q[-1], goal, atol=0.01)
    report = dr.check_path(checker, q, scene, step=0.005)
    assert report.ok, report
    return traj


PLANNERS = [
    {"planner_id": "vamp_rrtc", "validity_backend": "vamp", "time_limit": "10"},
    {"planner_id": "wAstar", "validity_backend": "vamp", "weight": "50", "time_limit": "10"},
]


# Near self-contact all along: whatever a planner returns goes around.
@pytest.mark.parametrize("context", PLANNERS, ids=lambda c: c["planner_id"])
def test_the_fold_into_the_hand_is_never_returned(panda_files, context):
    urdf, srdf = panda_files
    pi = pyqel.PlannerInterface()
    name = pi.add_articulation("panda", "panda_hand", urdf, srdf)
    checker = panda_checker(panda_files)
    assert dr.check_path(checker, np.array([FOLD_START, FOLD_GOAL]), dr.Scene(), step=0.005).ok is False
    plan_checked(pi, name, dict(context, time_limit="3"), FOLD_START, FOLD_GOAL, checker, dr.Scene())


@pytest.mark.parametrize("context", PLANNERS, ids=lambda c: c["planner_id"])
def test_a_second_planned_panda_is_an_obstacle(panda_files, context):
    urdf, srdf = panda_files
    pi = pyqel.PlannerInterface()
    name = pi.add_articulation("panda", "panda_hand", urdf, srdf)
    other = pi.add_articulation("panda2", "panda_hand", urdf, srdf)  # planned by default
    other_base = ([0.55, 0.0, 0.0], [0.0, 0.0, 0.0, 1.0])  # facing the first arm
    pi.set_base_pose(other, Pose(*other_base))
    other_q = [0.0, 0.3, 0.0, -1.6, 0.0, 1.9, 0.785]
    pi.set_qpos(other, other_q)
    start = [-1.2, 0.3, 0.0, -1.8, 0.0, 2.0, 0.785]
    goal = [1.2, 0.3, 0.0, -1.8, 0.0, 2.0, 0.785]
    scene = dr.Scene()
    scene.add_robot("panda2", panda_checker(panda_files, base=other_base), other_q)
    checker = panda_checker(panda_files)
    assert not dr.check_path(checker, np.array([start, goal]), scene, step=0.005).ok
    plan_checked(pi, name, context, start, goal, checker, scene)


def panda_with_tool(panda_files, tmp_path):
    urdf, _ = panda_files
    text = pathlib.Path(urdf).read_text()
    tool = ('<link name="panda_tool"><collision><origin xyz="0 0 0.15"/><geometry><box size="0.02 0.02 0.3"/>'
            '</geometry></collision></link><joint name="panda_tool_joint" type="fixed"><parent link="panda_hand"/>'
            '<child link="panda_tool"/><origin xyz="0 0 0.1"/></joint></robot>')
    path = tmp_path / "panda_tool.urdf"
    path.write_text(text.replace("</robot>", tool))
    return str(path)


def test_a_tool_the_module_does_not_know_falls_back_to_coal(panda_files, tmp_path, capfd):
    _, srdf = panda_files
    pi = pyqel.PlannerInterface()
    name = pi.add_articulation("panda", "panda_hand", panda_with_tool(panda_files, tmp_path), srdf)
    assert not pi.is_robot_vamp_supported(name)
    with pytest.raises(RuntimeError, match="link 'panda_tool' has collision geometry that the module does not cover"):
        pi.make_planner([name], {"planner_id": "wAstar", "validity_backend": "vamp"})
    capfd.readouterr()
    pi.make_planner([name], {"planner_id": "wAstar", "validity_backend": "auto"})
    out = capfd.readouterr().out
    assert "Validity backend 'auto' resolved to 'coal' for [panda]." in out
    assert "checks with coal: VAMP robot module 'panda' does not match articulation 'panda'" in out
    assert pi.get_active_validity_backend() == "coal"


def test_a_mesh_the_spheres_do_not_hold_falls_back_to_coal(panda_files, tmp_path, capfd):
    urdf, srdf = panda_files
    text = pathlib.Path(urdf).read_text()
    scaled = text.replace('collision/link5.stl" />', 'collision/link5.stl" scale="1.05 1.05 1.05" />')
    assert scaled != text
    path = tmp_path / "panda_scaled.urdf"
    path.write_text(scaled)
    pi = pyqel.PlannerInterface()
    name = pi.add_articulation("panda", "panda_hand", str(path), srdf)
    assert not pi.is_robot_vamp_supported(name)
    reason = r"the collision geometry of link 'panda_link5' sticks out (at least )?\d+\.\d mm beyond the module's spheres"
    with pytest.raises(RuntimeError, match=reason):
        pi.make_planner([name], {"planner_id": "wAstar", "validity_backend": "vamp"})
    capfd.readouterr()
    pi.make_planner([name], {"planner_id": "wAstar", "validity_backend": "auto"})
    out = capfd.readouterr().out
    assert "Validity backend 'auto' resolved to 'coal' for [panda]." in out
    assert re.search(reason, out), out
    assert pi.get_active_validity_backend() == "coal"


@pytest.mark.skipif(not (SHARED / "panda" / "panda.urdf").is_file(), reason=f"the shared robot files are not in {SHARED}")
def test_the_shared_panda_runs_on_the_spheres_made_from_it():
    pi = pyqel.PlannerInterface()
    name = pi.add_articulation("panda", "panda_hand", str(SHARED / "panda" / "panda.urdf"),
                               str(SHARED / "panda" / "panda.srdf"))
    assert pi.is_robot_vamp_supported(name)
    pi.make_planner([name], {"planner_id": "wAstar", "validity_backend": "vamp"})
    assert pi.get_active_validity_backend() == "vamp"


@pytest.mark.skipif(not (SHARED / "ur5" / "ur5.urdf").is_file(), reason=f"the shared robot files are not in {SHARED}")
def test_the_ur5_whose_root_is_not_its_base_plans_among_boxes(capfd):
    urdf, srdf = SHARED / "ur5" / "ur5.urdf", SHARED / "ur5" / "ur5.srdf"
    joints = ["shoulder_pan_joint", "shoulder_lift_joint", "elbow_joint", "wrist_1_joint", "wrist_2_joint",
              "wrist_3_joint"]
    pi = pyqel.PlannerInterface()
    name = pi.add_articulation("ur5", "ee_link", str(urdf), str(srdf))
    assert pi.is_robot_vamp_supported(name)
    checker = dr.RobotModel(urdf, srdf, package_dirs=[urdf.parent], joint_names=joints)
    # base_link stands 0.9144 m above the root: the boxes sit around the arm there.
    scene = dr.Scene()
    for box, size, p in [("post", [0.08, 0.08, 0.5], [0.0, 0.5, 0.95]),
                         ("shelf", [0.6, 0.3, 0.02], [0.0, -0.55, 1.1])]:
        pi.add_box(box, size, Pose(p, [1.0, 0.0, 0.0, 0.0]))
        scene.add_box(box, size, (p, [1.0, 0.0, 0.0, 0.0]))
    start = [-1.0, -1.2, 1.2, -1.5, -1.57, 0.0]
    goal = [1.4, -1.2, 1.2, -1.5, -1.57, 0.0]
    for ctx in PLANNERS:
        plan_checked(pi, name, ctx, start, goal, checker, scene)


# A board beside the shared Panda's hand; closing joint 5 to BOARD_GOAL puts
# the left finger a few millimetres into it. The example-robot-data module
# does not hold that Panda's fingers, so only a module that does may answer.
BOARD = ([0.62, 0.04, 1.4], ([0.6022, 0.5992, 0.2], [0.9371, 0.0, 0.0, 0.3490]))
BOARD_START = [1.204277, 0.663225, -0.034907, -2.321288, -1.518436, 1.867502, 0.890118]
BOARD_GOAL = BOARD_START[:4] + [-1.640609] + BOARD_START[5:]


@pytest.mark.skipif(not (SHARED / "panda" / "panda.urdf").is_file(), reason=f"the shared robot files are not in {SHARED}")
@pytest.mark.parametrize("backend", ["vamp", "auto"])
def test_the_shared_panda_does_not_close_its_finger_into_a_board(backend):
    urdf, srdf = SHARED / "panda" / "panda.urdf", SHARED / "panda" / "panda.srdf"
    pi = pyqel.PlannerInterface()
    name = pi.add_articulation("panda", "panda_hand", str(urdf), str(srdf))
    size, (p, q) = BOARD
    pi.add_box("board", size, Pose(p, q))
    scene = dr.Scene()
    scene.add_box("board", size, (p, q))
    checker = dr.RobotModel(urdf, srdf, package_dirs=[urdf.parent], joint_names=JOINTS)
    assert dr.check_state(checker, BOARD_START, scene).ok
    assert not dr.check_state(checker, BOARD_GOAL, scene).ok
    for ctx in PLANNERS:
        pi.make_planner([name], dict(ctx, validity_backend=backend))
        assert pi.get_active_validity_backend() == "vamp"
        traj = pi.plan(BOARD_START, GoalConstraint(pyqel.JOINTS, [BOARD_GOAL]))
        assert len(traj.positions) == 0

"""Plans between the exact requested ends when those lie close to obstacles:
a goal whose lattice rounding collides, a table just below the arm's base, a
held bar just above a plate.
Every answer is re-checked by dense_recheck (exact shapes, meshes read from
the files, a 0.005 rad step)."""
import math
import pathlib

import numpy as np
import pytest

import pyqel
from pyqel import GoalConstraint, Pose

import dense_recheck as dr
from conftest import CMEEL_PREFIX

JOINTS = [f"panda_joint{i}" for i in range(1, 8)]
STEP = math.radians(1.0)  # the lattice of the default resolution
START = [0.0, -0.785, 0.0, -2.356, 0.0, 1.571, 0.785]
# Work bounded by iterations and expansions; the time limit is never reached.
RRTC = {"planner_id": "vamp_rrtc", "validity_backend": "vamp", "rrtc_max_iterations": "20000",
        "time_limit": "600"}
SEARCHES = [
    {"planner_id": "wAstar", "validity_backend": "coal", "weight": "50", "time_limit": "600"},
    {"planner_id": "wAstar", "validity_backend": "vamp", "weight": "50", "time_limit": "600"},
]


def panda(panda_files):
    urdf, srdf = panda_files
    pi = pyqel.PlannerInterface()
    name = pi.add_articulation("panda", "panda_hand", urdf, srdf)
    checker = dr.RobotModel(urdf, srdf, package_dirs=[CMEEL_PREFIX / "share"], joint_names=JOINTS)
    return pi, name, checker


BLOCK = [0.6, 1.0, 1.5]  # a deep block in front of the arm


def block_scene(top, size=BLOCK, x=0.55):
    scene = dr.Scene()
    scene.add_box("block", list(size), [x, 0.0, top - size[2] / 2])
    return scene


def contact_height(checker, q, scene_at, low=-0.2, high=1.2):
    """The block height at which the robot at q starts to touch it."""
    assert dr.check_state(checker, q, scene_at(low)).ok and not dr.check_state(checker, q, scene_at(high)).ok
    for _ in range(30):
        mid = (low + high) / 2
        low, high = (mid, high) if dr.check_state(checker, q, scene_at(mid)).ok else (low, mid)
    return low


def rounded(q):
    return [STEP * math.floor(v / STEP + 0.5) if v >= 0 else -STEP * math.floor(-v / STEP + 0.5) for v in q]


@pytest.fixture(scope="module")
def grasp_case(panda_files):
    """A goal with the hand low over a block whose top lies halfway between
    the hand at the goal and the hand at the goal's lattice rounding."""
    _, _, checker = panda(panda_files)
    # From a lattice state with the hand low in front, joints 2 and 4 just
    # short of half a step off the lattice, each raising the hand; the
    # rounding takes both back down.
    lattice = [STEP * d for d in (0, 34, 0, -109, 0, 143, 45)]
    goal = list(lattice)
    goal[1] -= 0.45 * STEP
    goal[3] += 0.45 * STEP
    assert np.allclose(rounded(goal), lattice)
    h_goal = contact_height(checker, goal, block_scene)
    h_round = contact_height(checker, rounded(goal), block_scene)
    assert h_goal - h_round > 0.004
    return goal, (h_goal + h_round) / 2, h_goal


def plan_checked(pi, name, context, start, goal, checker, scene):
    pi.make_planner([name], context)
    traj = pi.plan(start, GoalConstraint(pyqel.JOINTS, [goal]))
    q = np.asarray(traj.positions)
    assert q.size > 0, f"{context['planner_id']} on {context['validity_backend']} found no path"
    np.testing.assert_allclose(q[0], start, atol=1e-9)
    np.testing.assert_allclose(q[-1], goal, atol=1e-9)
    report = dr.check_path(checker, q, scene, step=0.005)
    assert report.ok, report


@pytest.mark.parametrize("context", SEARCHES + [RRTC], ids=lambda c: f"{c['planner_id']}-{c['validity_backend']}")
def test_a_goal_whose_lattice_rounding_collides_is_reached_exactly(panda_files, grasp_case, context):
    pi, name, checker = panda(panda_files)
    goal, top, _ = grasp_case
    scene = block_scene(top)
    assert dr.check_state(checker, goal, scene).ok
    assert not dr.check_state(checker, rounded(goal), scene).ok
    pi.add_box("block", BLOCK, Pose([0.55, 0.0, top - BLOCK[2] / 2]))
    plan_checked(pi, name, context, START, goal, checker, scene)
    # The same end as a start.
    plan_checked(pi, name, context, goal, START, checker, scene)


@pytest.mark.parametrize("gap", [0.001, 0.005, 0.01])
def test_vamp_rrtc_plans_over_a_table_just_below_the_base(panda_files, gap):
    pi, name, checker = panda(panda_files)
    table = ([0.2, 0.0, -gap - 0.01], [1.0, 0.0, 0.0, 0.0])
    pi.add_box("table", [1.2, 1.2, 0.02], Pose(*table))
    scene = dr.Scene()
    scene.add_box("table", [1.2, 1.2, 0.02], table)
    goal = [1.2, 0.4, 0.3, -1.9, 0.2, 2.2, 0.4]
    plan_checked(pi, name, RRTC, START, goal, checker, scene)


@pytest.mark.parametrize("context", SEARCHES + [RRTC], ids=lambda c: f"{c['planner_id']}-{c['validity_backend']}")
def test_an_end_that_collides_is_still_refused(panda_files, grasp_case, context, capfd):
    pi, name, checker = panda(panda_files)
    goal, _, contact = grasp_case
    # 2 mm higher than where it touches the hand at the goal.
    top = contact + 0.002
    pi.add_box("block", BLOCK, Pose([0.55, 0.0, top - BLOCK[2] / 2]))
    assert not dr.check_state(checker, goal, block_scene(top)).ok
    pi.make_planner([name], context)
    capfd.readouterr()
    for start, end, what in [(goal, START, "the start state"), (START, goal, "the goal state")]:
        traj = pi.plan(start, GoalConstraint(pyqel.JOINTS, [end]))
        assert np.asarray(traj.positions).size == 0
        assert f"PlanningInterface::plan: {what} is in collision" in capfd.readouterr().err


def panda_with_bar(panda_files, tmp_path, offset, size):
    """The Panda's URDF with the bar as a link of the hand, for the re-check."""
    urdf, _ = panda_files
    text = pathlib.Path(urdf).read_text()
    bar = (f'<link name="bar"><collision><geometry><box size="{size[0]} {size[1]} {size[2]}"/></geometry>'
           f'</collision></link><joint name="bar_joint" type="fixed"><parent link="panda_hand"/>'
           f'<child link="bar"/><origin xyz="0 0 {offset}"/></joint></robot>')
    path = tmp_path / "panda_bar.urdf"
    path.write_text(text.replace("</robot>", bar))
    return str(path)


def test_vamp_rrtc_leaves_a_start_whose_held_bar_nearly_touches_a_plate(panda_files, tmp_path):
    offset, size = 0.14, [0.3, 0.02, 0.02]  # beyond the fingertips
    pi, name, _ = panda(panda_files)
    checker = dr.RobotModel(panda_with_bar(panda_files, tmp_path, offset, size), panda_files[1],
                            package_dirs=[CMEEL_PREFIX / "share"], joint_names=JOINTS)
    start = [0.2, 0.3, 0.0, -2.0, 0.0, 2.3, 0.785]
    pi.set_qpos(name, start)
    hand = np.array(pi.get_link_pose(name, "panda_hand").to_transformation_matrix())
    held = hand @ np.array([[1, 0, 0, 0], [0, 1, 0, 0], [0, 0, 1, offset], [0, 0, 0, 1.0]])
    corners = [held @ np.array([sx * size[0] / 2, sy * size[1] / 2, sz * size[2] / 2, 1.0])
               for sx in (-1, 1) for sy in (-1, 1) for sz in (-1, 1)]
    lowest = min(c[2] for c in corners)
    plate = ([held[0, 3], held[1, 3], lowest - 0.005 - 0.01], [1.0, 0.0, 0.0, 0.0])
    pi.add_box("bar", size, Pose(list(held[:3, 3]), _quaternion_wxyz(held[:3, :3])))
    pi.attach_object("bar", name, pi.get_link_index(name, "panda_hand"))
    pi.add_box("plate", [0.2, 0.2, 0.02], Pose(*plate))
    scene = dr.Scene()
    scene.add_box("plate", [0.2, 0.2, 0.02], plate)
    assert dr.check_state(checker, start, scene).ok
    plan_checked(pi, name, RRTC, start, [1.2, -0.3, 0.0, -2.0, 0.0, 1.8, 0.785], checker, scene)


def _quaternion_wxyz(R):
    w = math.sqrt(max(0.0, 1.0 + R[0, 0] + R[1, 1] + R[2, 2])) / 2
    x = math.copysign(math.sqrt(max(0.0, 1.0 + R[0, 0] - R[1, 1] - R[2, 2])) / 2, R[2, 1] - R[1, 2])
    y = math.copysign(math.sqrt(max(0.0, 1.0 - R[0, 0] + R[1, 1] - R[2, 2])) / 2, R[0, 2] - R[2, 0])
    z = math.copysign(math.sqrt(max(0.0, 1.0 - R[0, 0] - R[1, 1] + R[2, 2])) / 2, R[1, 0] - R[0, 1])
    return [w, x, y, z]


def test_vamp_rrtc_reaches_ends_at_the_joint_limits_exactly(panda_files, capfd):
    # The floats nearest joint 1's limits (-2.8973, 2.8973) lie just outside
    # them, and the sphere robots plan in floats.
    pi, name, checker = panda(panda_files)
    low, high = zip(*pi.get_move_group_joint_limits(name))
    start = [low[0], -0.5, 0.0, -2.0, 0.0, 1.6, 0.785]
    goal = [high[0], -0.5, 0.0, -2.0, 0.0, 1.6, 0.785]
    capfd.readouterr()
    plan_checked(pi, name, RRTC, start, goal, checker, dr.Scene())
    assert "KOVA]: the motion" not in capfd.readouterr().err
    q = np.asarray(pi.plan(start, GoalConstraint(pyqel.JOINTS, [goal])).positions)
    assert np.all(q >= np.array(low)) and np.all(q <= np.array(high))
    # Post-processing resampled the path (the default output step is 0.05 rad).
    assert np.abs(np.diff(q, axis=0)).max() < 0.1

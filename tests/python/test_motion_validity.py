"""Planned motions re-checked independently of the planner's own checker.

Every returned trajectory is re-checked by dense_recheck: exact (not
inflated) shapes, meshes read from the files, every joint moving at most
0.005 rad between checked configurations. The obstacles are placed so that
they lie between the configurations a coarse motion check samples.
"""
import math

import numpy as np
import pytest

import pyqel
from pyqel import GoalConstraint, Pose

import dense_recheck as dr
from conftest import CMEEL_PREFIX

JOINTS = [f"panda_joint{i}" for i in range(1, 8)]
STEP = 0.005
RED = "\33[31m"


@pytest.fixture(scope="module")
def checker(panda_files):
    urdf, srdf = panda_files
    return dr.RobotModel(urdf, srdf, package_dirs=[CMEEL_PREFIX / "share"], joint_names=JOINTS)


def world(panda_files, obstacles=(), time_limit=300.0):
    urdf, srdf = panda_files
    pi = pyqel.PlannerInterface()
    name = pi.add_articulation("panda", "panda_hand", urdf, srdf)
    scene = dr.Scene()
    for kind, obj, dims, p, q in obstacles:
        if kind == "box":
            pi.add_box(obj, dims, Pose(p, q))
            scene.add_box(obj, dims, (p, q))
        else:
            pi.add_cylinder(obj, dims[0], dims[1], Pose(p, q))
            scene.add_cylinder(obj, dims[0], dims[1], (p, q))
    pi.make_planner([name], {"planner_id": "wAstar", "weight": "50", "time_limit": str(time_limit)})
    return pi, name, scene


def assert_valid_plan(traj, start, goal, checker, scene):
    q = np.asarray(traj.positions)
    assert q.ndim == 2 and len(q) >= 2, "no trajectory"
    np.testing.assert_allclose(q[0], start, atol=1e-9)
    np.testing.assert_allclose(q[-1], goal, atol=math.radians(0.5) + 1e-9)
    report = dr.check_path(checker, q, scene, step=STEP)
    assert report.ok, report


def yaw(theta):
    return [math.cos(theta / 2), 0.0, 0.0, math.sin(theta / 2)]


# Arm stretched out, fingers pointing down and lined up radially, so that a
# turn of the base sweeps them fast (about 8 cm per 0.1 rad) and thin.
STRETCHED = [0.0, 1.0, 0.0, -0.6, 0.0, 1.6, -0.785]

CROSSINGS = {
    # The base turns 0.3 rad; a 5 mm plate stands radially at 0.15 rad, low
    # enough that only the fingertips pass through it.
    "5mm_wall": (
        STRETCHED, [0.3] + STRETCHED[1:],
        ("box", "wall", [0.06, 0.005, 0.04],
         [0.785 * math.cos(0.15), 0.785 * math.sin(0.15), 0.29], yaw(0.15))),
    # Base, shoulder and elbow together: the hand ends within the snapping
    # distance of the goal, so the whole motion is one snap edge. A 4 mm rod
    # lies across it under the hand, halfway along.
    "4mm_rod_across_snap_edge": (
        STRETCHED, [0.22, 0.93, 0.0, -0.52, 0.0, 1.6, -0.785],
        ("cylinder", "rod", [0.002, 0.1],
         [0.7928, 0.0876, 0.3353], [0.7071, -0.0473, 0.7055, 0.0])),
}


@pytest.mark.parametrize("case", list(CROSSINGS))
def test_thin_obstacle_across_a_short_motion(panda_files, checker, case):
    start, goal, obstacle = CROSSINGS[case]
    pi, name, scene = world(panda_files, [obstacle])
    # The case is what it claims: both ends free, the straight motion hits the
    # obstacle, and the planner's own shapes see it there.
    assert dr.check_state(checker, start, scene).ok and dr.check_state(checker, goal, scene).ok
    straight = dr.check_path(checker, [start, goal], scene, step=STEP)
    assert not straight.ok and straight.pair[1] == obstacle[1]
    pi.set_qpos(name, straight.q)
    assert pi.is_state_colliding()

    traj = pi.plan(start, GoalConstraint(pyqel.JOINTS, [goal]))
    assert_valid_plan(traj, start, goal, checker, scene)


PANDA_B_BASE = ([1.1, 0.0, 0.0], [0.0, 0.0, 0.0, 1.0])  # facing the first one
PANDA_B_Q = [0.0, 0.6, 0.0, -1.6, 0.0, 2.2, 0.785]       # reaching towards it


@pytest.mark.parametrize("planned", [True, False])
def test_other_panda_is_an_obstacle(panda_files, checker, planned):
    urdf, srdf = panda_files
    pi = pyqel.PlannerInterface()
    a = pi.add_articulation("a", "panda_hand", urdf, srdf)
    b = pi.add_articulation("b", "panda_hand", urdf, srdf, planned=planned)
    pi.set_base_pose(b, Pose(*PANDA_B_BASE))
    pi.set_qpos(b, PANDA_B_Q)
    pi.make_planner([a], {"planner_id": "wAstar", "weight": "50", "time_limit": "300"})

    other = dr.RobotModel(urdf, srdf, package_dirs=[CMEEL_PREFIX / "share"], joint_names=JOINTS,
                          base_pose=PANDA_B_BASE)
    scene = dr.Scene()
    scene.add_robot("b", other, PANDA_B_Q)
    # Swinging the base from one side to the other runs a through b; going
    # over it is free.
    start = [-0.8, 0.3, 0.0, -1.8, 0.0, 2.1, 0.785]
    goal = [0.8] + start[1:]
    assert not dr.check_path(checker, [start, goal], scene).ok
    over = [start, [-0.8, -0.5, 0.0, -1.0, 0.0, 1.9, 0.785], [0.8, -0.5, 0.0, -1.0, 0.0, 1.9, 0.785], goal]
    assert dr.check_path(checker, over, scene).ok

    traj = pi.plan(start, GoalConstraint(pyqel.JOINTS, [goal]))
    assert_valid_plan(traj, start, goal, checker, scene)


# States and what is wrong with them: IN_BLOCK puts the hand, and only the
# hand, into a block beside it; SAME_CELL is IN_BLOCK moved by less than the
# lattice resolution (1 degree).
IN_BLOCK = [0.0, 0.3, 0.0, -1.8, 0.0, 2.1, 0.785]
FREE_Q = [-0.8, -0.3, 0.0, -2.2, 0.0, 1.9, 0.785]
BLOCK = ("box", "block", [0.06, 0.06, 0.06], [0.633, 0.12, 0.36], [1.0, 0.0, 0.0, 0.0])
STATES = {
    "in_block": (IN_BLOCK, ("panda_hand", "block")),
    "same_cell": ([IN_BLOCK[0] + math.radians(0.2)] + IN_BLOCK[1:], ("panda_hand", "block")),
    "free": (FREE_Q, ()),
    "past_limit": (FREE_Q[:3] + [0.1] + FREE_Q[4:], ("panda_joint4",)),  # stops at -0.0698
}


@pytest.mark.parametrize("start, goal", [
    ("in_block", "same_cell"),
    ("in_block", "in_block"),
    ("in_block", "free"),
    ("free", "in_block"),
    ("past_limit", "free"),
    ("free", "past_limit"),
])
def test_invalid_start_or_goal_fails_naming_the_cause(panda_files, checker, capfd, start, goal):
    # A short limit: a search towards a goal it cannot reach ends there.
    pi, name, scene = world(panda_files, [BLOCK], time_limit=1.0)
    for q, cause in (STATES[start], STATES[goal]):
        if not cause:
            assert dr.check_state(checker, q, scene).ok
        elif cause[-1] == "block":
            pairs = dr.colliding_pairs(checker, q, scene)
            assert {(link.split("[")[0], obj) for link, obj in pairs} == {cause}
        else:
            assert checker.limit_violation(q) == cause[0]
    capfd.readouterr()

    goal_constraint = GoalConstraint(pyqel.JOINTS, [STATES[goal][0]])
    if "past_limit" in (start, goal):
        # Beyond a limit by more than the tolerance: refused before any search.
        with pytest.raises(RuntimeError, match="outside the limits of joint 'panda_joint4'"):
            pi.plan(STATES[start][0], goal_constraint)
        return
    traj = pi.plan(STATES[start][0], goal_constraint)
    out = capfd.readouterr()
    assert traj.positions == [] and traj.times == []
    text = out.out + out.err
    assert RED in text
    failure = text[text.index(RED):]
    for n in STATES[start][1] or STATES[goal][1]:
        assert n in failure, f"{n!r} not named in {failure!r}"


def test_start_equal_to_a_valid_goal_returns_that_state(panda_files):
    pi, name, scene = world(panda_files, [BLOCK])
    traj = pi.plan(FREE_Q, GoalConstraint(pyqel.JOINTS, [FREE_Q]))
    q = np.asarray(traj.positions)
    assert len(q) >= 1
    np.testing.assert_allclose(q, np.repeat([FREE_Q], len(q), axis=0), atol=1e-9)

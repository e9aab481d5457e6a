"""Bad values refused without side effects, and long calls that share the
machine: Ctrl-C stops a plan, interfaces plan in parallel threads."""
import _thread
import math
import os
import pathlib
import signal
import threading
import time

import numpy as np
import pytest

import pyqel
from pyqel import GoalConstraint, Pose
from conftest import CMEEL_PREFIX, make_panda_world
import dense_recheck as dr

REPO = pathlib.Path(__file__).resolve().parents[2]
ARM_URDF = REPO / "tests" / "data" / "planner_interface" / "pi_arm.urdf"
MPRIM_3DOF = REPO / "config" / "manip_3dof_mprim.yaml"
TIMED_MPRIMS = str(REPO / "config" / "manip_7dof_timed_mprim.yaml")
JOINTS = [f"panda_joint{i}" for i in range(1, 8)]

START = [0.0, -0.785, 0.0, -2.356, 0.0, 1.571, 0.785]
GOAL = [1.2, -0.785, 0.0, -2.356, 0.0, 1.571, 0.785]
POST = ([0.08, 0.08, 0.55], [0.26, 0.18, 0.275])  # across the straight swing


def scene_state(pi):
    arms = pi.get_articulation_names()
    return (pi.get_object_names(), arms, [list(pi.get_qpos(a)) for a in arms],
            [pi.is_articulation_planned(a) for a in arms])


def with_value(q, joint, value):
    q = list(q)
    q[joint] = value
    return q


@pytest.fixture(scope="module")
def checker(panda_files):
    urdf, srdf = panda_files
    return dr.RobotModel(urdf, srdf, package_dirs=[CMEEL_PREFIX / "share"], joint_names=JOINTS)


@pytest.fixture()
def panda_post(panda_files):
    pi, name = make_panda_world(pyqel, panda_files)
    pi.add_box("post", POST[0], Pose(POST[1]))
    scene = dr.Scene()
    scene.add_box("post", POST[0], POST[1])
    return pi, name, scene


def assert_valid(traj, start, goal, checker, scene):
    q = np.asarray(traj.positions)
    assert q.ndim == 2 and len(q) >= 2, "no path"
    np.testing.assert_allclose(q[0], start, atol=1e-9)
    np.testing.assert_allclose(q[-1], goal, atol=math.radians(0.5) + 1e-9)
    report = dr.check_path(checker, q, scene, step=0.005)
    assert report.ok, report


# --------------------------------------------------------------------------- joint values

@pytest.mark.parametrize("start, goal, message", [
    (with_value(START, 0, 3.5), GOAL,
     "the start state is outside the limits of joint 'panda_joint1': 3.5 is not in [-2.8973, 2.8973]"),
    (START, with_value(GOAL, 0, 1e300),
     "the goal state is outside the limits of joint 'panda_joint1': 1e+300 is not in [-2.8973, 2.8973]"),
    # Only a little beyond, but further than the tolerance, on the upper side.
    (with_value(START, 3, -0.0698 + 1e-3), GOAL,
     "the start state is outside the limits of joint 'panda_joint4': -0.0688 is not in"),
    (with_value(START, 2, math.nan), GOAL,
     "the start state has a value that is not finite at joint 'panda_joint3': nan"),
    (START, with_value(GOAL, 6, -math.inf), "the goal state has a value that is not finite at joint 'panda_joint7': -inf"),
])
@pytest.mark.parametrize("planner_id", ["wAstar", "MGS", "vamp_rrtc"])
def test_ends_beyond_the_limits_or_not_finite_are_refused(panda_post, planner_id, start, goal, message):
    pi, name, _ = panda_post
    context = {"planner_id": planner_id, "time_limit": "60"}
    if planner_id == "vamp_rrtc":
        if "vamp" not in pi.get_available_validity_backends():
            pytest.skip("built without the VAMP backend")
        context["validity_backend"] = "vamp"
    pi.make_planner([name], context)
    before = scene_state(pi)
    with pytest.raises(RuntimeError) as info:
        pi.plan(start, GoalConstraint(pyqel.JOINTS, [goal]))
    assert str(info.value).startswith("PlanningInterface::plan: " + message), str(info.value)
    assert scene_state(pi) == before


def test_only_continuous_joints_wrap(tmp_path):
    # pi_arm: j1 continuous, j2 revolute in [-2, 2].
    pi = pyqel.PlannerInterface()
    name = pi.add_articulation("arm", "ee", str(ARM_URDF))
    pi.make_planner([name], {"planner_id": "wAstar", "mprim_path": str(MPRIM_3DOF), "time_limit": "60"})
    goal = GoalConstraint(pyqel.JOINTS, [[0.3, 0.5, 0.2]])
    turned = 2 * math.pi + 0.1
    traj = pi.plan([turned, 0.0, 0.0], goal)
    # Planned from the same angle, a turn less.
    assert len(traj.positions) >= 2
    assert traj.positions[0][0] == pytest.approx(0.1, abs=math.radians(0.5))
    with pytest.raises(RuntimeError, match="outside the limits of joint 'j2': 6.38318530718 is not in"):
        pi.plan([0.0, turned, 0.0], goal)


# --------------------------------------------------------------------------- plan_multi

def reach(q0):
    return [q0, 0.35, 0.0, -1.7, 0.0, 2.05, 0.785]


@pytest.fixture()
def table(panda_files):
    urdf, srdf = panda_files
    pi = pyqel.PlannerInterface()
    for name, base, yaw in (("arm0", [0.0, 0.0, 0.0], 0.0), ("arm1", [0.95, 0.0, 0.0], math.pi)):
        pi.add_articulation(name, "panda_hand", urdf, srdf)
        pi.set_base_pose(name, Pose(base, [math.cos(yaw / 2), 0.0, 0.0, math.sin(yaw / 2)]))
        pi.set_qpos(name, reach(-0.3 if name == "arm0" else -0.4))
    pi.add_box("table", [1.6, 1.9, 0.04], Pose([0.475, 0.1, -0.035]))
    context = {"planner_id": "ECBS", "weight_low_level_heuristic": "5.0",
               "high_level_focal_suboptimality": "1.5", "low_level_focal_suboptimality": "1.5"}
    for name in ("arm0", "arm1"):
        context["mprim_path_" + name] = TIMED_MPRIMS
    pi.make_planner(["arm0", "arm1"], context)
    return pi


def joints(q):
    return GoalConstraint(pyqel.JOINTS, [q])


TWO_STARTS = {"arm0": reach(-0.9), "arm1": reach(-0.9)}
TWO_GOALS = {"arm0": joints(reach(-0.5)), "arm1": joints(reach(-0.5))}


@pytest.mark.parametrize("starts, goals, error, message", [
    (TWO_STARTS, dict(TWO_GOALS, arm1=joints(with_value(reach(-0.5), 0, -1e300))), RuntimeError,
     "plan_multi: agent 'arm1': the goal state is outside the limits of joint 'panda_joint1': -1e+300"),
    (dict(TWO_STARTS, arm0=with_value(reach(-0.9), 1, math.nan)), TWO_GOALS, RuntimeError,
     "plan_multi: agent 'arm0': the start state has a value that is not finite at joint 'panda_joint2'"),
    (dict(TWO_STARTS, arm0=[0.0, 0.1, 0.2]), TWO_GOALS, RuntimeError,
     "plan_multi: agent 'arm0': the start state: Length of provided qpos 3 =/= dimension of move_group qpos: 7"),
    # Without a goal arm1 would stand at this start.
    (dict(TWO_STARTS, arm1=with_value(reach(-0.9), 3, 0.5)), {"arm0": TWO_GOALS["arm0"]}, RuntimeError,
     "plan_multi: agent 'arm1': the start state is outside the limits of joint 'panda_joint4'"),
    ({"arm0": reach(-0.9), "arm1": reach(-0.9)}, {"arm0": TWO_GOALS["arm0"], "ghost": joints(reach(0.0))},
     RuntimeError, "Articulation ghost not found in planning world"),
])
def test_plan_multi_refuses_bad_ends_leaving_every_arm_as_it_was(table, starts, goals, error, message):
    before = scene_state(table)
    with pytest.raises(error) as info:
        table.plan_multi(starts, goals)
    assert message in str(info.value)
    assert scene_state(table) == before


def test_plan_multi_names_the_agent_without_a_goal(panda_files, table):
    urdf, srdf = panda_files
    table.add_articulation("arm2", "panda_hand", urdf, srdf)
    table.set_base_pose("arm2", Pose([0.475, 0.8, 0.0], [math.cos(-math.pi / 4), 0, 0, math.sin(-math.pi / 4)]))
    before = scene_state(table)
    with pytest.raises(IndexError, match="plan_multi: agent 'arm1' has a start state but no goal; "
                                         "the goals name 'arm2' instead."):
        table.plan_multi(TWO_STARTS, {"arm0": TWO_GOALS["arm0"], "arm2": joints(reach(0.0))})
    # arm2 is in the world but no agent of the planner.
    with pytest.raises(RuntimeError, match="Action space for arm2 is not a ManipulationActionSpace"):
        table.plan_multi(dict(TWO_STARTS, arm2=reach(0.0)), dict(TWO_GOALS, arm2=joints(reach(0.1))))
    assert scene_state(table) == before


def test_plan_multi_without_a_path_leaves_every_arm_as_it_was(table, capfd):
    before = scene_state(table)
    # Touching at their starts; then arm1, frozen at a start where arm0's
    # goal lies, blocks it.
    assert table.plan_multi({"arm0": reach(0.0), "arm1": reach(0.0)},
                            {"arm0": joints(reach(-0.9)), "arm1": joints(reach(-0.9))}) == {}
    assert scene_state(table) == before
    assert table.plan_multi({"arm0": reach(-0.9), "arm1": reach(0.0)}, {"arm0": joints(reach(0.0))}) == {}
    assert scene_state(table) == before
    assert "No path found" in capfd.readouterr().err


# --------------------------------------------------------------------------- integer options

@pytest.mark.parametrize("planner_id, key, value, wanted", [
    ("MGS", "expansion_threads", "abc", "an integer from 0 to 256"),
    ("MGS", "expansion_threads", "99999999999", "an integer from 0 to 256"),
    ("MGS", "expansion_threads", "100000", "an integer from 0 to 256"),
    ("MGS", "expansion_threads", "4096", "an integer from 0 to 256"),
    ("MGS", "expansion_threads", "4x", "an integer from 0 to 256"),
    ("MGS", "root_ik_threads", "-1", "an integer from 0 to 256"),
    ("MGS", "g_num", "12.5", "an integer from -2147483648 to 2147483647"),
    ("MGS", "stall_window", "5e3", "an integer from -2147483648 to 2147483647"),
    ("wPASE", "num_threads", "0", "an integer from 1 to 256"),
    ("wPASE", "num_threads", "100000", "an integer from 1 to 256"),
    ("wAstar", "ik_max_iter", "99999999999", "an integer from -2147483648 to 2147483647"),
])
def test_integer_options_are_parsed_in_full_and_bounded(panda_post, planner_id, key, value, wanted):
    pi, name, _ = panda_post
    with pytest.raises(ValueError) as info:
        pi.make_planner([name], {"planner_id": planner_id, key: value})
    assert str(info.value) == f"Planner context: '{key}' must be {wanted}, got '{value}'."
    assert pi.get_active_validity_backend() == "none"


def test_postprocess_counts_are_parsed_in_full(panda_post):
    pi, name, _ = panda_post
    pi.make_planner([name], {"planner_id": "wAstar", "weight": "50", "time_limit": "60",
                             "postprocess_chunk_size": "-1"})
    with pytest.raises(ValueError, match="postprocess_chunk_size must be an integer from 0 to "
                                         "2147483647, got \"-1\""):
        pi.plan(START, GoalConstraint(pyqel.JOINTS, [GOAL]))


# --------------------------------------------------------------------------- names

@pytest.mark.parametrize("add", [
    lambda pi, files: pi.add_box(b"\xff\xfe", [0.1, 0.1, 0.1]),
    lambda pi, files: pi.add_sphere(b"ball\xc3", 0.1),
    lambda pi, files: pi.add_cylinder(b"\xed\xa0\x80", 0.1, 0.2),  # a surrogate
    lambda pi, files: pi.add_point_cloud(b"\xc0\xaf", np.zeros((1, 3))),  # overlong
    lambda pi, files: pi.add_articulation(b"\xff", "panda_hand", files[0], files[1]),
], ids=["box", "sphere", "cylinder", "point_cloud", "articulation"])
def test_names_that_are_not_utf8_are_refused_and_nothing_added(panda_files, add):
    pi, _ = make_panda_world(pyqel, panda_files)
    before = scene_state(pi)
    with pytest.raises(ValueError, match="the name b'.*' is not valid UTF-8"):
        add(pi, panda_files)
    assert scene_state(pi) == before
    pi.add_box(b"caf\xc3\xa9", [0.1, 0.1, 0.1], Pose([2.0, 2.0, 2.0]))  # UTF-8 bytes are fine
    assert "café" in pi.get_object_names()


# --------------------------------------------------------------------------- long calls

SCENES = REPO / "tests" / "planners" / "mgs_scenes"


def read_problem(name):
    boxes, start, goal = [], None, None
    for line in (SCENES / f"{name}.txt").read_text().splitlines():
        parts = line.split()
        if parts[0] == "box":
            v = [float(x) for x in parts[2:]]
            boxes.append((parts[1], v[0:3], v[3:6], v[6:10]))
        elif parts[0] in ("start", "goal"):
            q = [float(x) for x in parts[1:]]
            start, goal = (q, goal) if parts[0] == "start" else (start, q)
    return boxes, start, goal


@pytest.fixture()
def bookshelf(panda_files):
    """A reach into a shelf that takes the searches far longer than a second."""
    boxes, start, goal = read_problem("panda_bookshelf_001")
    pi, name = make_panda_world(pyqel, panda_files)
    for box, size, p, q in boxes:
        pi.add_box(box, size, Pose(p, q))
    return pi, name, start, goal


@pytest.fixture()
def sigint_raises():
    """Python's own SIGINT handler for the test: a runner started in the
    background ignores SIGINT, and Python then raises no KeyboardInterrupt."""
    saved = signal.signal(signal.SIGINT, signal.default_int_handler)
    yield
    signal.signal(signal.SIGINT, saved)


def send_sigint():
    os.kill(os.getpid(), signal.SIGINT)


# The other planners' searches poll the same hook (tests/search).
@pytest.mark.parametrize("planner_id, interrupt_main", [
    ("wAstar", _thread.interrupt_main), ("ARAstar", _thread.interrupt_main), ("wAstar", send_sigint),
], ids=["wAstar", "ARAstar", "wAstar_sigint"])
def test_ctrl_c_stops_a_long_plan(bookshelf, sigint_raises, planner_id, interrupt_main):
    pi, name, start, goal = bookshelf
    # Weights of 1: every planner searches long before it finds a path here.
    pi.make_planner([name], {"planner_id": planner_id, "time_limit": "30", "weight": "1",
                             "i_weight": "1", "w1": "1", "w2": "1", "num_threads": "2",
                             "expansion_threads": "2"})
    before = scene_state(pi)
    fired = []

    def interrupt():
        time.sleep(1.0)
        fired.append(time.monotonic())
        interrupt_main()

    timer = threading.Thread(target=interrupt)
    timer.start()
    started = time.monotonic()
    with pytest.raises(KeyboardInterrupt):
        pi.plan(start, GoalConstraint(pyqel.JOINTS, [goal]))
    ended = time.monotonic()
    timer.join()
    # The plan was still running when the interrupt came (the timer thread
    # ran, so the plan let go of the interpreter lock), and ended soon after.
    assert fired and fired[0] < ended
    latency = ended - fired[0]
    print(f"{planner_id}: stopped {latency * 1000:.0f} ms after Ctrl-C")
    assert latency < 10.0
    assert scene_state(pi) == before
    # The interface plans again afterwards.
    traj = pi.plan(start, GoalConstraint(pyqel.JOINTS, [start[:6] + [start[6] + 0.1]]))
    assert len(traj.positions) >= 2


def plan_in_threads(jobs):
    results = [None] * len(jobs)

    def run(k):
        results[k] = jobs[k]()

    threads = [threading.Thread(target=run, args=(k,)) for k in range(len(jobs))]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    return results


def test_two_interfaces_plan_in_parallel_threads(panda_files, checker):
    worlds = []
    for _ in range(2):
        pi, name = make_panda_world(pyqel, panda_files)
        pi.add_box("post", POST[0], Pose(POST[1]))
        pi.make_planner([name], {"planner_id": "wAstar", "weight": "50", "time_limit": "120"})
        worlds.append((pi, name))
    scene = dr.Scene()
    scene.add_box("post", POST[0], POST[1])
    goal = GoalConstraint(pyqel.JOINTS, [GOAL])
    results = plan_in_threads([lambda pi=pi: pi.plan(START, goal) for pi, _ in worlds])
    for traj in results:
        assert_valid(traj, START, GOAL, checker, scene)


def test_one_interface_from_two_threads_serves_one_call_at_a_time(panda_post, checker):
    pi, name, scene = panda_post
    pi.make_planner([name], {"planner_id": "wAstar", "weight": "50", "time_limit": "120"})
    goal = GoalConstraint(pyqel.JOINTS, [GOAL])
    results = plan_in_threads([lambda: pi.plan(START, goal),
                               lambda: pi.plan(START, goal),
                               lambda: [pi.get_object_names() for _ in range(200)]])
    for traj in results[:2]:
        assert_valid(traj, START, GOAL, checker, scene)
    assert results[2][-1] == ["post"]

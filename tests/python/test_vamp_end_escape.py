"""vamp_rrtc from and to ends the spheres cannot leave, re-checked on the
meshes at a fine step: the UR5 with its wrist folded half a millimetre from
its forearm (the spheres refuse that state, and the convex hulls of the two
links overlap there, so only the meshes can certify a step out of it), and
the Fetch's gripper in a slot between two boards a centimetre from it. The
robots live in ../shared/robots, without which these tests skip. Planning
is bounded by RRT-Connect's iteration cap, not by the clock."""
import pathlib
import sys

import numpy as np
import pytest

import pyqel
from pyqel import GoalConstraint, Pose

import dense_recheck as dr

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "bench" / "planning"))
import robots  # noqa: E402


pytestmark = pytest.mark.usefixtures("keep_package_path")


def shared(robot):
    try:
        return robots.shared_spec(robot)
    except FileNotFoundError as e:
        pytest.skip(str(e))


def plan_checked(spec, boxes, start, goal, context=None):
    pi = pyqel.PlannerInterface()
    name = spec.add_to(pi)
    scene = dr.Scene()
    for box, size, pose in boxes:
        pi.add_box(box, size, Pose(*pose))
        scene.add_box(box, size, pose)
    checker = spec.checker()
    for q in (start, goal):
        assert dr.check_state(checker, q, scene).ok, "the fixture's ends must be free on the meshes"
    # No time limit that a slow machine could meet: the iteration cap ends a failing search.
    pi.make_planner([name], {"planner_id": "vamp_rrtc", "validity_backend": "vamp", "time_limit": "600",
                             **(context or {})})
    q = np.asarray(pi.plan(list(start), GoalConstraint(pyqel.JOINTS, [list(goal)])).positions)
    assert len(q) >= 2, "no path"
    np.testing.assert_allclose(q[0], start, atol=1e-6)
    np.testing.assert_allclose(q[-1], goal, atol=1e-6)
    report = dr.check_path(checker, q, scene, step=0.005)
    assert report.ok, report
    return pi.get_planning_stats()["bonus_stats"]


def test_the_ur5_leaves_a_wrist_folded_against_its_forearm():
    spec = shared("ur5")
    # Turning wrist 1 up from 1.6 rad, wrist 2 passes its closest to the
    # forearm (about 0.5 mm) near 1.87 rad and draws away again after.
    fold = np.array([0.0, -1.2, 2.5, 1.87, -1.1, 0.0])
    start = np.array([1.2, -1.2, 2.5, 2.4, -1.1, 0.0])
    plan_checked(spec, [], start, fold)
    plan_checked(spec, [], fold, start)


def fetch_slot(gap):
    """The Fetch's gripper between two boards, `gap` from each and from an
    object between its fingers: the boxes, a start turned away, the grasp."""
    spec = shared("fetch")
    checker = spec.checker()
    grasp = np.array([0.2, 0.0, 0.0, 0.0, 1.0, 0.0, -1.0, 0.0])
    R, t = checker.shape_poses([grasp])
    hand = t[0, [k for k, link in enumerate(checker.shape_link) if link == "gripper_link"]].mean(axis=0)
    # Boards over the wrist and the gripper, the way a shelf's are.
    size = [0.45, 0.6, 0.02]
    centre = hand - [0.12, 0.0, 0.0]

    def board(name, offset):
        return (name, size, (list(centre + [0.0, 0.0, offset]), [1.0, 0.0, 0.0, 0.0]))

    def collides(offset, name):
        scene = dr.Scene()
        scene.add_box(*board(name, offset))
        return not dr.check_state(checker, grasp, scene).ok

    _, below = dr.bisect(lambda o: collides(-o, "below"), 0.0, 0.5)
    _, above = dr.bisect(lambda o: collides(o, "above"), 0.0, 0.5)
    # and an object between the fingers, as wide as leaves them the gap
    def held(width):
        return ("object", [0.03, width, 0.03], (list(hand + [0.02, 0.0, 0.0]), [1.0, 0.0, 0.0, 0.0]))

    def held_hits(width):
        scene = dr.Scene()
        scene.add_box(*held(width))
        return not dr.check_state(checker, grasp, scene).ok

    _, touching = dr.bisect(held_hits, 0.3, 0.02)
    boxes = [board("below", -(below + gap)), board("above", above + gap), held(touching - 2 * gap)]
    start = grasp.copy()
    start[1] += 1.2  # the shoulder turned away from the slot
    return spec, boxes, start, grasp


@pytest.mark.parametrize("gap", [0.005, 0.01])
def test_the_fetch_leaves_a_grasp_between_two_boards(gap):
    plan_checked(*fetch_slot(gap))


@pytest.mark.parametrize("gap", [0.005, 0.01])
def test_a_first_try_that_fails_goes_on_from_the_walked_out_grasp(gap):
    # The grasp is free on the spheres, so it is first planned from as it
    # is, with a tenth of the cap; boxed in, that try spends all of it (the
    # iterations show it), and the plan goes on through the walk out.
    cap = 200
    stats = plan_checked(*fetch_slot(gap), context={"rrtc_max_iterations": str(cap)})
    assert cap // 10 <= stats["rrtc_iterations"] <= cap

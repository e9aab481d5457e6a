"""The sphere backend a hair from contact, on both sides, against the meshes.

Each case moves something towards the robot, or the robot towards itself,
along one parameter; coal (dense_recheck: meshes read from the files, exact
shapes) bisects the contact, and states 0.01 to 3 mm from it on both sides
go to the "vamp" backend. Its answers must be the meshes' answers: free from
the spheres means free on the meshes, and a refusal that coal is not asked
about (inner spheres) is a real collision. The Panda is example-robot-data's;
the UR5 and the Fetch live in ../shared/robots, without which they skip.
Planning cases near contact (a grasp 1 to 4 cm above a shelf, a table 1 mm
below the base) are solved by vamp_rrtc and re-checked densely."""
import math
import pathlib
import sys

import coal
import numpy as np
import pytest

import pyqel
from pyqel import GoalConstraint, Pose

import dense_recheck as dr

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "bench" / "planning"))
import robots  # noqa: E402

GAPS_MM = [0.01, 0.3, 3.0]
# Grasp-like states: the hand or gripper out in front, free of itself.
GRASP = {
    "panda": [0.0, 0.3, 0.0, -2.0, 0.0, 2.3, 0.785],
    "ur5": [0.0, -1.2, 1.6, -1.971, -1.571, 0.0],
    "fetch": [0.2, 0.0, 0.0, 0.0, 1.0, 0.0, -1.0, 0.0],
}
HAND = {"panda": "panda_hand", "ur5": "robotiq_85_base_link", "fetch": "gripper_link"}
BASE = {"panda": "panda_link0", "ur5": "base_link", "fetch": "base_link"}
YAW = {"panda": "panda_joint1", "ur5": "shoulder_pan_joint", "fetch": "shoulder_pan_joint"}


def robot_spec(robot):
    if robot == "panda":
        return robots.robot_spec("panda")
    try:
        return robots.shared_spec(robot)
    except FileNotFoundError as e:
        pytest.skip(str(e))


class Setup:
    """One robot in a planner interface on "vamp", and the same robot for coal."""

    def __init__(self, robot):
        self.robot = robot
        self.spec = robot_spec(robot)
        self.checker = self.spec.checker()
        self.pi = pyqel.PlannerInterface()
        self.name = self.spec.add_to(self.pi)
        self.objects = {}

    def place(self, name, size, pose):
        if name in self.objects:
            self.pi.update_object_pose(name, Pose(*pose))
        else:
            self.pi.add_box(name, size, Pose(*pose))
        self.objects[name] = (size, pose)

    def clear(self):
        for name in self.objects:
            self.pi.remove_object(name)
        self.objects.clear()

    def scene(self):
        scene = dr.Scene()
        for name, (size, pose) in self.objects.items():
            scene.add_box(name, size, pose)
        return scene

    def vamp_free(self, q):
        """The backend's answer for q: a plan from q to q exists only if q is free."""
        self.pi.make_planner([self.name], {"planner_id": "vamp_rrtc", "validity_backend": "vamp"})
        assert self.pi.get_active_validity_backend() == "vamp"
        return len(np.asarray(self.pi.plan(list(q), GoalConstraint(pyqel.JOINTS, [list(q)])).positions)) > 0

    def link_centre(self, q, link):
        _, t = self.checker.shape_poses([q])
        own = [k for k, name in enumerate(self.checker.shape_link) if name == link]
        assert own, f"{self.robot} has no collision shape on {link}"
        return t[0, own].mean(axis=0)


pytestmark = pytest.mark.usefixtures("keep_package_path")


@pytest.fixture(scope="module", params=["panda", "ur5", "fetch"])
def setup(request):
    return Setup(request.param)


def expect_agreement(setup, probes):
    """probes: (label, q) after the scene is set for each; vamp must agree with coal."""
    wrong = []
    for label, q, arrange in probes:
        arrange()
        free = dr.check_state(setup.checker, q, setup.scene()).ok
        if setup.vamp_free(q) != free:
            wrong.append(f"{label}: meshes say {'free' if free else 'colliding'}")
    assert not wrong, "; ".join(wrong)


def quat_turning_z_to(d):
    """wxyz rotation that takes +z onto the unit vector d."""
    z = np.array([0.0, 0.0, 1.0])
    axis = np.cross(z, d)
    s, c = np.linalg.norm(axis), float(np.dot(z, d))
    if s < 1e-12:
        return [1.0, 0.0, 0.0, 0.0] if c > 0 else [0.0, 1.0, 0.0, 0.0]
    half = 0.5 * math.atan2(s, c)
    return [math.cos(half)] + list(math.sin(half) * axis / s)


# A board (its thin side along the direction) moved towards a link of the
# grasp state: from the side and from below the hand, as shelves and objects
# stand near a grasp, and a table from below the base.
PLATES = [
    ("hand from the side", HAND, GRASP, [0.0, 1.0, 0.0]),
    ("hand from below", HAND, GRASP, [0.0, 0.0, -1.0]),
    ("base from below", BASE, GRASP, [0.0, 0.0, -1.0]),
]


@pytest.mark.parametrize("label,links,states,direction", PLATES, ids=[p[0] for p in PLATES])
def test_a_board_near_a_link_is_judged_as_the_meshes_judge_it(setup, label, links, states, direction):
    q, d = states[setup.robot], np.asarray(direction)
    assert dr.check_state(setup.checker, q).ok, "the state collides with itself"
    centre = setup.link_centre(q, links[setup.robot])
    size, rot = [0.3, 0.3, 0.005], quat_turning_z_to(d)
    setup.clear()

    def at(offset):
        return ("board", size, (list(centre + offset * d), rot))

    def collides(offset):
        name, s, pose = at(offset)
        scene = dr.Scene()
        scene.add_box(name, s, pose)
        return not dr.check_state(setup.checker, q, scene).ok

    touching, clear = dr.bisect(collides, 0.0, 0.25)
    probes = []
    for gap in GAPS_MM:
        for side, offset in (("in", touching - gap * 1e-3), ("out", clear + gap * 1e-3)):
            probes.append((f"{label} {gap} mm {side}", q, lambda o=offset: setup.place(*at(o))))
    expect_agreement(setup, probes)


# The UR5 folded onto itself: a free state and a colliding one whose straight
# line first touches the named pair (the shoulder and the wrist links).
UR5_SELF = [
    ("shoulder and gripper", [2.419, -1.794, 2.651, -0.535, -2.927, -2.004],
     [2.419, -2.194, 2.651, -0.535, -2.927, -2.004], {"shoulder_link", "robotiq_85_base_link"}),
    ("forearm and wrist 2", [-2.669, -2.905, 0.251, 2.121, 0.184, 0.701],
     [-2.669, -2.905, 0.251, 1.721, 0.184, 0.701], {"forearm_link", "wrist_2_link"}),
    ("forearm and wrist 3", [1.208, -2.656, -1.563, 1.032, 2.386, -1.66],
     [1.208, -2.656, -1.563, 1.432, 2.386, -1.66], {"forearm_link", "wrist_3_link"}),
    ("upper arm and wrist 1", [1.652, -2.575, 2.464, 2.466, -0.339, -0.459],
     [1.652, -2.575, 2.864, 2.466, -0.339, -0.459], {"upper_arm_link", "wrist_1_link"}),
]


def link_gap(checker, q, a, b):
    """coal's distance between the collision shapes of links a and b at q."""
    R, t = checker.shape_poses([q])
    pose = lambda k: coal.Transform3s(R[0, k], t[0, k])  # noqa: E731
    own = lambda link: [k for k, name in enumerate(checker.shape_link) if name == link]  # noqa: E731
    gap = math.inf
    for i in own(a):
        for j in own(b):
            result = coal.DistanceResult()
            gap = min(gap, coal.distance(checker.shapes[i].geometry, pose(i), checker.shapes[j].geometry, pose(j),
                                         coal.DistanceRequest(), result))
    return gap


@pytest.mark.parametrize("label,free,colliding,pair", UR5_SELF, ids=[c[0] for c in UR5_SELF])
def test_the_ur5_near_its_own_links_is_judged_as_the_meshes_judge_it(label, free, colliding, pair):
    setup = Setup("ur5")
    free, colliding = np.asarray(free), np.asarray(colliding)

    def at(s):
        return free + s * (colliding - free)

    touching, clear = dr.bisect(lambda s: not dr.check_state(setup.checker, at(s)).ok, 1.0, 0.0)
    pairs = {tuple(sorted(n.split("[")[0] for n in p)) for p in dr.colliding_pairs(setup.checker, at(touching))}
    assert pairs == {tuple(sorted(pair))}, pairs
    # Out: the pair's meshes apart by the gap (coal's distance, bisected);
    # in: as far past the contact, which sinks them about as deep.
    probes = []
    for gap in GAPS_MM:
        _, near = dr.bisect(lambda s: link_gap(setup.checker, at(s), *sorted(pair)) < gap * 1e-3, clear, 0.0)
        probes += [(f"{label} {gap} mm in", at(touching + (clear - near)), lambda: None),
                   (f"{label} {gap} mm out", at(near), lambda: None)]
    expect_agreement(setup, probes)


def plan_checked(setup, start, goal):
    setup.pi.make_planner([setup.name], {"planner_id": "vamp_rrtc", "validity_backend": "vamp"})
    q = np.asarray(setup.pi.plan(list(start), GoalConstraint(pyqel.JOINTS, [list(goal)])).positions)
    assert len(q) >= 2, "no path"
    np.testing.assert_allclose(q[0], start, atol=1e-6)
    np.testing.assert_allclose(q[-1], goal, atol=1e-6)
    report = dr.check_path(setup.checker, q, setup.scene(), step=0.005)
    assert report.ok, report


# Where the grasps and tables of real problems are: a shelf board 1 to 4 cm
# below the hand, a table 1 mm below the base.
NEAR = [("shelf 1 cm below the hand", HAND, [0.0, 0.0, -1.0], 0.01),
        ("shelf 4 cm below the hand", HAND, [0.0, 0.0, -1.0], 0.04),
        ("table 1 mm below the base", BASE, [0.0, 0.0, -1.0], 0.001)]


@pytest.mark.parametrize("label,links,direction,gap", NEAR, ids=[c[0] for c in NEAR])
def test_vamp_rrtc_reaches_a_grasp_near_a_board(setup, label, links, direction, gap):
    """From the robot's home (or its grasp state turned away) to the grasp
    state, the board placed by coal at the gap below the link."""
    q, d = GRASP[setup.robot], np.asarray(direction)
    centre = setup.link_centre(q, links[setup.robot])
    size, rot = [0.3, 0.3, 0.02], quat_turning_z_to(d)
    setup.clear()

    def collides(offset):
        scene = dr.Scene()
        scene.add_box("board", size, (list(centre + offset * d), rot))
        return not dr.check_state(setup.checker, q, scene).ok

    _, clear = dr.bisect(collides, 0.0, 0.25)
    setup.place("board", size, (list(centre + (clear + gap) * d), rot))
    start = list(q)
    start[setup.spec.joints.index(YAW[setup.robot])] += 1.2
    assert dr.check_state(setup.checker, start, setup.scene()).ok
    plan_checked(setup, start, q)


@pytest.mark.parametrize("direction", [[-1.0, 0.0, 0.0], [0.0, 1.0, 0.0]], ids=["behind", "beside"])
def test_the_fetch_torso_decides_a_board_7_mm_away_on_its_finer_spheres(direction):
    """The torso's finer level (5 mm) holds a board 7 mm off its back or its
    side free on the spheres alone; its 10 mm cover would have asked coal."""
    setup = Setup("fetch")
    q, d = GRASP["fetch"], np.asarray(direction)
    centre = setup.link_centre(q, "torso_lift_link")
    size, rot = [0.3, 0.3, 0.005], quat_turning_z_to(d)

    def collides(offset):
        scene = dr.Scene()
        scene.add_box("board", size, (list(centre + offset * d), rot))
        return not dr.check_state(setup.checker, q, scene).ok

    _, clear = dr.bisect(collides, 0.0, 0.5)
    setup.place("board", size, (list(centre + (clear + 0.007) * d), rot))
    assert dr.check_state(setup.checker, q, setup.scene()).ok
    assert setup.vamp_free(q)
    assert setup.pi.get_planning_stats()["bonus_stats"]["vamp_coal_confirmations"] == 0

"""MotionBenchMaker problems read from ../shared/mbm_dev: a scene and a
request YAML file per problem, for the Panda, UR5 and Fetch of
../shared/robots.

A scene lists `world.collision_objects`, each with `primitives` (box
[x, y, z], cylinder [height, radius], sphere [radius]), `primitive_poses`
and, optionally, an object `pose` that the primitive poses are relative to;
all in the frame of the URDF's root link, which is the world here (no base
pose). A request holds the start (`start_state.joint_state`, of which only
the move group's joints are read) and one joint goal
(`goal_constraints[0].joint_constraints`).

The files are read by demo/mbm_format.py, which the MotionBenchMaker demo
uses too.
"""
import sys

import numpy as np

import robots
from robots import dense_recheck as dr

sys.path.insert(0, str(robots.REPO / "demo"))
import mbm_format  # noqa: E402
from mbm_format import read_request, read_scene  # noqa: E402

FAMILIES = ("bookshelf_small", "bookshelf_tall", "bookshelf_thin", "box", "cage", "table_pick",
            "table_under_pick")
FIRST_INDEX = 91  # the sample holds problems 91..100 of each family
# Joint values this far outside a limit are put on it (the files round some
# limits, e.g. -pi against a URDF's -3.14159); further out they are errors.
LIMIT_SNAP = 1e-4


def root():
    return robots.REPO.parent / "shared" / "mbm_dev"


def problem_files(robot, family, index):
    """(scene, request) paths of problem `index` (0-based within the family)."""
    folder = root() / robot / f"{family}_{robot}"
    n = FIRST_INDEX + index
    return folder / f"scene{n:04d}.yaml", folder / f"request{n:04d}.yaml"


def count(robot, family):
    """How many problems of the family are on disk."""
    folder = root() / robot / f"{family}_{robot}"
    return len(list(folder.glob("request*.yaml"))) if folder.is_dir() else 0


class Problem:
    """A MotionBenchMaker problem, with the interface of the seeded
    problems the runner uses (start, goal, scene(), add_to(pi))."""

    def __init__(self, robot, family, index, shapes, start, goal, snapped=()):
        self.robot, self.family, self.index = robot, family, index
        self.shapes = shapes
        self.start, self.goal = np.asarray(start, float), np.asarray(goal, float)
        self.snapped = list(snapped)  # joints put back onto a limit, e.g. ["goal wrist_roll_joint"]

    @property
    def name(self):
        return f"{self.robot}_{self.family}_{FIRST_INDEX + self.index:04d}"

    def scene(self):
        scene = dr.Scene()
        for s in self.shapes:
            if s.kind == "box":
                scene.add_box(s.name, s.size, s.pose)
            elif s.kind == "cylinder":
                scene.add_cylinder(s.name, s.radius, s.length, s.pose)
            else:
                scene.add_sphere(s.name, s.radius, s.pose)
        return scene

    def add_to(self, pi):
        mbm_format.add_to(pi, self.shapes)

    def to_text(self):
        """The OMPL peer's problem file (see bench/ompl_peer/problem_file.h)."""
        def num(v):
            return " ".join(repr(float(x)) for x in v)

        lines = []
        for s in self.shapes:
            tail = f"{num(s.position)} {num(s.wxyz)}"
            if s.kind == "box":
                lines.append(f"box {s.name} {num(s.size)} {tail}")
            elif s.kind == "cylinder":
                lines.append(f"cylinder {s.name} {num([s.radius, s.length])} {tail}")
            else:
                lines.append(f"sphere {s.name} {num([s.radius])} {tail}")
        lines += [f"start {num(self.start)}", f"goal {num(self.goal)}"]
        return "\n".join(lines) + "\n"


def _snap(q, lower, upper, joints, label, snapped):
    q = q.copy()
    for i, name in enumerate(joints):
        for bound, outside in ((lower[i], q[i] < lower[i]), (upper[i], q[i] > upper[i])):
            if outside and abs(q[i] - bound) <= LIMIT_SNAP:
                q[i] = bound
                snapped.append(f"{label} {name}")
    return q


def read_problem(spec, family, index, lower=None, upper=None):
    """Problem `index` (0-based) of a family for a robot spec; joint values
    within LIMIT_SNAP outside [lower, upper] are put on the limit."""
    scene, request = problem_files(spec.name, family, index)
    for p in (scene, request):
        if not p.is_file():
            raise FileNotFoundError(f"no problem file {p}")
    start, goal = read_request(request, spec.joints)
    snapped = []
    if lower is not None:
        start = _snap(start, lower, upper, spec.joints, "start", snapped)
        goal = _snap(goal, lower, upper, spec.joints, "goal", snapped)
    return Problem(spec.name, family, index, read_scene(scene), start, goal, snapped)


REACH_SAMPLES = 4000  # random joint vectors the reach box is taken over
REACH_MARGIN = 0.1    # m around it: shapes between samples, and room for the search's grid


def reach_box(checker, samples=REACH_SAMPLES, margin=REACH_MARGIN, seed=0):
    """(lo, hi) corners of a box holding every collision shape of the robot
    over random joint vectors within its limits, grown by `margin`."""
    rng = np.random.default_rng(seed)
    qs = rng.uniform(checker.lower, checker.upper, size=(samples, checker.dof))
    R, t = checker.shape_poses(qs)
    lo, hi = dr._world_aabb(checker._center, checker._half, R, t)
    return lo.min(axis=(0, 1)) - margin, hi.max(axis=(0, 1)) + margin


def grid_config(checker, resolution=0.02):
    """A pyqel.GridConfig over the robot's reach box."""
    return mbm_format.grid_config(*reach_box(checker), resolution)


class Source:
    """The problems of one robot: read_problem with the robot's limits, the
    checker the answers are re-checked with, and the planning grid."""

    def __init__(self, robot):
        self.spec = robots.shared_spec(robot)
        self.checker = self.spec.checker()
        self._grid = None

    def grid_config(self):
        if self._grid is None:
            self._grid = grid_config(self.checker)
        return self._grid

    def problem(self, family, index, seed=0):
        del seed  # the problems are files
        return read_problem(self.spec, family, index, self.checker.lower, self.checker.upper)

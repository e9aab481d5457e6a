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

Only the YAML is read: nothing of the tools the problems were made with is
imported or run.
"""
import math
import pathlib

import numpy as np

import robots
from robots import dense_recheck as dr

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


def _load(path):
    import yaml  # bench/requirements.txt

    with open(path) as f:
        data = yaml.safe_load(f)
    if not isinstance(data, dict):
        raise ValueError(f"{path}: not a YAML mapping")
    return data


def _pose(entry, where):
    """4x4 of a {position: [3], orientation: [x, y, z, w]} entry."""
    try:
        p = [float(v) for v in entry["position"]]
        x, y, z, w = (float(v) for v in entry["orientation"])
    except (KeyError, TypeError, ValueError) as e:
        raise ValueError(f"{where}: a pose needs position [x, y, z] and orientation [x, y, z, w] ({e})")
    if len(p) != 3:
        raise ValueError(f"{where}: position needs 3 values, got {len(p)}")
    return dr.pose_matrix((p, [w, x, y, z]))


def _wxyz(m):
    """Unit quaternion (w, x, y, z) of the rotation of a 4x4."""
    R = m[:3, :3]
    w = math.sqrt(max(0.0, 1.0 + R[0, 0] + R[1, 1] + R[2, 2])) / 2
    x = math.copysign(math.sqrt(max(0.0, 1.0 + R[0, 0] - R[1, 1] - R[2, 2])) / 2, R[2, 1] - R[1, 2])
    y = math.copysign(math.sqrt(max(0.0, 1.0 - R[0, 0] + R[1, 1] - R[2, 2])) / 2, R[0, 2] - R[2, 0])
    z = math.copysign(math.sqrt(max(0.0, 1.0 - R[0, 0] - R[1, 1] + R[2, 2])) / 2, R[1, 0] - R[0, 1])
    q = np.array([w, x, y, z])
    return (q / np.linalg.norm(q)).tolist()


class Shape:
    """One primitive: kind "box" (size [3], full edges), "cylinder" (radius,
    length along its z axis) or "sphere" (radius); `pose` a 4x4 in the root frame."""

    def __init__(self, name, kind, pose, size=None, radius=None, length=None):
        self.name, self.kind, self.pose = name, kind, pose
        self.size, self.radius, self.length = size, radius, length

    @property
    def position(self):
        return self.pose[:3, 3].tolist()

    @property
    def wxyz(self):
        return _wxyz(self.pose)


def read_scene(path):
    """The primitives of a scene file, in the order of the file."""
    data = _load(path)
    objects = ((data.get("world") or {}).get("collision_objects")) or []
    shapes = []
    for k, obj in enumerate(objects):
        oid = str(obj.get("id", f"object{k}"))
        where = f"{path.name}: object {oid}"
        if obj.get("meshes") or obj.get("planes"):
            raise ValueError(f"{where}: only primitives are read, it has meshes or planes")
        base = _pose(obj["pose"], where) if obj.get("pose") else np.eye(4)
        prims, poses = obj.get("primitives") or [], obj.get("primitive_poses") or []
        if len(prims) != len(poses):
            raise ValueError(f"{where}: {len(prims)} primitives but {len(poses)} primitive poses")
        for j, (prim, pose) in enumerate(zip(prims, poses)):
            name = oid if len(prims) == 1 else f"{oid}/{j}"
            m = base @ _pose(pose, f"{where} primitive {j}")
            kind, dims = prim.get("type"), [float(v) for v in prim.get("dimensions") or []]
            need = {"box": 3, "cylinder": 2, "sphere": 1}.get(kind)
            if need is None:
                raise ValueError(f"{where}: unknown primitive type {kind!r}")
            if len(dims) != need or min(dims) <= 0:
                raise ValueError(f"{where}: a {kind} needs {need} positive dimensions, got {dims}")
            if kind == "box":
                shapes.append(Shape(name, kind, m, size=dims))
            elif kind == "cylinder":  # [height, radius]
                shapes.append(Shape(name, kind, m, radius=dims[1], length=dims[0]))
            else:
                shapes.append(Shape(name, kind, m, radius=dims[0]))
    return shapes


def read_request(path, joints):
    """(start, goal) joint vectors over `joints`, in that order."""
    data = _load(path)
    state = (data.get("start_state") or {}).get("joint_state") or {}
    names, values = list(state.get("name") or []), list(state.get("position") or [])
    if len(names) != len(values):
        raise ValueError(f"{path.name}: start state has {len(names)} names and {len(values)} positions")
    start_of = dict(zip(names, (float(v) for v in values)))
    goals = data.get("goal_constraints") or []
    if not goals:
        raise ValueError(f"{path.name}: no goal constraint")
    goal_of = {c["joint_name"]: float(c["position"]) for c in goals[0].get("joint_constraints") or []}
    for label, of in (("start state", start_of), ("joint goal", goal_of)):
        missing = [j for j in joints if j not in of]
        if missing:
            raise ValueError(f"{path.name}: the {label} has no value for {', '.join(missing)}")
    return np.array([start_of[j] for j in joints]), np.array([goal_of[j] for j in joints])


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
        import pyqel

        for s in self.shapes:
            pose = pyqel.Pose(s.position, s.wxyz)
            if s.kind == "box":
                pi.add_box(s.name, list(s.size), pose)
            elif s.kind == "cylinder":
                pi.add_cylinder(s.name, s.radius, s.length, pose)
            else:
                pi.add_sphere(s.name, s.radius, pose)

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
    """A pyqel.GridConfig over the robot's reach box: the default grid (2 m
    from the origin up) leaves out the MotionBenchMaker goals below the
    Panda's base and the Fetch's high shelves."""
    import pyqel

    lo, hi = reach_box(checker)
    lo = np.floor(lo / resolution) * resolution
    hi = np.ceil(hi / resolution) * resolution
    config = pyqel.GridConfig()
    config.resolution = resolution
    config.origin_x, config.origin_y, config.origin_z = (float(v) for v in lo)
    config.size_x, config.size_y, config.size_z = (float(v) for v in hi - lo)
    return config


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

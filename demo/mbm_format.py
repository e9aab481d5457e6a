"""Reads MotionBenchMaker problems: a scene and a request YAML file each.

A scene lists `world.collision_objects`, each with `primitives` (box
[x, y, z], cylinder [height, radius], sphere [radius]), `primitive_poses`
and, optionally, an object `pose` that the primitive poses are relative to;
poses are `position` [x, y, z] and `orientation` [x, y, z, w], in the frame
of the robot's root link. A request holds the start
(`start_state.joint_state`, names and positions) and one joint goal
(`goal_constraints[0].joint_constraints`).

The conversions pyqel needs are made here: quaternions become (w, x, y, z),
cylinders (radius, length), and joint values are taken in the order of the
joints asked for (the move group's), leaving out the others (a gripper's).
Only the YAML is read; the tools the problems were made with are not needed.
"""
import math

import numpy as np


def load_yaml(path):
    import yaml

    with open(path) as f:
        data = yaml.safe_load(f)
    if not isinstance(data, dict):
        raise ValueError(f"{path}: not a YAML mapping")
    return data


def quat_wxyz_to_matrix(q):
    """3x3 rotation of a quaternion (w, x, y, z), normalised first."""
    w, x, y, z = np.asarray(q, dtype=float) / np.linalg.norm(q)
    return np.array([
        [1 - 2 * (y * y + z * z), 2 * (x * y - w * z), 2 * (x * z + w * y)],
        [2 * (x * y + w * z), 1 - 2 * (x * x + z * z), 2 * (y * z - w * x)],
        [2 * (x * z - w * y), 2 * (y * z + w * x), 1 - 2 * (x * x + y * y)],
    ])


def pose_matrix(entry, where):
    """4x4 of a {position: [x, y, z], orientation: [x, y, z, w]} entry."""
    try:
        p = [float(v) for v in entry["position"]]
        x, y, z, w = (float(v) for v in entry["orientation"])
    except (KeyError, TypeError, ValueError) as e:
        raise ValueError(f"{where}: a pose needs position [x, y, z] and orientation [x, y, z, w] ({e})")
    if len(p) != 3:
        raise ValueError(f"{where}: position needs 3 values, got {len(p)}")
    m = np.eye(4)
    m[:3, :3] = quat_wxyz_to_matrix([w, x, y, z])
    m[:3, 3] = p
    return m


def matrix_wxyz(m):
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
        return matrix_wxyz(self.pose)


def read_scene(path):
    """The primitives of a scene file, in the order of the file; an object
    of several primitives names them "<id>/<k>"."""
    data = load_yaml(path)
    name = getattr(path, "name", str(path))
    objects = ((data.get("world") or {}).get("collision_objects")) or []
    shapes = []
    for k, obj in enumerate(objects):
        oid = str(obj.get("id", f"object{k}"))
        where = f"{name}: object {oid}"
        if obj.get("meshes") or obj.get("planes"):
            raise ValueError(f"{where}: only primitives are read, it has meshes or planes")
        base = pose_matrix(obj["pose"], where) if obj.get("pose") else np.eye(4)
        prims, poses = obj.get("primitives") or [], obj.get("primitive_poses") or []
        if len(prims) != len(poses):
            raise ValueError(f"{where}: {len(prims)} primitives but {len(poses)} primitive poses")
        for j, (prim, pose) in enumerate(zip(prims, poses)):
            label = oid if len(prims) == 1 else f"{oid}/{j}"
            m = base @ pose_matrix(pose, f"{where} primitive {j}")
            kind, dims = prim.get("type"), [float(v) for v in prim.get("dimensions") or []]
            need = {"box": 3, "cylinder": 2, "sphere": 1}.get(kind)
            if need is None:
                raise ValueError(f"{where}: unknown primitive type {kind!r}")
            if len(dims) != need or min(dims) <= 0:
                raise ValueError(f"{where}: a {kind} needs {need} positive dimensions, got {dims}")
            if kind == "box":
                shapes.append(Shape(label, kind, m, size=dims))
            elif kind == "cylinder":  # [height, radius]
                shapes.append(Shape(label, kind, m, radius=dims[1], length=dims[0]))
            else:
                shapes.append(Shape(label, kind, m, radius=dims[0]))
    return shapes


def read_request(path, joints):
    """(start, goal) arrays of the request's values of `joints`, in that order."""
    data = load_yaml(path)
    name = getattr(path, "name", str(path))
    state = (data.get("start_state") or {}).get("joint_state") or {}
    names, values = list(state.get("name") or []), list(state.get("position") or [])
    if len(names) != len(values):
        raise ValueError(f"{name}: start state has {len(names)} names and {len(values)} positions")
    start_of = dict(zip(names, (float(v) for v in values)))
    goals = data.get("goal_constraints") or []
    if not goals:
        raise ValueError(f"{name}: no goal constraint")
    goal_of = {c["joint_name"]: float(c["position"]) for c in goals[0].get("joint_constraints") or []}
    for label, of in (("start state", start_of), ("joint goal", goal_of)):
        missing = [j for j in joints if j not in of]
        if missing:
            raise ValueError(f"{name}: the {label} has no value for {', '.join(missing)}")
    return np.array([start_of[j] for j in joints]), np.array([goal_of[j] for j in joints])


def grid_config(lo, hi, resolution=0.02):
    """A pyqel.GridConfig holding the box from corner `lo` to `hi`, widened
    to whole cells. MotionBenchMaker goals lie outside the default grid
    (2 m from the origin up): below the Panda's base, on the Fetch's high
    shelves."""
    import pyqel

    lo = np.floor(np.asarray(lo, dtype=float) / resolution) * resolution
    hi = np.ceil(np.asarray(hi, dtype=float) / resolution) * resolution
    config = pyqel.GridConfig()
    config.resolution = resolution
    config.origin_x, config.origin_y, config.origin_z = (float(v) for v in lo)
    config.size_x, config.size_y, config.size_z = (float(v) for v in hi - lo)
    return config


def add_to(pi, shapes):
    """Adds the shapes to a pyqel.PlannerInterface as obstacles."""
    import pyqel

    for s in shapes:
        pose = pyqel.Pose(s.position, s.wxyz)
        if s.kind == "box":
            pi.add_box(s.name, list(s.size), pose)
        elif s.kind == "cylinder":
            pi.add_cylinder(s.name, s.radius, s.length, pose)
        else:
            pi.add_sphere(s.name, s.radius, pose)

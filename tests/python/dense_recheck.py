"""An independent collision re-checker for planned joint paths.

It shares nothing with pyqel's own checker: kinematics come from pinocchio's
Python bindings, collision geometry is read from the URDF's <collision>
elements here, and meshes are parsed from the files with numpy (never through
coal's or pinocchio's mesh loaders) into coal.BVHModelOBBRSS. Primitives are
coal shapes of their exact size, never inflated.

    robot = RobotModel(urdf, srdf, package_dirs=[share], joint_names=[...])
    scene = Scene()
    scene.add_box("wall", [0.005, 1.0, 1.0], [0.5, 0.0, 0.5])
    scene.add_robot("other", other_model, q_other)
    report = check_path(robot, positions, scene, step=0.005)
    assert report.ok, report

Self checks cover every pair of distinct links with geometry minus the SRDF's
disable_collisions pairs and minus links joined directly by a joint (they
touch at the joint by design). A robot loaded without an SRDF skips self
checks unless `self_collision=True` is passed.

Mesh against mesh is a triangle test: a link wholly inside another link's
mesh, with no surfaces crossing, is not seen. Dense paths enter such a state
through a surface crossing first, which is seen.
"""
import math
import os
import pathlib
import struct
import xml.etree.ElementTree as ET

import numpy as np

import coal
import pinocchio as pin

__all__ = [
    "RobotModel", "Scene", "Report", "check_path", "check_state", "colliding_pairs", "interpolate",
    "read_mesh", "read_stl", "read_obj", "make_bvh", "pose_matrix", "lockstep_faults",
]

# Joint positions may sit this far outside the limits (float noise).
LIMIT_TOLERANCE = 1e-6


# --------------------------------------------------------------------------- poses

def _quat_wxyz_to_matrix(q):
    w, x, y, z = (float(v) for v in q)
    n = math.sqrt(w * w + x * x + y * y + z * z)
    if n == 0.0:
        raise ValueError("zero quaternion")
    w, x, y, z = w / n, x / n, y / n, z / n
    return np.array([
        [1 - 2 * (y * y + z * z), 2 * (x * y - z * w), 2 * (x * z + y * w)],
        [2 * (x * y + z * w), 1 - 2 * (x * x + z * z), 2 * (y * z - x * w)],
        [2 * (x * z - y * w), 2 * (y * z + x * w), 1 - 2 * (x * x + y * y)],
    ])


def _rpy_to_matrix(r, p, y):
    cr, sr, cp, sp, cy, sy = math.cos(r), math.sin(r), math.cos(p), math.sin(p), math.cos(y), math.sin(y)
    # URDF: R = Rz(yaw) Ry(pitch) Rx(roll).
    return np.array([
        [cy * cp, cy * sp * sr - sy * cr, cy * sp * cr + sy * sr],
        [sy * cp, sy * sp * sr + cy * cr, sy * sp * cr - cy * sr],
        [-sp, cp * sr, cp * cr],
    ])


def pose_matrix(pose=None):
    """A 4x4 pose from None (identity), a 4x4 matrix, a position [x, y, z],
    a (position, quaternion [w, x, y, z]) pair, or anything with
    to_transformation_matrix() (a pyqel.Pose)."""
    if pose is None:
        return np.eye(4)
    if hasattr(pose, "to_transformation_matrix"):
        return np.array(pose.to_transformation_matrix(), dtype=float)
    if isinstance(pose, (tuple, list)) and len(pose) == 2:
        m = np.eye(4)
        m[:3, 3] = np.asarray(pose[0], dtype=float).reshape(3)
        m[:3, :3] = _quat_wxyz_to_matrix(pose[1])
        return m
    a = np.asarray(pose, dtype=float)
    if a.shape == (4, 4):
        return a.copy()
    if a.shape == (3,):
        m = np.eye(4)
        m[:3, 3] = a
        return m
    raise ValueError(f"cannot read a pose from {pose!r}")


def _origin_matrix(elem):
    m = np.eye(4)
    if elem is None:
        return m
    xyz = [float(v) for v in elem.get("xyz", "0 0 0").split()]
    rpy = [float(v) for v in elem.get("rpy", "0 0 0").split()]
    m[:3, :3] = _rpy_to_matrix(*rpy)
    m[:3, 3] = xyz
    return m


# --------------------------------------------------------------------------- meshes

def read_stl(path):
    """(vertices (n, 3), triangles (m, 3)) of a binary or ASCII STL file.
    Vertices are not merged: each facet brings its own three."""
    data = pathlib.Path(path).read_bytes()
    if len(data) >= 84:
        count = struct.unpack_from("<I", data, 80)[0]
        if len(data) == 84 + 50 * count:
            rec = np.dtype([("n", "<f4", 3), ("v", "<f4", (3, 3)), ("a", "<u2")])
            facets = np.frombuffer(data, dtype=rec, count=count, offset=84)
            vertices = facets["v"].reshape(-1, 3).astype(float)
            return vertices, np.arange(3 * count).reshape(-1, 3)
    text = data.decode("ascii", errors="strict")
    if not text.lstrip().lower().startswith("solid"):
        raise ValueError(f"{path}: neither a binary nor an ASCII STL file")
    vertices = []
    for line in text.splitlines():
        parts = line.split()
        if parts and parts[0].lower() == "vertex":
            vertices.append([float(v) for v in parts[1:4]])
    if len(vertices) % 3:
        raise ValueError(f"{path}: ASCII STL with {len(vertices)} vertices, not a multiple of 3")
    vertices = np.array(vertices, dtype=float).reshape(-1, 3)
    return vertices, np.arange(len(vertices)).reshape(-1, 3)


def read_obj(path):
    """(vertices, triangles) of a Wavefront OBJ file: every object and group
    ("o", "g", "usemtl" lines) in one mesh, indices global to the file as OBJ
    defines them, negative indices relative to the vertices read so far,
    polygons fan-triangulated."""
    vertices, triangles = [], []
    with open(path, "r", errors="replace") as f:
        for lineno, line in enumerate(f, 1):
            parts = line.split("#", 1)[0].split()
            if not parts:
                continue
            if parts[0] == "v":
                vertices.append([float(v) for v in parts[1:4]])
            elif parts[0] == "f":
                idx = []
                for token in parts[1:]:
                    i = int(token.split("/")[0])
                    i = i - 1 if i > 0 else len(vertices) + i
                    if not 0 <= i < len(vertices):
                        raise ValueError(f"{path}:{lineno}: face index {token} out of range")
                    idx.append(i)
                for k in range(1, len(idx) - 1):
                    triangles.append([idx[0], idx[k], idx[k + 1]])
    return np.array(vertices, dtype=float).reshape(-1, 3), np.array(triangles, dtype=int).reshape(-1, 3)


def read_mesh(path, scale=(1.0, 1.0, 1.0)):
    suffix = pathlib.Path(path).suffix.lower()
    if suffix == ".stl":
        v, t = read_stl(path)
    elif suffix == ".obj":
        v, t = read_obj(path)
    else:
        # No robot used here ships DAE collision meshes.
        raise ValueError(f"{path}: unsupported mesh format {suffix!r} (STL and OBJ are read)")
    if len(t) == 0:
        raise ValueError(f"{path}: mesh without triangles")
    return v * np.asarray(scale, dtype=float).reshape(1, 3), t


def make_bvh(vertices, triangles):
    bvh = coal.BVHModelOBBRSS()
    bvh.beginModel(len(triangles), len(vertices))
    bvh.addVertices(np.ascontiguousarray(vertices, dtype=float))
    bvh.addTriangles(np.ascontiguousarray(triangles, dtype=np.int64))
    bvh.endModel()
    return bvh


class Shape:
    """A coal geometry with its local axis-aligned half extents about `center`."""

    __slots__ = ("name", "geometry", "center", "half")

    def __init__(self, name, geometry, center, half):
        self.name, self.geometry = name, geometry
        self.center = np.asarray(center, dtype=float)
        self.half = np.asarray(half, dtype=float)

    @staticmethod
    def box(name, size):
        size = np.asarray(size, dtype=float).reshape(3)
        if np.any(size <= 0):
            raise ValueError(f"{name}: box sizes must be positive, got {size.tolist()}")
        return Shape(name, coal.Box(*size), np.zeros(3), size / 2)

    @staticmethod
    def sphere(name, radius):
        if radius <= 0:
            raise ValueError(f"{name}: sphere radius must be positive, got {radius}")
        return Shape(name, coal.Sphere(radius), np.zeros(3), np.full(3, radius))

    @staticmethod
    def cylinder(name, radius, length):
        if radius <= 0 or length <= 0:
            raise ValueError(f"{name}: cylinder radius and length must be positive")
        return Shape(name, coal.Cylinder(radius, length), np.zeros(3), [radius, radius, length / 2])

    @staticmethod
    def mesh(name, vertices, triangles):
        lo, hi = vertices.min(axis=0), vertices.max(axis=0)
        return Shape(name, make_bvh(vertices, triangles), (lo + hi) / 2, (hi - lo) / 2)


def _world_aabb(shape_center, shape_half, R, t):
    """World AABBs (lo, hi) of local boxes under rotations R (..., 3, 3) and translations t."""
    c = np.einsum("...ij,...j->...i", R, shape_center) + t
    h = np.einsum("...ij,...j->...i", np.abs(R), shape_half)
    return c - h, c + h


def _transform(m):
    return coal.Transform3s(np.ascontiguousarray(m[:3, :3]), np.ascontiguousarray(m[:3, 3]))


# --------------------------------------------------------------------------- robots

def _resolve(uri, urdf_dir, package_dirs):
    if uri.startswith("package://"):
        rest = uri[len("package://"):]
        for d in package_dirs:
            d = pathlib.Path(d)
            for candidate in (d / rest, d.parent / rest):
                if candidate.is_file():
                    return candidate
        raise FileNotFoundError(f"mesh {uri} not found under {list(map(str, package_dirs))}")
    if uri.startswith("file://"):
        uri = uri[len("file://"):]
    p = pathlib.Path(uri)
    if not p.is_absolute():
        p = pathlib.Path(urdf_dir) / p
    if not p.is_file():
        raise FileNotFoundError(f"mesh {uri} not found")
    return p


class RobotModel:
    """Kinematics (pinocchio) and exact collision geometry of one robot.

    joint_names: the move group, in the order of the joint vectors passed to
    the checks; every other joint stays at `fixed_q` (name -> value) or at
    pinocchio's neutral value. base_pose: the pose of the URDF root in the
    world (see pose_matrix).
    """

    def __init__(self, urdf_path, srdf_path=None, package_dirs=(), joint_names=None,
                 base_pose=None, fixed_q=None, self_collision=None):
        urdf_path = pathlib.Path(urdf_path)
        self.urdf_path = urdf_path
        package_dirs = list(package_dirs) or [
            p for p in os.environ.get("ROS_PACKAGE_PATH", "").split(os.pathsep) if p]
        package_dirs.append(urdf_path.parent)
        self.model = pin.buildModelFromUrdf(str(urdf_path))
        self.data = self.model.createData()
        self.base = pose_matrix(base_pose)

        # Move group -> pinocchio configuration.
        if joint_names is None:
            joint_names = [n for j, n in zip(self.model.joints[1:], list(self.model.names)[1:])
                           if j.nq == 1]
        self.joint_names = list(joint_names)
        self._q0 = pin.neutral(self.model)
        self._idx = []
        lower, upper = [], []
        for name in self.joint_names:
            if not self.model.existJointName(name):
                raise ValueError(f"joint {name!r} is not in {urdf_path.name}")
            joint = self.model.joints[self.model.getJointId(name)]
            if joint.nq != 1:
                raise ValueError(f"joint {name!r} has {joint.nq} coordinates; only 1-dof joints are planned")
            self._idx.append(joint.idx_q)
            lower.append(self.model.lowerPositionLimit[joint.idx_q])
            upper.append(self.model.upperPositionLimit[joint.idx_q])
        self._idx = np.array(self._idx, dtype=int)
        self.lower, self.upper = np.array(lower), np.array(upper)
        for name, value in (fixed_q or {}).items():
            if not self.model.existJointName(name):
                raise ValueError(f"fixed joint {name!r} is not in {urdf_path.name}")
            self._q0[self.model.joints[self.model.getJointId(name)].idx_q] = value

        # Collision geometry, attached to the joint that moves each link.
        root = ET.parse(urdf_path).getroot()
        self.shapes, self.shape_link, joint_of, local = [], [], [], []
        for link in root.findall("link"):
            lname = link.get("name")
            elems = link.findall("collision")
            if not elems:
                continue
            fid = self.model.getFrameId(lname, pin.FrameType.BODY)
            if fid >= len(self.model.frames):
                raise ValueError(f"link {lname!r} has no frame in the pinocchio model")
            frame = self.model.frames[fid]
            for k, c in enumerate(elems):
                geom = c.find("geometry")
                if geom is None or len(geom) == 0:
                    raise ValueError(f"link {lname!r}: collision without geometry")
                shape = self._read_geometry(f"{lname}[{k}]", geom[0], urdf_path.parent, package_dirs)
                self.shapes.append(shape)
                self.shape_link.append(lname)
                joint_of.append(frame.parentJoint)
                local.append(frame.placement.homogeneous @ _origin_matrix(c.find("origin")))
        self._joint_of = np.array(joint_of, dtype=int)
        self._local = np.array(local).reshape(-1, 4, 4)
        self._joints = sorted(set(joint_of))
        self._joint_slot = np.array([self._joints.index(j) for j in joint_of], dtype=int)
        self._center = np.array([s.center for s in self.shapes]).reshape(-1, 3)
        self._half = np.array([s.half for s in self.shapes]).reshape(-1, 3)

        # Self pairs: distinct links with geometry, minus the SRDF's disabled
        # pairs and minus links joined by a joint, which touch there by design
        # (the UR5's SRDF leaves its ee_link box inside wrist_3_link unlisted).
        self.srdf_path = srdf_path
        disabled = {frozenset((j.find("parent").get("link"), j.find("child").get("link")))
                    for j in root.findall("joint")}
        if srdf_path is not None:
            for d in ET.parse(srdf_path).getroot().iter("disable_collisions"):
                disabled.add(frozenset((d.get("link1"), d.get("link2"))))
        check_self = srdf_path is not None if self_collision is None else bool(self_collision)
        pairs = []
        if check_self:
            for a in range(len(self.shapes)):
                for b in range(a + 1, len(self.shapes)):
                    la, lb = self.shape_link[a], self.shape_link[b]
                    if la != lb and frozenset((la, lb)) not in disabled:
                        pairs.append((a, b))
        self.self_pairs = np.array(pairs, dtype=int).reshape(-1, 2)

    @staticmethod
    def _read_geometry(name, g, urdf_dir, package_dirs):
        if g.tag == "box":
            return Shape.box(name, [float(v) for v in g.get("size").split()])
        if g.tag == "sphere":
            return Shape.sphere(name, float(g.get("radius")))
        if g.tag == "cylinder":
            return Shape.cylinder(name, float(g.get("radius")), float(g.get("length")))
        if g.tag == "mesh":
            path = _resolve(g.get("filename"), urdf_dir, package_dirs)
            scale = [float(v) for v in g.get("scale", "1 1 1").split()]
            return Shape.mesh(name, *read_mesh(path, scale))
        raise ValueError(f"{name}: unsupported collision geometry <{g.tag}>")

    @property
    def dof(self):
        return len(self.joint_names)

    def full_q(self, q):
        q = np.asarray(q, dtype=float).reshape(-1)
        if q.shape != (self.dof,):
            raise ValueError(f"expected {self.dof} joint values, got {q.size}")
        full = self._q0.copy()
        full[self._idx] = q
        return full

    def shape_poses(self, qs):
        """World rotations (N, G, 3, 3) and translations (N, G, 3) of every
        collision shape for joint vectors qs (N, dof)."""
        qs = np.asarray(qs, dtype=float).reshape(-1, self.dof)
        n, J = len(qs), len(self._joints)
        M = np.empty((n, J, 4, 4))
        full = np.repeat(self._q0[None, :], n, axis=0)
        full[:, self._idx] = qs
        model, data, joints = self.model, self.data, self._joints
        for i in range(n):
            pin.forwardKinematics(model, data, full[i])
            for k, j in enumerate(joints):
                M[i, k] = data.oMi[j].homogeneous
        W = self.base @ M[:, self._joint_slot] @ self._local
        return W[..., :3, :3], W[..., :3, 3]

    def limit_violation(self, q):
        """Name of the first joint outside its limits, or None."""
        q = np.asarray(q, dtype=float)
        bad = np.nonzero((q < self.lower - LIMIT_TOLERANCE) | (q > self.upper + LIMIT_TOLERANCE))[0]
        return self.joint_names[bad[0]] if len(bad) else None


# --------------------------------------------------------------------------- scene

class Scene:
    """Fixed obstacles and other robots at fixed joint states, all obstacles."""

    def __init__(self):
        self.shapes = []
        self.poses = []

    def _add(self, shape, pose):
        if any(s.name == shape.name for s in self.shapes):
            raise ValueError(f"an obstacle named {shape.name!r} is already in the scene")
        self.shapes.append(shape)
        self.poses.append(pose_matrix(pose))
        return shape.name

    def add_box(self, name, size, pose=None):
        """A box with full edge lengths `size`, centred at `pose`."""
        return self._add(Shape.box(name, size), pose)

    def add_sphere(self, name, radius, pose=None):
        return self._add(Shape.sphere(name, radius), pose)

    def add_cylinder(self, name, radius, length, pose=None):
        """A cylinder along its local z axis, centred at `pose`."""
        return self._add(Shape.cylinder(name, radius, length), pose)

    def add_mesh(self, name, path, scale=(1.0, 1.0, 1.0), pose=None):
        return self._add(Shape.mesh(name, *read_mesh(path, scale)), pose)

    def add_mesh_data(self, name, vertices, triangles, pose=None):
        return self._add(Shape.mesh(name, np.asarray(vertices, float), np.asarray(triangles, int)), pose)

    def add_robot(self, name, robot, q):
        """Another robot, frozen at joint vector q: each of its links is an obstacle."""
        R, t = robot.shape_poses([q])
        for k, shape in enumerate(robot.shapes):
            m = np.eye(4)
            m[:3, :3], m[:3, 3] = R[0, k], t[0, k]
            self._add(Shape(f"{name}/{shape.name}", shape.geometry, shape.center, shape.half), m)
        return name

    def _arrays(self):
        if not self.shapes:
            return np.zeros((0, 3)), np.zeros((0, 3)), []
        P = np.array(self.poses)
        lo, hi = _world_aabb(np.array([s.center for s in self.shapes]),
                             np.array([s.half for s in self.shapes]), P[:, :3, :3], P[:, :3, 3])
        return lo, hi, [_transform(p) for p in P]


# --------------------------------------------------------------------------- checks

class Report:
    """Outcome of a check. When not ok: `index` is the waypoint the faulty
    motion starts from, `fraction` how far along the motion to the next
    waypoint the first bad configuration lies (0 for a waypoint itself), `q`
    that configuration and `pair` the two colliding items (link shape names,
    obstacle names; ("<joint>", "joint limit") for a limit)."""

    def __init__(self, ok=True, index=None, fraction=None, q=None, pair=None, checked=0):
        self.ok, self.index, self.fraction, self.q, self.pair = ok, index, fraction, q, pair
        self.checked = checked

    def __bool__(self):
        return self.ok

    def __repr__(self):
        if self.ok:
            return f"Report(ok, {self.checked} configurations checked)"
        q = None if self.q is None else np.round(self.q, 4).tolist()
        return (f"Report(collision at waypoint {self.index} + {self.fraction:.4f} between "
                f"{self.pair[0]} and {self.pair[1]}, q={q})")


def interpolate(path, step=0.005):
    """Configurations along a joint path such that no joint moves more than
    `step` between consecutive ones, with (segment index, fraction) of each."""
    path = np.asarray(path, dtype=float)
    if path.ndim != 2 or len(path) == 0:
        raise ValueError("a path is a non-empty (n, dof) array of joint vectors")
    qs, where = [path[0][None, :]], [(0, 0.0)]
    for i in range(len(path) - 1):
        gap = float(np.max(np.abs(path[i + 1] - path[i]))) if path.shape[1] else 0.0
        if not math.isfinite(gap):
            raise ValueError(f"non-finite joint values at waypoint {i} or {i + 1}")
        n = max(1, int(math.ceil(gap / step - 1e-12)))
        s = np.arange(1, n + 1) / n
        qs.append(path[i][None, :] + s[:, None] * (path[i + 1] - path[i])[None, :])
        where.extend((i, float(f)) if f < 1.0 else (i + 1, 0.0) for f in s)
    return np.concatenate(qs), where


_REQUEST = coal.CollisionRequest()


def _collides(g1, t1, g2, t2, result):
    result.clear()
    return coal.collide(g1, t1, g2, t2, _REQUEST, result) > 0


def _check_configurations(robot, qs, scene, self_check, limits, chunk=256, found=None):
    """Index of the first bad configuration of qs with its pair, or (None, None).
    With a list `found`, every colliding pair is appended to it instead."""
    obs_lo, obs_hi, obs_tf = scene._arrays() if scene is not None else (np.zeros((0, 3)),) * 2 + ([],)
    obstacles = scene.shapes if scene is not None else []
    pairs = robot.self_pairs if self_check else np.zeros((0, 2), dtype=int)
    result = coal.CollisionResult()
    for begin in range(0, len(qs), chunk):
        block = qs[begin:begin + chunk]
        if limits:
            bad = np.nonzero(np.any((block < robot.lower - LIMIT_TOLERANCE) |
                                    (block > robot.upper + LIMIT_TOLERANCE), axis=1))[0]
            limit_at = bad[0] if len(bad) else len(block)
        else:
            limit_at = len(block)
        R, t = robot.shape_poses(block[:limit_at])
        lo, hi = _world_aabb(robot._center, robot._half, R, t)
        # Candidate pairs from overlapping world AABBs, tested in exact geometry.
        if len(obstacles):
            hit_obs = np.all((lo[:, :, None, :] <= obs_hi[None, None]) &
                             (hi[:, :, None, :] >= obs_lo[None, None]), axis=-1)
        else:
            hit_obs = np.zeros((len(R), len(robot.shapes), 0), dtype=bool)
        if len(pairs):
            a, b = pairs[:, 0], pairs[:, 1]
            hit_self = np.all((lo[:, a] <= hi[:, b]) & (hi[:, a] >= lo[:, b]), axis=-1)
        else:
            hit_self = np.zeros((len(R), 0), dtype=bool)
        busy = np.nonzero(hit_obs.any(axis=(1, 2)) | hit_self.any(axis=1))[0]
        for n in busy:
            tfs = {}

            def tf(g):
                if g not in tfs:
                    m = np.eye(4)
                    m[:3, :3], m[:3, 3] = R[n, g], t[n, g]
                    tfs[g] = _transform(m)
                return tfs[g]

            for g, o in zip(*np.nonzero(hit_obs[n])):
                if _collides(robot.shapes[g].geometry, tf(g), obstacles[o].geometry, obs_tf[o], result):
                    if found is None:
                        return begin + n, (robot.shapes[g].name, obstacles[o].name)
                    found.append((robot.shapes[g].name, obstacles[o].name))
            for p in np.nonzero(hit_self[n])[0]:
                g1, g2 = pairs[p]
                if _collides(robot.shapes[g1].geometry, tf(g1), robot.shapes[g2].geometry, tf(g2), result):
                    if found is None:
                        return begin + n, (robot.shapes[g1].name, robot.shapes[g2].name)
                    found.append((robot.shapes[g1].name, robot.shapes[g2].name))
        if limit_at < len(block):
            return begin + limit_at, (robot.limit_violation(block[limit_at]), "joint limit")
    return None, None


def check_state(robot, q, scene=None, self_check=True, limits=True):
    """Report for one joint vector: robot against the scene (obstacles and
    other robots), its own link pairs, and its joint limits."""
    q = np.asarray(q, dtype=float).reshape(1, -1)
    robot.full_q(q[0])
    at, pair = _check_configurations(robot, q, scene, self_check, limits)
    if at is None:
        return Report(True, checked=1)
    return Report(False, 0, 0.0, q[0], pair, checked=1)


def colliding_pairs(robot, q, scene=None, self_check=True):
    """Every colliding (robot shape, obstacle or robot shape) pair at joint vector q."""
    q = np.asarray(q, dtype=float).reshape(1, -1)
    robot.full_q(q[0])
    found = []
    _check_configurations(robot, q, scene, self_check, False, found=found)
    return found


def check_path(robot, path, scene=None, step=0.005, self_check=True, limits=True):
    """Report for a joint path: every consecutive pair of waypoints is
    interpolated linearly so that no joint changes more than `step` between
    checked configurations, and each configuration is checked as check_state does."""
    qs, where = interpolate(path, step)
    robot.full_q(qs[0])
    at, pair = _check_configurations(robot, qs, scene, self_check, limits)
    if at is None:
        return Report(True, checked=len(qs))
    index, fraction = where[at]
    return Report(False, index, fraction, qs[at], pair, checked=at + 1)


def lockstep_faults(robots, paths, boxes=(), step=0.01):
    """Samples at which one of several robots touches a box, another robot or
    itself, all stepping together along their joint paths (no joint moving
    more than `step` between samples; a shorter path waits at its end).
    robots: name -> RobotModel; paths: name -> joint path, in the same names;
    boxes: (name, size, centre) triples. 0 for a sound answer."""
    names = list(robots)
    paths = {n: np.asarray(paths[n], dtype=float) for n in names}
    steps = max(len(p) for p in paths.values())
    joined = np.array([np.concatenate([paths[n][min(k, len(paths[n]) - 1)] for n in names])
                       for k in range(steps)])
    bounds = np.cumsum([0] + [robots[n].dof for n in names])
    samples, _ = interpolate(joined, step=step)
    faults = 0
    for q in samples:
        for i, name in enumerate(names):
            scene = Scene()
            for box, size, centre in boxes:
                scene.add_box(box, size, centre)
            for j in range(i + 1, len(names)):
                scene.add_robot(names[j], robots[names[j]], q[bounds[j]:bounds[j + 1]])
            if not check_state(robots[name], q[bounds[i]:bounds[i + 1]], scene).ok:
                faults += 1
    return faults


def bisect(collides, inside, outside, steps=50):
    """(last colliding, first free) parameters, as close as the steps make them."""
    assert collides(inside) and not collides(outside)
    for _ in range(steps):
        mid = 0.5 * (inside + outside)
        inside, outside = (mid, outside) if collides(mid) else (inside, mid)
    return inside, outside

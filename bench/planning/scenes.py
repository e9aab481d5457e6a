"""Seeded planning problems in five scene families, scaled to each robot.

    bookshelf         three thin boards; the goal reaches in between two
    cage              a cube of thin bars; the goal reaches into it
    table_pick        a table with a few objects; the goal is just above one,
                      approached from above
    table_under_pick  a table on legs; the goal is under its top
    box               an open box; the goal reaches down into it

Each problem is a list of boxes (full edge lengths, world poses) and a start
and a goal joint state, both within the joint limits and collision-free under
dense_recheck with a margin. The robot stands at the origin. Goals are found by
IK through pyqel's compute_ik at a grasp point in the interesting place;
starts are the robot's home turned away from the scene, with noise. Problems
are a pure function of (robot, family, index, seed).

    python bench/planning/scenes.py --dump DIR --robot panda [--count N]

writes one text file per problem with the lines
    box <name> <sx> <sy> <sz> <px> <py> <pz> <qw> <qx> <qy> <qz>
    start <q...>
    goal <q...>
"""
import argparse
import math
import pathlib
import sys
import zlib

import numpy as np

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))

import robots  # noqa: E402
from robots import dense_recheck as dr  # noqa: E402

FAMILIES = ("bookshelf", "cage", "table_pick", "table_under_pick", "box")
THIN = 0.02       # board and bar thickness (m)
MARGIN = 0.01     # clearance of start and goal from every box (m)
LIMIT_MARGIN = 0.02  # distance of start and goal from the joint limits (rad or m)
LAYOUT_TRIES = 60
IK_TRIES = 30


class Problem:
    def __init__(self, robot, family, index, seed, boxes, start, goal):
        self.robot, self.family, self.index, self.seed = robot, family, index, seed
        self.boxes = boxes  # [(name, size[3], position[3], quaternion wxyz[4])]
        self.start = np.asarray(start, dtype=float)
        self.goal = np.asarray(goal, dtype=float)

    @property
    def name(self):
        return f"{self.robot}_{self.family}_{self.index:03d}"

    def scene(self, inflate=0.0):
        scene = dr.Scene()
        for name, size, p, q in self.boxes:
            scene.add_box(name, np.asarray(size) + 2 * inflate, (p, q))
        return scene

    def add_to(self, pi):
        import pyqel

        for name, size, p, q in self.boxes:
            pi.add_box(name, list(size), pyqel.Pose(list(p), list(q)))

    def to_text(self):
        def num(v):
            return " ".join(repr(float(x)) for x in v)

        lines = [f"box {name} {num(size)} {num(p)} {num(q)}" for name, size, p, q in self.boxes]
        lines += [f"start {num(self.start)}", f"goal {num(self.goal)}"]
        return "\n".join(lines) + "\n"

    @staticmethod
    def from_text(text, robot="", family="", index=0, seed=0):
        boxes, start, goal = [], None, None
        for lineno, line in enumerate(text.splitlines(), 1):
            parts = line.split()
            if not parts:
                continue
            if parts[0] == "box" and len(parts) == 12:
                v = [float(x) for x in parts[2:]]
                boxes.append((parts[1], v[0:3], v[3:6], v[6:10]))
            elif parts[0] == "start":
                start = [float(x) for x in parts[1:]]
            elif parts[0] == "goal":
                goal = [float(x) for x in parts[1:]]
            else:
                raise ValueError(f"line {lineno}: cannot read {line!r}")
        if start is None or goal is None:
            raise ValueError("a problem needs a start and a goal line")
        return Problem(robot, family, index, seed, boxes, start, goal)


# --------------------------------------------------------------------------- layouts

def _rz(a):
    c, s = math.cos(a), math.sin(a)
    return np.array([[c, -s, 0.0], [s, c, 0.0], [0.0, 0.0, 1.0]])


class _Frame:
    """A frame turned by `yaw` about the base axis: x points away from the
    robot, z up. Boxes and targets are given in it."""

    def __init__(self, yaw):
        self.yaw, self.R = yaw, _rz(yaw)
        self.boxes = []

    def box(self, name, size, centre, yaw=0.0):
        a = self.yaw + yaw
        q = [math.cos(a / 2), 0.0, 0.0, math.sin(a / 2)]
        self.boxes.append((name, [float(v) for v in size],
                           [float(v) for v in self.R @ np.asarray(centre, float)], q))

    def point(self, p):
        return self.R @ np.asarray(p, float)

    def vector(self, v):
        return self.R @ np.asarray(v, float)


def _bookshelf(spec, rng, f):
    s = spec.s
    depth, width = 0.32 * s, rng.uniform(0.6, 0.8) * s
    gap = rng.uniform(0.27, 0.33) * s
    front = rng.uniform(spec.r_min, spec.r_max - 0.1 * s)
    z0 = spec.z_work + rng.uniform(0.0, 0.15) * s
    for k in range(3):
        f.box(f"board{k}", [depth, width, THIN], [front + depth / 2, 0.0, z0 + k * gap])
    level = rng.integers(0, 2)

    def target():
        p = [front + rng.uniform(0.06, 0.14) * s, rng.uniform(-0.15, 0.15) * s,
             z0 + (level + 0.5) * gap + rng.uniform(-0.03, 0.03) * s]
        return f.point(p), f.vector([1.0, 0.0, 0.0])
    return target


def _cage(spec, rng, f):
    s = spec.s
    side = rng.uniform(0.34, 0.4) * s
    cx = rng.uniform(spec.r_min, spec.r_max) + side / 2 - 0.1 * s
    cz = spec.z_work + side / 2 + rng.uniform(0.0, 0.2) * s
    h = side / 2
    bar = THIN
    k = 0
    # The twelve edges of the cube.
    for sy in (-1, 1):
        for sz in (-1, 1):
            f.box(f"bar{k}", [side + bar, bar, bar], [cx, sy * h, cz + sz * h]); k += 1
    for sx in (-1, 1):
        for sz in (-1, 1):
            f.box(f"bar{k}", [bar, side + bar, bar], [cx + sx * h, 0.0, cz + sz * h]); k += 1
    for sx in (-1, 1):
        for sy in (-1, 1):
            f.box(f"bar{k}", [bar, bar, side + bar], [cx + sx * h, sy * h, cz]); k += 1
    # Middle bars on the back and the sides: the arm comes in from the front or the top.
    f.box(f"bar{k}", [bar, bar, side], [cx + h, 0.0, cz]); k += 1
    for sy in (-1, 1):
        f.box(f"bar{k}", [bar, bar, side], [cx, sy * h, cz]); k += 1
    from_top = rng.random() < 0.5

    def target():
        p = [cx + rng.uniform(-0.05, 0.05) * s, rng.uniform(-0.05, 0.05) * s,
             cz + rng.uniform(-0.06, 0.03) * s]
        a = [0.0, 0.0, -1.0] if from_top else [1.0, 0.0, 0.0]
        return f.point(p), f.vector(a)
    return target


def _table_top(spec, rng, f, height, legs=False):
    s = spec.s
    near = max(spec.base_radius + 0.05, spec.r_min - 0.12 * s)
    depth, width = rng.uniform(0.5, 0.65) * s, rng.uniform(0.9, 1.2) * s
    top = 0.03 * s
    f.box("table", [depth, width, top], [near + depth / 2, 0.0, height - top / 2])
    if legs:
        leg = 0.04 * s
        floor = spec.z_work - 0.3 * s
        for i, (lx, ly) in enumerate([(near, -1), (near, 1), (near + depth, -1), (near + depth, 1)]):
            cx = lx + (leg / 2 if lx == near else -leg / 2)
            f.box(f"leg{i}", [leg, leg, height - top - floor],
                  [cx, ly * (width / 2 - leg / 2), (height - top + floor) / 2])
    return near, depth, width


def _table_pick(spec, rng, f):
    s = spec.s
    height = spec.z_work + rng.uniform(0.0, 0.1) * s
    near, depth, width = _table_top(spec, rng, f, height)
    spots = []
    for k in range(4):
        for _ in range(50):
            size = [rng.uniform(0.04, 0.08) * s, rng.uniform(0.04, 0.08) * s, rng.uniform(0.05, 0.15) * s]
            x = rng.uniform(spec.r_min, min(spec.r_max, near + depth - 0.05 * s))
            y = rng.uniform(-0.3, 0.3) * s
            if all(math.hypot(x - sx, y - sy) > 0.15 * s for sx, sy, _ in spots):
                spots.append((x, y, size))
                f.box(f"object{k}", size, [x, y, height + size[2] / 2], yaw=rng.uniform(-0.5, 0.5))
                break
    x, y, size = spots[0]  # pick the first object from above

    def target():
        p = [x, y, height + size[2] + rng.uniform(0.01, 0.04) * s]
        return f.point(p), f.vector([0.0, 0.0, -1.0])
    return target


def _table_under_pick(spec, rng, f):
    s = spec.s
    height = spec.z_work + rng.uniform(0.35, 0.45) * s
    near, depth, width = _table_top(spec, rng, f, height, legs=True)

    def target():
        p = [near + rng.uniform(0.05, 0.15) * s, rng.uniform(-0.2, 0.2) * s,
             height - 0.03 * s - rng.uniform(0.07, 0.14) * s]
        return f.point(p), f.vector([1.0, 0.0, 0.0])
    return target


def _box(spec, rng, f):
    s = spec.s
    lx, ly, lz = rng.uniform(0.32, 0.4) * s, rng.uniform(0.32, 0.4) * s, rng.uniform(0.18, 0.26) * s
    cx = rng.uniform(spec.r_min, spec.r_max) + 0.05 * s
    bottom = spec.z_work + rng.uniform(0.0, 0.1) * s
    w = THIN
    f.box("bottom", [lx + 2 * w, ly + 2 * w, w], [cx, 0.0, bottom - w / 2])
    for sx in (-1, 1):
        f.box(f"wall_x{'n' if sx < 0 else 'p'}", [w, ly + 2 * w, lz],
              [cx + sx * (lx + w) / 2, 0.0, bottom + lz / 2])
    for sy in (-1, 1):
        f.box(f"wall_y{'n' if sy < 0 else 'p'}", [lx, w, lz], [cx, sy * (ly + w) / 2, bottom + lz / 2])

    def target():
        p = [cx + rng.uniform(-0.06, 0.06) * s, rng.uniform(-0.06, 0.06) * s,
             bottom + rng.uniform(0.04, 0.1) * s]
        return f.point(p), f.vector([0.0, 0.0, -1.0])
    return target


LAYOUTS = {"bookshelf": _bookshelf, "cage": _cage, "table_pick": _table_pick,
           "table_under_pick": _table_under_pick, "box": _box}


# --------------------------------------------------------------------------- problems

def _tool_rotation(approach, roll, axis):
    a = np.asarray(approach, float) / np.linalg.norm(approach)
    ref = np.array([0.0, 0.0, 1.0]) if abs(a[2]) < 0.9 else np.array([1.0, 0.0, 0.0])
    u = np.cross(ref, a)
    u /= np.linalg.norm(u)
    u = u * math.cos(roll) + np.cross(a, u) * math.sin(roll)
    v = np.cross(a, u)
    # Columns: the approach on `axis`, then the next two axes cyclically.
    cols = [None, None, None]
    cols[axis], cols[(axis + 1) % 3], cols[(axis + 2) % 3] = a, u, v
    return np.column_stack(cols)


class Generator:
    """Makes the problems of one robot. Holds a pyqel world for IK only."""

    def __init__(self, robot):
        import pyqel

        self.pyqel = pyqel
        self.spec = robots.robot_spec(robot)
        self.checker = self.spec.checker()
        self.pi = pyqel.PlannerInterface()
        self.art = self.spec.add_to(self.pi)
        self.lower, self.upper = self.checker.lower, self.checker.upper

    def _free(self, q, scene):
        inside = np.all(q >= self.lower + LIMIT_MARGIN) and np.all(q <= self.upper - LIMIT_MARGIN)
        return bool(inside) and dr.check_state(self.checker, q, scene).ok

    def _goal(self, rng, target, scene):
        spec = self.spec
        init_lo = np.maximum(self.lower, -math.pi)
        init_hi = np.minimum(self.upper, math.pi)
        for k in range(IK_TRIES):
            grasp, approach = target()
            m = np.eye(4)
            m[:3, :3] = _tool_rotation(approach, rng.uniform(0, 2 * math.pi), spec.approach_axis)
            m[:3, 3] = grasp - spec.tool_offset * m[:3, :3][:, spec.approach_axis]
            # Seeds near home first (arm-like solutions), then anywhere.
            if k < IK_TRIES // 2:
                init = np.clip(np.asarray(spec.home) + rng.normal(0.0, 0.4, len(spec.home)), init_lo, init_hi)
            else:
                init = rng.uniform(init_lo, init_hi)
            ok, q = self.pi.compute_ik(self.art, self.pyqel.Pose(spec.ik_target(m)), list(init))
            if not ok:
                continue
            q = np.asarray(q, float)
            reached = self.pi.compute_fk(self.art, q)
            if np.linalg.norm(np.asarray(reached.p) - m[:3, 3]) > 0.005:
                continue
            if self._free(q, scene):
                return q
        return None

    def _start(self, rng, yaw, scene, goal):
        spec = self.spec
        for _ in range(50):
            q = np.array(spec.home, float) + rng.normal(0.0, 0.12, len(spec.home))
            q[spec.yaw_joint] = yaw + rng.choice([-1.0, 1.0]) * rng.uniform(0.9, 1.4)
            q = np.clip(q, self.lower + LIMIT_MARGIN, self.upper - LIMIT_MARGIN)
            if np.max(np.abs(q - goal)) > 0.5 and self._free(q, scene):
                return q
        return None

    def problem(self, family, index, seed=0):
        if family not in LAYOUTS:
            raise ValueError(f"unknown scene family {family!r}; known: {', '.join(FAMILIES)}")
        key = [seed, FAMILIES.index(family), zlib.crc32(self.spec.name.encode()), index]
        rng = np.random.default_rng(key)
        for _ in range(LAYOUT_TRIES):
            frame = _Frame(rng.uniform(-0.6, 0.6))
            target = LAYOUTS[family](self.spec, rng, frame)
            p = Problem(self.spec.name, family, index, seed, frame.boxes, [], [])
            scene = p.scene(inflate=MARGIN)
            goal = self._goal(rng, target, scene)
            if goal is None:
                continue
            start = self._start(rng, frame.yaw, scene, goal)
            if start is None:
                continue
            p.start, p.goal = start, goal
            return p
        raise RuntimeError(f"{self.spec.name}/{family}/{index}: no valid problem in {LAYOUT_TRIES} layouts")


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--dump", required=True, metavar="DIR", help="directory for the problem files")
    parser.add_argument("--robot", default="panda", choices=sorted(robots.ROBOTS))
    parser.add_argument("--count", type=int, default=50, help="problems per family (default 50)")
    parser.add_argument("--families", default=",".join(FAMILIES))
    parser.add_argument("--seed", type=int, default=0)
    args = parser.parse_args(argv)
    families = [f for f in args.families.split(",") if f]
    out = pathlib.Path(args.dump)
    out.mkdir(parents=True, exist_ok=True)
    gen = Generator(args.robot)
    for family in families:
        for i in range(args.count):
            p = gen.problem(family, i, args.seed)
            (out / f"{p.name}.txt").write_text(p.to_text())
        print(f"{args.robot}/{family}: {args.count} problems in {out}")


if __name__ == "__main__":
    main()

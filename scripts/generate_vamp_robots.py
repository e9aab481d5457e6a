#!/usr/bin/env python3
"""Generate the sphere-robot modules of platform/vamp from URDF + SRDF.

For each robot this covers every link's collision geometry in the robot's
URDF with spheres (see vamp_sphere_cover.py), reads its SRDF, and writes
platform/vamp/include/vamp/robots/<robot>.hh: the robot's constants, its
sphere tables (spheres, groups of them, one bounding sphere per link),
self-collision pairs, per-joint reach bounds for motion certification, and
straight-line forward kinematics of every centre and of the end-effector
frame, with all constants folded. The module's frame is the URDF root.

    python scripts/generate_vamp_robots.py [--tolerance M] [--jobs N] [--robots-dir DIR] [--out DIR] [ROBOT ...]
    python scripts/generate_vamp_robots.py --list-only [--out DIR]

Every run that writes robot headers also writes robot_list.def beside them,
the one list of robot modules that the build and the registry read, and
cover_room.hh, the module match's pose tolerance, which every cover keeps
room for. --list-only writes just those two, in no time and without the
libraries of scripts/generator-requirements.txt, which the covers need. The emitted files
are committed; the build never runs this script.
"""

import argparse
import concurrent.futures
import glob
import math
import os
import re
import sys
import time
import xml.etree.ElementTree as ET

# numpy and vamp_sphere_cover (scipy, trimesh) are imported by
# load_cover_libraries: writing the list needs neither.
np = cover = None

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
ERD = "{share}/example-robot-data/robots/panda_description"

ROBOTS = {
    "panda": dict(
        struct="Panda", name="panda", urdf=ERD + "/urdf/panda.urdf",
        srdf=ERD + "/srdf/panda.srdf", end_effector="panda_hand",
        joints=[f"panda_joint{i}" for i in range(1, 8)],
        # Fingers are not planned: each is covered over the gripper's whole
        # opening, its spheres fixed in the hand.
        # No finer level: this Panda serves the tests, and its swept fingers
        # take long to cover finely; the planned Panda is panda_mbm below.
        swept=["panda_finger_joint1", "panda_finger_joint2"], extra_disabled=[]),
    # The Panda of ../shared/robots: its fingers are fixed joints at 6.5 cm
    # and its link meshes are not example-robot-data's. Registered under
    # "panda" beside the one above; an articulation gets the first whose
    # spheres contain its geometry.
    "panda_mbm": dict(
        struct="PandaMbm", name="panda", urdf="{robots}/panda/panda.urdf",
        srdf="{robots}/panda/panda.srdf", end_effector="panda_hand",
        joints=[f"panda_joint{i}" for i in range(1, 8)], swept=[], extra_disabled=[], registry="panda",
        fine=["panda_link0", "panda_link5", "panda_link6", "panda_link7", "panda_hand", "panda_leftfinger",
              "panda_rightfinger"]),
    "ur5": dict(
        struct="UR5", name="ur5", urdf="{robots}/ur5/ur5.urdf",
        srdf="{robots}/ur5/ur5.srdf", end_effector="ee_link",
        joints=["shoulder_pan_joint", "shoulder_lift_joint", "elbow_joint",
                "wrist_1_joint", "wrist_2_joint", "wrist_3_joint"],
        swept=[], extra_disabled=[],
        # The links that come within 2 cm of each other or of what is grasped:
        # the shoulder, the forearm, the wrist, the force sensor and the
        # whole gripper.
        fine=["shoulder_link", "forearm_link", "wrist_1_link", "wrist_2_link", "wrist_3_link", "ee_link",
              "fts_robotside", "robotiq_85_base_link", "robotiq_85_left_knuckle_link",
              "robotiq_85_right_knuckle_link", "robotiq_85_left_finger_link", "robotiq_85_right_finger_link",
              "robotiq_85_left_inner_knuckle_link", "robotiq_85_right_inner_knuckle_link",
              "robotiq_85_left_finger_tip_link", "robotiq_85_right_finger_tip_link"],
        # The finger tips close round what is grasped: a search's states
        # near a grasp keep them 1.5 to 3.5 mm from it, where a 3 mm level
        # leaves every motion out of them to coal.
        fine_tolerance={"robotiq_85_left_finger_tip_link": (0.0015, 0.00075),
                        "robotiq_85_right_finger_tip_link": (0.0015, 0.00075)}),
    "fetch": dict(
        struct="Fetch", name="fetch", urdf="{robots}/fetch/fetch.urdf",
        srdf="{robots}/fetch/fetch.srdf", end_effector="gripper_link",
        joints=["torso_lift_joint", "shoulder_pan_joint", "shoulder_lift_joint",
                "upperarm_roll_joint", "elbow_flex_joint", "forearm_roll_joint",
                "wrist_flex_joint", "wrist_roll_joint"],
        swept=[], extra_disabled=[],
        # The first level is coarse (30 mm, 174 spheres): it is compiled in
        # and tested at every state, while the finer levels are walked only
        # where it touches. Against a 10 mm first level (1,203 spheres) that
        # halves a free state's check and the robot unit's compile time.
        tolerance=0.030,
        # Every link under it has a finer level: the arm from the shoulder
        # lift link down, and the torso that the tucked arm and the shelves
        # pass (a 10 mm cover refused boards up to 9 mm from it).
        fine=["base_link", "torso_lift_link", "shoulder_pan_link", "shoulder_lift_link", "upperarm_roll_link",
              "elbow_flex_link", "forearm_roll_link", "wrist_flex_link", "wrist_roll_link", "gripper_link",
              "r_gripper_finger_link", "l_gripper_finger_link", "torso_fixed_link"],
        # The torso's surface is large (0.65 m2): at 3 mm its cover did not
        # finish in an hour on a loaded machine, at 5 mm in 16 minutes. The
        # base, the fixed torso and the shoulder pan link are rarely near
        # anything in use: 10 mm. The gripper, its fingers and the wrist
        # roll link come within 2 cm of what is grasped and of the shelves
        # they reach into: 2 mm.
        fine_tolerance={"torso_lift_link": (0.005, 0.0025), "base_link": (0.010, 0.003),
                        "shoulder_pan_link": (0.010, 0.003), "torso_fixed_link": (0.010, 0.003),
                        "wrist_roll_link": (0.002, 0.001), "gripper_link": (0.002, 0.001),
                        "r_gripper_finger_link": (0.002, 0.001), "l_gripper_finger_link": (0.002, 0.001)}),
    "ridgeback_ur10e": dict(
        struct="RidgebackUR10e", name="ridgebackur10e",
        urdf="{repo}/tests/data/ridgeback_ur10e_spherized.urdf", srdf=None,
        end_effector="ur_tool0",
        joints=["base_x_joint", "base_y_joint", "base_yaw_joint",
                "ur_shoulder_pan_joint", "ur_shoulder_lift_joint", "ur_elbow_joint",
                "ur_wrist_1_joint", "ur_wrist_2_joint", "ur_wrist_3_joint"],
        swept=[],
        # No SRDF for this one: the pairs a UR arm's own sphere model keeps in
        # contact around its joints, and the deck under the arm's shoulder.
        extra_disabled=[("base_link", "ur_shoulder_link"), ("ur_base_link", "ur_upper_arm_link"),
                        ("ur_forearm_link", "ur_wrist_2_link"), ("ur_wrist_1_link", "ur_wrist_3_link")]),
}

# Measuring models: the sphere sets of ../shared's spherized URDFs (VAMP's
# own), taken as they are, so that the benchmark compares kernels on the same
# spheres as the VAMP peer. Bench-only: no planner uses them.
MEASURING = {
    key: dict(ROBOTS[key], struct=ROBOTS[key]["struct"] + "Spherized", urdf=f"{{robots}}/{key}/{key}_spherized.urdf",
              srdf=f"{{robots}}/{key}/{key}.srdf", swept=[], fine=[], tolerance=None)
    for key in ("panda", "ur5", "fetch")
}

MAX_GROUP = 8          # spheres under one bounding sphere
TOLERANCE = 0.010      # the first level's, for a robot that names none
# The finer level of the links a robot's table names under "fine": checked
# only where the link's coarse bounding sphere touches something, it decides
# states the coarse cover leaves within its tolerance of contact.
FINE_TOLERANCE = 0.003
FINE_STEP = 0.0015
# Inner spheres per link: at most INNER_MOST, none smaller than INNER_SMALLEST,
# chosen so that the surface lies within INNER_REACH of one where it can.
INNER_MOST = 64
INNER_SMALLEST = 0.0015
INNER_REACH = 0.002
EPS = 1e-9             # constants this close to 0 or +-1 are folded to them
# The module match accepts a loaded robot whose sphere centres stand up to
# this far from where the module puts them (m); every cover radius keeps this
# much room, with the kernels' own rounding (fk_error_bound) on top. Written
# to COVER_ROOM_FILE, which the match reads.
POSE_TOLERANCE = 1e-5
# Single precision: the unit roundoff and the kernels' sincos error
# (float_vector.hh: "a few float ulps"; taken as 4 ulps of a value below 1).
UNIT_ROUNDOFF = 2.0 ** -24
SINCOS_ERROR = 4 * 2.0 ** -24
# Inner spheres of headers written before the room was kept were shrunk by this.
LEGACY_INNER_SLACK = 2e-5


# ---------------------------------------------------------------- URDF model

def vec(text, default="0 0 0"):
    return [float(v) for v in (text or default).split()]


def rpy_matrix(r, p, y):
    cr, sr, cp, sp, cy, sy = math.cos(r), math.sin(r), math.cos(p), math.sin(p), math.cos(y), math.sin(y)
    return [[cy * cp, cy * sp * sr - sy * cr, cy * sp * cr + sy * sr],
            [sy * cp, sy * sp * sr + cy * cr, sy * sp * cr - cy * sr],
            [-sp, cp * sr, cp * cr]]


def origin_transform(elem):
    o = elem.find("origin") if elem is not None else None
    xyz = vec(o.get("xyz") if o is not None else None)
    rpy = vec(o.get("rpy") if o is not None else None)
    r = rpy_matrix(*rpy)
    return [r[0] + [xyz[0]], r[1] + [xyz[1]], r[2] + [xyz[2]]]


def compose(a, b):
    """3x4 rigid transforms, numeric."""
    out = []
    for i in range(3):
        row = [sum(a[i][k] * b[k][j] for k in range(3)) for j in range(3)]
        row.append(sum(a[i][k] * b[k][3] for k in range(3)) + a[i][3])
        out.append(row)
    return out


def apply(t, p):
    return [sum(t[i][k] * p[k] for k in range(3)) + t[i][3] for i in range(3)]


class Urdf:
    def __init__(self, path, share_dirs):
        root = ET.parse(path).getroot()
        self.path = path
        self.elements = {}
        self.link_order = []
        for link in root.findall("link"):
            name = link.get("name")
            self.elements[name] = cover.link_elements(link, path, share_dirs)
            self.link_order.append(name)
        self.joints = {}
        self.child_joint = {}
        for j in root.findall("joint"):
            name = j.get("name")
            axis = j.find("axis")
            limit = j.find("limit")
            joint = dict(
                name=name, type=j.get("type"), parent=j.find("parent").get("link"),
                child=j.find("child").get("link"), origin=origin_transform(j),
                axis=vec(axis.get("xyz") if axis is not None else None, "1 0 0"),
                lower=float(limit.get("lower", 0)) if limit is not None else 0.0,
                upper=float(limit.get("upper", 0)) if limit is not None else 0.0)
            self.joints[name] = joint
            self.child_joint[joint["child"]] = joint
        roots = [l for l in self.link_order if l not in self.child_joint]
        if len(roots) != 1:
            raise SystemExit(f"{path}: expected one root link, found {roots}")
        # Obstacles arrive in the articulation's root frame: the URDF root.
        self.root = roots[0]

    def chain(self, link):
        """Joints from the base link down to `link`."""
        out = []
        start = link
        while link != self.root:
            if link not in self.child_joint:
                raise SystemExit(f"link '{start}' is not below the base link '{self.root}'")
            j = self.child_joint[link]
            out.append(j)
            link = j["parent"]
        return out[::-1]


def srdf_disabled(path):
    if path is None:
        return set()
    root = ET.parse(path).getroot()
    return {frozenset((d.get("link1"), d.get("link2"))) for d in root.findall("disable_collisions")}


# --------------------------------------------------------- symbolic emitter
#
# A value is a linear form {term: coefficient}; a term is () for the
# constant, (atom,) or (atom, atom) for a product of emitted variables.

def const(c):
    return {(): c} if abs(c) > EPS else {}


def atom(name):
    return {(name,): 1.0}


def add(a, b):
    out = dict(a)
    for k, v in b.items():
        out[k] = out.get(k, 0.0) + v
        if abs(out[k]) <= EPS:
            del out[k]
    return out


def scale(a, c):
    if abs(c) <= EPS:
        return {}
    return {k: v * c for k, v in a.items()}


def is_const(a):
    return all(k == () for k in a)


def const_value(a):
    return a.get((), 0.0)


def mul(a, b):
    if is_const(a):
        return scale(b, const_value(a))
    if is_const(b):
        return scale(a, const_value(b))
    out = {}
    for ka, va in a.items():
        for kb, vb in b.items():
            k = tuple(sorted(ka + kb))
            if len(k) > 2:
                raise ValueError("product of more than two atoms")
            out = add(out, {k: va * vb})
    return out


def fmt(c):
    if abs(c - 1.0) <= EPS:
        c = 1.0
    elif abs(c + 1.0) <= EPS:
        c = -1.0
    text = f"{c:.9g}"
    if not any(ch in text for ch in ".en"):
        text += ".0"
    return text + "f"


class Emitter:
    def __init__(self):
        self.lines = []
        self.count = 0
        self.most_terms = 1   # of any chain rendered

    def render(self, form):
        """C++ expression of a linear form as one fma chain."""
        if not form:
            return "V::zero()"
        self.most_terms = max(self.most_terms, len(form))
        # The constant first, then positive terms, so that the chain rarely
        # starts with a negation.
        terms = sorted(form.items(), key=lambda kv: (len(kv[0]) > 0, kv[1] < 0, kv[0]))
        expr = None
        for key, c in terms:
            if key == ():
                expr = f"V::fill({fmt(c)})"
                continue
            if len(key) == 1:
                x, y = key[0], None
            else:
                x, y = key
            if y is None:
                if abs(c - 1.0) <= EPS:
                    expr = x if expr is None else f"({expr} + {x})"
                    continue
                if abs(c + 1.0) <= EPS and expr is not None:
                    expr = f"({expr} - {x})"
                    continue
                expr = f"{x} * {fmt(c)}" if expr is None else f"fma({x}, V::fill({fmt(c)}), {expr})"
            else:
                if abs(c - 1.0) <= EPS:
                    expr = f"{x} * {y}" if expr is None else f"fma({x}, {y}, {expr})"
                elif abs(c + 1.0) <= EPS and expr is not None:
                    expr = f"({expr} - {x} * {y})"
                else:
                    expr = f"{x} * {y} * {fmt(c)}" if expr is None else f"fma({x} * {y}, V::fill({fmt(c)}), {expr})"
        return expr

    def materialize(self, form, hint="t"):
        """A form that is a constant or a multiple of one atom stays;
        anything else becomes a new variable."""
        if is_const(form):
            return form
        if len(form) == 1 and len(next(iter(form))) == 1:
            return form
        name = f"{hint}{self.count}"
        self.count += 1
        self.lines.append(f"    const V {name} = {self.render(form)};")
        return atom(name)

    def single(self, form):
        """Keep a form usable as a factor: a constant or c * atom."""
        if is_const(form) or (len(form) == 1 and len(next(iter(form))) == 1):
            return form
        return self.materialize(form)


def prune(lines):
    """Drops definitions nothing reads (frames of links without spheres,
    rotation entries of last frames, unused sines and cosines)."""
    lines = list(lines)
    while True:
        text = "\n".join(lines)
        keep = []
        for line in lines:
            m = re.match(r"\s*const V (\w+) =", line)
            t = re.match(r"\s*(?:V (s\d+), (c\d+);|sincos\(q\[\d+\], (s\d+), (c\d+)\);)", line)
            if m:
                if len(re.findall(rf"\b{m.group(1)}\b", text)) == 1:
                    continue
            elif t:
                names = [n for n in t.groups() if n]
                # Each name appears in its declaration and in the sincos call.
                if all(len(re.findall(rf"\b{n}\b", text)) == 2 for n in names):
                    continue
            keep.append(line)
        if len(keep) == len(lines):
            return keep
        lines = keep


def sym_matrix(num):
    return [[const(num[i][j]) for j in range(4)] for i in range(3)]


def sym_compose(a, b):
    out = []
    for i in range(3):
        row = []
        for j in range(3):
            acc = {}
            for k in range(3):
                acc = add(acc, mul(a[i][k], b[k][j]))
            row.append(acc)
        acc = dict(a[i][3])
        for k in range(3):
            acc = add(acc, mul(a[i][k], b[k][3]))
        row.append(acc)
        out.append(row)
    return out


def joint_motion(axis, kind, s, c, q):
    """Symbolic 3x4 transform of a joint at its value (rotation about or
    translation along a unit axis)."""
    n = math.sqrt(sum(v * v for v in axis))
    x, y, z = (v / n for v in axis)
    if kind == "prismatic":
        eye = [[const(1.0 if i == j else 0.0) for j in range(3)] for i in range(3)]
        return [eye[i] + [scale(q, [x, y, z][i])] for i in range(3)]
    # Rodrigues: R = c I + s [a]x + (1 - c) a a^T, with (1 - c) = 1 - c.
    one_minus_c = add(const(1.0), scale(c, -1.0))
    a = [x, y, z]
    cross = [[0.0, -z, y], [z, 0.0, -x], [-y, x, 0.0]]
    rows = []
    for i in range(3):
        row = []
        for j in range(3):
            term = add(scale(c, 1.0 if i == j else 0.0), scale(s, cross[i][j]))
            term = add(term, scale(one_minus_c, a[i] * a[j]))
            row.append(term)
        row.append({})
        rows.append(row)
    return rows


# ------------------------------------------------------------ robot module

def numeric_motion(j, q):
    """4x4 numeric transform of a prismatic joint at q, origin included."""
    m = np.eye(4)
    m[:3, :4] = np.array(j["origin"])
    a = np.array(j["axis"], float)
    move = np.eye(4)
    move[:3, 3] = a / np.linalg.norm(a) * q
    return m @ move


def fixed_matrix(j):
    m = np.eye(4)
    m[:3, :4] = np.array(j["origin"])
    return m


def header_array(text, name):
    """The values of the array `name` of a generated header, flat: numbers
    as floats, strings as strings."""
    m = re.search(rf"\b{name} = \{{", text)
    if not m:
        raise SystemExit(f"no array '{name}' in the header")
    end = text.index("};", m.end())
    body = re.sub(r"//[^\n]*", "", text[m.end():end])
    return [t[1:-1] if t.startswith('"') else float(t.rstrip("fu"))
            for t in re.findall(r'"[^"]*"|-?\d+(?:\.\d*)?(?:e[-+]?\d+)?[fu]?', body)]


def read_coarse(path, tolerance, step):
    """The coarse covers and inner spheres of a header this script wrote:
    per link (spheres, margin, protrusion), inner spheres per link and the
    links without them. Its tolerance and step must be the ones asked for
    (None: whatever the header was made with)."""
    text = open(path).read()
    # Radii come back as covered, without the room the header added.
    m = re.search(r"float room = ([^;]+?)f?;", text)
    room = float(m.group(1)) if m else 0.0
    inner_room = room if m else LEGACY_INNER_SLACK
    for what, want in (("tolerance", tolerance), ("sampling_step", step)):
        got = float(re.search(rf"float {what} = ([^;]+?)f?;", text).group(1))
        if want is not None and abs(got - want) > 1e-7:
            raise SystemExit(f"{path} was made with {what} {got}, not {want}")
    links = header_array(text, "link_names")
    protrusion, margin = header_array(text, "link_protrusion"), header_array(text, "link_margin")
    owner = [int(v) for v in header_array(text, "sphere_link_index")]
    radii, local = header_array(text, "radii"), header_array(text, "centre_local")
    out = {l: ([], margin[k], protrusion[k] - room) for k, l in enumerate(links)}
    for i, li in enumerate(owner):
        out[links[li]][0].append((np.array(local[3 * i:3 * i + 3]), radii[i] - room))
    inner = {}
    inner_link, inner_at = header_array(text, "inner_link_index"), header_array(text, "inner_spheres")
    for i, li in enumerate(inner_link):
        inner.setdefault(links[int(li)], []).append((list(inner_at[4 * i:4 * i + 3]), inner_at[4 * i + 3] + inner_room))
    m = re.search(r"// Not closed, so without inner spheres: ([^.]+)\.", text)
    fine_at = tuple(float(re.search(rf"float {what} = ([^;]+?)f?;", text).group(1))
                    for what in ("fine_tolerance", "fine_sampling_step")) if "fine_tolerance" in text else None
    # The finer level, per link that has one: (spheres, margin, protrusion).
    fine = {}
    if re.search(r"\bfine_spheres = \{", text):
        link_groups, groups = header_array(text, "fine_link_groups"), header_array(text, "fine_groups")
        at, fmargin = header_array(text, "fine_spheres"), header_array(text, "fine_link_margin")
        fprotrusion = header_array(text, "fine_link_protrusion")
        for k, l in enumerate(links):
            first, count = int(link_groups[2 * k]), int(link_groups[2 * k + 1])
            balls = []
            for g in range(first, first + count):
                start, n = int(groups[2 * g]), int(groups[2 * g + 1])
                balls += [(np.array(at[4 * i:4 * i + 3]), at[4 * i + 3] - room) for i in range(start, start + n)]
            if balls:
                fine[l] = (balls, fmargin[k], fprotrusion[k] - room)
    return dict(links=out, inner=inner, open=set(m.group(1).split(", ")) if m else set(), fine=fine,
                fine_at=fine_at, coarse_at=tuple(float(re.search(rf"float {what} = ([^;]+?)f?;", text).group(1))
                                                 for what in ("tolerance", "sampling_step")))


def coarse_as_fine(kept, listed):
    """A header read by read_coarse, where each link of `listed` that has no
    finer level there takes its coarse spheres as one: a coarser first level
    covered afresh then has the old one beneath it. The kept levels' largest
    tolerance and step become the old coarse level's where that is larger."""
    taken = [l for l in listed if l not in kept["fine"] and l in kept["links"]]
    for l in taken:
        kept["fine"][l] = kept["links"][l]
    if taken:
        kept["fine_at"] = tuple(max(v) for v in zip(kept["fine_at"] or (0.0, 0.0), kept["coarse_at"]))
    return kept


class Robot:
    def __init__(self, key, cfg, robots_dir, share, tolerance, step, pool, fine_tolerance=FINE_TOLERANCE,
                 fine_step=FINE_STEP, coarse_from=None, keep_fine=False, remake_inner=False,
                 inner=(INNER_REACH, INNER_SMALLEST, INNER_MOST), fine_from=None, old_coarse_as_fine=False,
                 recover_fine=()):
        self.key = key
        self.fine_tolerance, self.fine_step = fine_tolerance, fine_step
        self.cfg = cfg
        self.tolerance = tolerance
        self.step = step
        fill = dict(robots=robots_dir, repo=REPO, share=share)
        path = cfg["urdf"].format(**fill)
        self.source = path
        self.urdf = Urdf(path, [share])
        srdf = cfg["srdf"].format(**fill) if cfg["srdf"] else None
        self.srdf_source = srdf
        self.disabled = srdf_disabled(srdf) | {frozenset(p) for p in cfg["extra_disabled"]}
        u = self.urdf
        self.joints = [u.joints[n] for n in cfg["joints"]]
        for j in self.joints:
            if j["type"] == "continuous":
                j["type"], j["lower"], j["upper"] = "revolute", -math.pi, math.pi
            if j["type"] not in ("revolute", "prismatic"):
                raise SystemExit(f"{key}: planned joint '{j['name']}' is {j['type']}")
        self.joint_index = {j["name"]: i for i, j in enumerate(self.joints)}
        self.links = []    # covered links in URDF order: dict(name, frame, spheres, margin, protrusion, bounds)
        self.spheres = []  # (link index, centre in the frame link, radius)
        covered = [l for l in u.link_order if u.elements[l]]
        posed = {l: self.frame_poses(l) for l in covered}
        # Links are covered independently, the largest first so that the
        # pool's workers finish together.
        order = sorted(covered, key=lambda l: -sum(len(e.faces) for e in u.elements[l] if e.faces is not None)
                       * len(posed[l][1]))
        # The coarse level and the inner spheres of a header written before
        # (coarse_from), or covered here.
        # With fine_from, the coarse level is covered here and the finer
        # levels and inner spheres come from that header.
        header = coarse_from or fine_from
        kept = read_coarse(header, tolerance if coarse_from else None, step if coarse_from else None) \
            if header else None
        if kept and set(kept["links"]) != set(covered):
            raise SystemExit(f"{key}: {header} covers other links than the URDF has")
        fine = [l for l in order if l in cfg.get("fine", [])]
        unknown = sorted(set(recover_fine) - set(fine))
        if unknown:
            raise SystemExit(f"{key}: no finer level to re-cover on {', '.join(unknown)}")
        # Per link (tolerance, step): the robot's own where it names one.
        fine_at = {l: cfg.get("fine_tolerance", {}).get(l, (fine_tolerance, fine_step)) for l in fine}
        # Levels covered here are covered at their tolerance less the room
        # every radius grows by after, so that they reach no further out of
        # their shapes than the tolerance, room included. The room is bounded
        # before covering: a sphere reaching at most its tolerance out of the
        # shape reaches no further from its frame's origin than the shape's
        # box and that.
        reach = {}
        for l in covered:
            r = self.geometry_reach(u.elements[l], posed[l][1]) + max(tolerance, fine_at.get(l, (0.0,))[0])
            reach[posed[l][0]] = max(reach.get(posed[l][0], 0.0), r)
        self.cover_room = 0.0 if cfg.get("measuring") else POSE_TOLERANCE + self.fk_error_bound(reach)
        jobs = {} if coarse_from else {
            l: pool.submit(cover.cover_link, u.elements[l], posed[l][1], posed[l][2], tolerance - self.cover_room,
                           step) for l in order}
        if kept and old_coarse_as_fine:
            kept = coarse_as_fine(kept, fine)
        unknown = sorted(set(cfg.get("fine", [])) - set(covered))
        if unknown:
            raise SystemExit(f"{key}: finer level asked for links without collision geometry: {', '.join(unknown)}")
        # With keep_fine, the finer levels the header has stay as they are,
        # but for a link whose level reaches out further than it now asks,
        # and the links of recover_fine.
        kept_fine = {l: f for l, f in kept["fine"].items()
                     if l in fine and l not in recover_fine and f[2] <= fine_at[l][0] + 1e-7} \
            if kept and keep_fine else {}
        fine_posed = {l: self.frame_poses(l, fine_at[l][1]) for l in fine if l not in kept_fine}
        fine_jobs = {l: pool.submit(cover.cover_link, u.elements[l], fine_posed[l][1], fine_posed[l][2],
                                    fine_at[l][0] - self.cover_room, fine_at[l][1]) for l in fine if l not in kept_fine}
        # The header states the largest: kept levels at the tolerance and
        # step of the header they come from.
        kept_at = [kept["fine_at"]] if kept_fine else []
        self.fine_tolerance, self.fine_step = (max(v) for v in zip(
            (fine_tolerance, fine_step), *kept_at, *(fine_at[l] for l in fine_jobs)))
        # A link swept over an unplanned joint's range has no solid that is
        # its own at every opening: no inner spheres.
        # With remake_inner, a kept header's inner spheres are made afresh.
        kept_inner = kept and not remake_inner
        inner_jobs = {} if kept_inner else {
            l: pool.submit(cover.inner_spheres, u.elements[l], step, *inner)
            for l in order if len(posed[l][1]) == 1 and not cfg.get("measuring")}
        self.inner = []       # (link index, centre in the frame link, radius)
        self.open_links = []  # links with a collision mesh that is not closed
        for l in covered:
            elements = u.elements[l]
            frame = posed[l][0]
            spheres, margin, protrusion = jobs[l].result() if not coarse_from else kept["links"][l]
            li = len(self.links)
            self.links.append(dict(name=l, frame=frame, margin=margin, protrusion=protrusion,
                                   bounds=cover.geometry_bounds(elements)))
            self.spheres += [(li, [float(v) for v in c], float(r)) for c, r in spheres]
            if l in fine_jobs or l in kept_fine:
                fs, fmargin, fprotrusion = fine_jobs[l].result() if l in fine_jobs else kept_fine[l]
                self.links[-1].update(fine=[([float(v) for v in c], float(r)) for c, r in fs],
                                      fine_margin=fmargin, fine_protrusion=fprotrusion)
            if kept_inner:
                self.inner += [(li, c, r) for c, r in kept["inner"].get(l, [])]
                if l in kept["open"]:
                    self.open_links.append(l)
            elif l in inner_jobs:
                inner, open_count = inner_jobs[l].result()
                self.inner += [(li, [float(v) for v in c], float(r)) for c, r in inner]
                if open_count:
                    self.open_links.append(l)
        self.keep_room()
        self.build_groups()

    def keep_room(self):
        """Grows every cover radius of every level (and so the group and link
        bounds over them, and the swept bounds the kernels add to them) by the
        room, and shrinks every inner radius by it, dropping inner spheres it
        leaves too small: for a loaded robot whose links stand up to
        POSE_TOLERANCE from the module's, placed by the kernels' single
        precision, its surfaces stay inside the covers and the inner spheres
        inside its solids."""
        if self.cfg.get("measuring"):
            self.fk_error = self.room = 0.0   # the peer's spheres, as they are
            return
        self.fk_error = self.fk_error_bound()
        self.room = POSE_TOLERANCE + self.fk_error
        if self.room > self.cover_room:
            raise SystemExit(f"{self.key}: room {self.room} exceeds the {self.cover_room} its covers were made for")
        room = self.room
        self.spheres = [(li, c, r + room) for li, c, r in self.spheres]
        self.inner = [(li, c, r - room) for li, c, r in self.inner if r - room >= INNER_SMALLEST]
        for link in self.links:
            link["protrusion"] += room
            if link.get("fine"):
                link["fine"] = [(c, r + room) for c, r in link["fine"]]
                link["fine_protrusion"] += room

    def fk_error_bound(self, farthest=None):
        """Bound (m) on how far the kernels' single-precision kinematics may put
        a centre from the exact one at the same joint values: the largest over
        the frames the centres are fixed in, for the farthest centre of each.
        First order in the unit roundoff u. The emitted frames fold fixed
        joints into float constants and compute each entry at a moving joint
        as one fma chain of at most m terms: the chain rounds each of its
        m - 1 partial sums once, and each term its product of atoms and its
        constant, so an entry is off by at most g = (m + 1) u of the sum of
        its terms' sizes.
        Down the chain every origin offset o adds |o| times the rotation error
        so far; each moving joint adds g || |R| || || |J| || <= g sqrt3 |||J|||
        to the rotation error (see turn_size_norm), a revolute joint's sincos
        SINCOS_ERROR times the norm of its entries' sensitivity to them (2
        about a frame axis), and to the position
        sqrt3 (m u (|t| + sqrt3 |o|) + 2 u sqrt3 |o|), o the offset folded
        since the last one; a prismatic joint's travel is
        an offset after it, and rounding it to float moves what lies below by
        u |q|. The centre p adds the same for its offset. A revolute joint's
        angle rounded to float turns what lies below it by u |q|, moving it by
        at most u |q| times the length of the chain below the joint and |p|.
        `farthest` gives, per frame, a bound on how far its centres' spheres
        reach from its origin; by default the spheres' own."""
        u = UNIT_ROUNDOFF
        em = Emitter()
        place = self.frames(em)
        for frame in farthest or {self.frame_of(li) for li in range(len(self.links))}:
            place(frame)
        self.most_terms = m = em.most_terms
        g = (m + 1) * u / (1 - (m + 1) * u)
        gt = m * u / (1 - (m + 1) * u)
        r3 = math.sqrt(3.0)
        balls = [] if farthest else [(self.frame_of(li), c, r) for li, c, r in self.spheres] + \
                [(self.frame_of(li), c, r) for li, c, r in self.inner] + \
                [(link["frame"], c, r) for link in self.links for c, r in link.get("fine", [])]
        farthest = dict(farthest or {})
        for frame, c, r in balls:
            farthest[frame] = max(farthest.get(frame, 0.0), math.sqrt(sum(v * v for v in c)) + r)
        worst = 0.0
        for frame, p in farthest.items():
            rot = pos = t = folded = 0.0
            turns = []   # (|q| u, length down to that joint) of revolute joints
            for j in self.urdf.chain(frame):
                o = math.sqrt(sum(j["origin"][k][3] ** 2 for k in range(3)))
                pos += rot * o
                t += o
                folded += o
                if j["type"] == "fixed":
                    continue
                pos += r3 * (gt * (t + r3 * folded) + 2 * u * r3 * folded)
                rot += math.sqrt(3.0) * self.turn_size_norm(j) * g
                q = max(abs(j["lower"]), abs(j["upper"]))
                if j["type"] == "revolute":
                    rot += SINCOS_ERROR * self.turn_error_norm(j["axis"])
                    turns.append((q * u, t))
                    folded = 0.0
                else:
                    pos += q * u + rot * q   # the rounded travel, then an offset
                    t += q
                    folded = q
            pos += rot * p + r3 * (gt * (t + r3 * (folded + p)) + 2 * u * r3 * (folded + p))
            # A rounded angle turns what lies below its joint about it.
            pos += sum(dq * (t - at + p) for dq, at in turns)
            worst = max(worst, pos)
        return worst

    @staticmethod
    def geometry_reach(elements, poses):
        """How far a link's collision geometry reaches from the origin of the
        frame its cover is fixed in, at the poses it is covered over: the
        farthest corner of its bounding box."""
        lo_hi = cover.geometry_bounds(elements)
        corners = np.array([[lo_hi[3 * a + k] for k, a in enumerate(bits)]
                            for bits in np.ndindex(2, 2, 2)])
        return max(float(np.linalg.norm(cover.transform(pose, corners), axis=1).max()) for pose in poses)

    @staticmethod
    def turn_size_norm(j):
        """Bound on the spectral norm of |J|, J a joint's motion: sqrt2 for a
        turn about a frame axis (a 2 x 2 block of |c| and |s|, and a 1), 1 for
        a translation, else sqrt3 (its Frobenius norm)."""
        if j["type"] != "revolute":
            return 1.0
        a = [abs(v) for v in j["axis"]]
        return math.sqrt(2.0) if sorted(a)[:2] == [0.0, 0.0] else math.sqrt(3.0)

    @staticmethod
    def turn_error_norm(axis):
        """Frobenius norm of the entries' sensitivity of a turn about `axis` to
        errors in its sine and cosine: c (I - a a^T) + s [a]x + a a^T."""
        n = math.sqrt(sum(v * v for v in axis))
        a = [v / n for v in axis]
        cross = [[0.0, -a[2], a[1]], [a[2], 0.0, -a[0]], [-a[1], a[0], 0.0]]
        return math.sqrt(sum((abs((1.0 if i == k else 0.0) - a[i] * a[k]) + abs(cross[i][k])) ** 2
                             for i in range(3) for k in range(3)))

    def frame_poses(self, link, step=None):
        """The link whose frame the cover is fixed in, and the poses of `link`
        in it: one pose, or a swept unplanned joint's range in steps of
        step / 2 (the cover's sampling step by default)."""
        chain = self.urdf.chain(link)
        free = [k for k, j in enumerate(chain) if j["type"] != "fixed" and j["name"] not in self.joint_index]
        if not free:
            return link, [np.eye(4)], 0.0
        if len(free) > 1 or chain[free[0]]["name"] not in self.cfg["swept"]:
            raise SystemExit(f"{self.key}: link '{link}' moves with unplanned joint '{chain[free[-1]]['name']}'")
        j = chain[free[0]]
        if j["type"] != "prismatic":
            raise SystemExit(f"{self.key}: swept joint '{j['name']}' must be prismatic")
        below = np.eye(4)
        for jj in chain[free[0] + 1:]:
            below = below @ fixed_matrix(jj)
        sweep = (step or self.step) / 2
        n = max(1, math.ceil((j["upper"] - j["lower"]) / sweep))
        qs = np.linspace(j["lower"], j["upper"], n + 1)
        return j["parent"], [numeric_motion(j, q) @ below for q in qs], (j["upper"] - j["lower"]) / n

    # Spatial groups of at most MAX_GROUP spheres of one link, each under a
    # bounding sphere that the checks try first, and one bounding sphere per
    # link over its groups.
    def build_groups(self):
        self.groups = []   # [link index, [sphere indices], centre, radius]
        order = []
        for li in range(len(self.links)):
            idx = [i for i, s in enumerate(self.spheres) if s[0] == li]
            first = len(self.groups)
            for part in self.split(idx):
                order.extend(part)
                self.groups.append([li, part])
            self.links[li]["groups"] = (first, len(self.groups) - first)
        # Renumber spheres so that each group is a contiguous range.
        self.spheres = [self.spheres[i] for i in order]
        remap = {old: new for new, old in enumerate(order)}
        for g in self.groups:
            g[1] = sorted(remap[i] for i in g[1])
            g.extend(self.bounding([self.spheres[i] for i in g[1]]))
        for li, link in enumerate(self.links):
            link["centre"], link["radius"] = self.bounding([s for s in self.spheres if s[0] == li])
        self.build_fine_groups()

    # The finer level: per link with one, groups of at most MAX_GROUP of its
    # fine spheres under bounding spheres, each with the largest reach of
    # its members; a link without one has an empty range.
    def build_fine_groups(self):
        self.fine_spheres, self.fine_groups = [], []   # (centre, radius); [first, count, centre, radius, reach]
        for li, link in enumerate(self.links):
            balls = link.get("fine", [])
            first = len(self.fine_groups)
            if balls:
                tagged = [(li, c, r) for c, r in balls]
                parts = self.split(list(range(len(tagged))), lambda i: tagged[i][1])
                for part in parts:
                    members = [tagged[i] for i in part]
                    centre, radius = self.bounding(members)
                    reach = [max(v) for v in zip(*(self.reach(self.frame_of(li), m[1]) for m in members))]
                    self.fine_groups.append([len(self.fine_spheres), len(members), centre, radius, reach])
                    self.fine_spheres += [(m[1], m[2]) for m in members]
            link["fine_groups"] = (first, len(self.fine_groups) - first)

    @staticmethod
    def bounding(pts):
        lo = [min(p[1][k] - p[2] for p in pts) for k in range(3)]
        hi = [max(p[1][k] + p[2] for p in pts) for k in range(3)]
        centre = [(lo[k] + hi[k]) / 2 for k in range(3)]
        radius = max(math.dist(centre, p[1]) + p[2] for p in pts)
        return [centre, radius * (1 + 1e-6) + 1e-6]

    def split(self, idx, centre=None):
        centre = centre or (lambda i: self.spheres[i][1])
        if len(idx) <= MAX_GROUP:
            return [idx]
        pts = [centre(i) for i in idx]
        extent = [max(p[k] for p in pts) - min(p[k] for p in pts) for k in range(3)]
        axis = extent.index(max(extent))
        idx = sorted(idx, key=lambda i: (centre(i)[axis], i))
        half = len(idx) // 2
        return self.split(idx[:half], centre) + self.split(idx[half:], centre)

    def frame_of(self, li):
        return self.links[li]["frame"]

    def moving_chain(self, link):
        return [j for j in self.urdf.chain(link) if j["type"] != "fixed"]

    # Upper bound on the distance from joint j's axis to a point fixed in
    # `link` (p, link frame), over every configuration: the constant offset of
    # the next moving joint from j's axis, plus the lengths between the joint
    # origins further down, plus prismatic travel. Prismatic j moves any
    # downstream point by exactly its own change: reach 1.
    def reach(self, link, p):
        chain = self.urdf.chain(link)
        out = [0.0] * len(self.joints)
        for pos, j in enumerate(chain):
            if j["type"] == "fixed":
                continue
            ji = self.joint_index[j["name"]]
            if j["type"] == "prismatic":
                out[ji] = 1.0
                continue
            # Walk down from j's child frame, accumulating fixed transforms.
            t = [[1.0, 0, 0, 0], [0, 1.0, 0, 0], [0, 0, 1.0, 0]]
            first = True
            total = 0.0
            for jj in chain[pos + 1:]:
                t = compose(t, jj["origin"])
                if jj["type"] == "fixed":
                    continue
                o = [t[0][3], t[1][3], t[2][3]]
                if first:
                    total += self.axis_distance(j, o)
                    first = False
                else:
                    total += math.sqrt(sum(v * v for v in o))
                if jj["type"] == "prismatic":
                    total += max(abs(jj["lower"]), abs(jj["upper"]))
                t = [[1.0, 0, 0, 0], [0, 1.0, 0, 0], [0, 0, 1.0, 0]]
            q = apply(t, p)
            total += self.axis_distance(j, q) if first else math.sqrt(sum(v * v for v in q))
            out[ji] = total * (1 + 1e-5) + 1e-6
        return out

    @staticmethod
    def axis_distance(j, p):
        a = j["axis"]
        n = math.sqrt(sum(v * v for v in a))
        a = [v / n for v in a]
        along = sum(p[k] * a[k] for k in range(3))
        return math.sqrt(max(sum(v * v for v in p) - along * along, 0.0))

    # Pairs of spheres checked for self-collision: links on different rigid
    # bodies (a moving joint between them) that are not adjacent bodies and
    # not disabled by the SRDF. Links joined by fixed joints form one body.
    def self_pairs(self):
        def body(link):
            chain = self.moving_chain(link)
            return chain[-1]["name"] if chain else None

        def adjacent(ba, bb):
            for x, y in ((ba, bb), (bb, ba)):
                if x is not None and body(self.urdf.joints[x]["parent"]) == y:
                    return True
            return False

        pairs = []
        for ga in range(len(self.groups)):
            for gb in range(ga + 1, len(self.groups)):
                la, lb = (self.links[self.groups[g][0]] for g in (ga, gb))
                ba, bb = body(la["frame"]), body(lb["frame"])
                if ba == bb or adjacent(ba, bb) or frozenset((la["name"], lb["name"])) in self.disabled:
                    continue
                if frozenset((self.groups[ga][0], self.groups[gb][0])) in self.apart_links():
                    continue
                sp = [(i, k) for i in self.groups[ga][1] for k in self.groups[gb][1]]
                pairs.append((ga, gb, sp))
        return pairs

    # Every pair of groups of two different links, for a caller that filters
    # them by its own allowed-collision matrix; link pairs proved apart left out.
    def candidate_pairs(self):
        apart = self.apart_links()
        return [(ga, gb) for ga in range(len(self.groups)) for gb in range(ga + 1, len(self.groups))
                if self.groups[ga][0] != self.groups[gb][0]
                and frozenset((self.groups[ga][0], self.groups[gb][0])) not in apart]

    # ------------------------------------------- link pairs proved apart
    #
    # Two links' relative pose hangs only on the planned joints that move one
    # of them and not the other. Over a box of those joints centred at q with
    # half-widths w, a sphere centre moves by at most sum_j reach_j * w_j, so
    # the covers' distance at q less both spheres' moves bounds it over the
    # whole box. Boxes whose bound is not positive are halved along the joint
    # that moves most, until every box over the joints' whole ranges has a
    # positive bound (the pair leaves the runtime check), the covers are
    # seen to meet, or the budget is spent (the pair stays).

    PROOF_JOINTS = 3        # pairs whose relative pose hangs on more joints stay
    PROOF_BUDGET = 60000    # boxes evaluated per pair
    PROOF_PAD = 1e-3        # ranges widened by this (rad or m) for rounding

    def link_joints(self, li):
        return {self.joint_index[j["name"]] for j in self.moving_chain(self.frame_of(li))}

    def numeric_frames(self, qs, links):
        """Base-frame 4x4 transforms of `links` at each row of qs (N x dim)."""
        n = len(qs)
        out = {}
        cache = {self.urdf.root: np.broadcast_to(np.eye(4), (n, 4, 4))}

        def frame(link):
            if link in cache:
                return cache[link]
            j = self.urdf.child_joint[link]
            t = frame(j["parent"]) @ fixed_matrix(j)
            if j["type"] != "fixed":
                q = qs[:, self.joint_index[j["name"]]]
                a = np.array(j["axis"], float)
                a /= np.linalg.norm(a)
                m = np.broadcast_to(np.eye(4), (n, 4, 4)).copy()
                if j["type"] == "prismatic":
                    m[:, :3, 3] = q[:, None] * a
                else:
                    c, s = np.cos(q), np.sin(q)
                    k = np.array([[0, -a[2], a[1]], [a[2], 0, -a[0]], [-a[1], a[0], 0]])
                    m[:, :3, :3] = (c[:, None, None] * np.eye(3) + s[:, None, None] * k
                                    + (1 - c)[:, None, None] * np.outer(a, a))
                t = t @ m
            cache[link] = t
            return t

        for l in links:
            out[l] = frame(l)
        return out

    def prove_apart(self, la, lb, joints):
        """(True, lower bound on the covers' distance, boxes, finest width) when
        links la and lb are apart over `joints`' ranges; (False, reason, boxes)."""
        dim = len(self.joints)
        joints = sorted(joints)
        lo, hi = [], []
        for ji in joints:
            j = self.joints[ji]
            a, b = j["lower"] - self.PROOF_PAD, j["upper"] + self.PROOF_PAD
            if j["type"] == "revolute" and b - a >= 2 * math.pi:
                a, b = -math.pi, math.pi   # one turn holds every pose
            lo.append(a)
            hi.append(b)
        lo, hi = np.array(lo), np.array(hi)
        sides = []
        for li in (la, lb):
            gs = [g for g in range(len(self.groups)) if self.groups[g][0] == li]
            local = np.zeros((len(gs), MAX_GROUP, 3))
            rad = np.full((len(gs), MAX_GROUP), -1e9)
            reach = np.zeros((len(gs), MAX_GROUP, len(joints)))
            for k, g in enumerate(gs):
                for m, i in enumerate(self.groups[g][1]):
                    local[k, m] = self.spheres[i][1]
                    rad[k, m] = self.spheres[i][2]
                    reach[k, m] = [self.sphere_reach[i][ji] for ji in joints]
            gloc = np.array([self.groups[g][2] for g in gs])
            grad = np.array([self.groups[g][3] for g in gs])
            greach = reach.max(axis=1)
            sides.append((self.frame_of(li), local, rad, reach, gloc, grad, greach))
        # Initial boxes: a coarse grid, at most ~4096 boxes.
        per = max(2, int(round(4096 ** (1.0 / len(joints))))) if joints else 1
        edges = [np.linspace(lo[k], hi[k], per + 1) for k in range(len(joints))]
        mids = [(e[:-1] + e[1:]) / 2 for e in edges]
        centres = np.stack(np.meshgrid(*mids, indexing="ij"), axis=-1).reshape(-1, len(joints)) if joints else np.zeros((1, 0))
        halves = np.tile((hi - lo) / per / 2, (len(centres), 1)) if joints else np.zeros((1, 0))
        evaluated = 0
        lowest = math.inf
        finest = math.inf
        spread_of = np.maximum(sides[0][6].max(axis=0), sides[1][6].max(axis=0)) if joints else None
        todo = [(centres, halves)]
        while todo:
            centres, halves = todo.pop()
            if len(centres) > 2048:
                todo += [(centres[:2048], halves[:2048]), (centres[2048:], halves[2048:])]
                continue
            if evaluated + len(centres) > self.PROOF_BUDGET:
                return False, f"budget of {self.PROOF_BUDGET} boxes spent", evaluated
            evaluated += len(centres)
            qs = np.zeros((len(centres), dim))
            qs[:, joints] = centres
            frames = self.numeric_frames(qs, [sides[0][0], sides[1][0]])
            placed = []
            for frame_link, local, rad, reach, gloc, grad, greach in sides:
                t = frames[frame_link]
                c = np.einsum("nij,gmj->ngmi", t[:, :3, :3], local) + t[:, None, None, :3, 3]
                gc = np.einsum("nij,gj->ngi", t[:, :3, :3], gloc) + t[:, None, :3, 3]
                move = np.einsum("gmk,nk->ngm", reach, halves)
                gmove = np.einsum("gk,nk->ng", greach, halves)
                placed.append((c, rad, move, gc, grad, gmove))
            (ca, ra, ma, gca, gra, gma), (cb, rb, mb, gcb, grb, gmb) = placed
            gd = np.linalg.norm(gca[:, :, None] - gcb[:, None, :], axis=-1) - gra[None, :, None] - grb[None, None, :]
            # Per box and group pair: the group bound, or where that is not
            # positive the better of it and the least sphere-pair bound.
            pair_bound = gd - gma[:, :, None] - gmb[:, None, :]
            n_all, a_all, b_all = np.nonzero(pair_bound <= 0)
            for s0 in range(0, len(n_all), 50000):
                n, a, b = n_all[s0:s0 + 50000], a_all[s0:s0 + 50000], b_all[s0:s0 + 50000]
                d = np.linalg.norm(ca[n, a][:, :, None] - cb[n, b][:, None, :], axis=-1)
                d = d - ra[a][:, :, None] - rb[b][:, None, :]
                dmin = d.min(axis=(1, 2))
                if (dmin <= 0).any():
                    k = int(n[np.argmin(dmin)])
                    where = ", ".join(f"{self.joints[ji]['name']}={v:.3f}" for ji, v in zip(joints, centres[k]))
                    return False, f"covers meet at {where}" if joints else "covers meet", evaluated
                sb = (d - ma[n, a][:, :, None] - mb[n, b][:, None, :]).min(axis=(1, 2))
                pair_bound[n, a, b] = np.maximum(pair_bound[n, a, b], sb)
            bound = pair_bound.min(axis=(1, 2))
            ok = bound > 0
            if ok.any():
                lowest = min(lowest, float(bound[ok].min()))
                if joints:
                    finest = min(finest, float((2 * halves[ok]).min()))
            centres, halves = centres[~ok], halves[~ok]
            if not len(centres):
                continue
            # Halve each box along the joint whose spread moves the spheres most.
            axis = (halves * spread_of[None, :]).argmax(axis=1)
            rows = np.arange(len(halves))
            h = halves.copy()
            h[rows, axis] /= 2
            off = np.zeros_like(h)
            off[rows, axis] = h[rows, axis]
            todo.append((np.concatenate([centres - off, centres + off]), np.concatenate([h, h])))
        return True, lowest, evaluated, finest

    def apart_links(self):
        """Link pairs proved apart (frozensets of link indices), with each
        proof in self.proofs."""
        if hasattr(self, "_apart"):
            return self._apart
        self._apart, self.proofs = set(), []
        self.sphere_reach = [self.reach(self.frame_of(s[0]), s[1]) for s in self.spheres]
        if self.cfg.get("measuring"):
            return self._apart   # the peer's own pairs, as its kernel checks them
        for la in range(len(self.links)):
            for lb in range(la + 1, len(self.links)):
                joints = self.link_joints(la) ^ self.link_joints(lb)
                if len(joints) > self.PROOF_JOINTS:
                    continue
                res = self.prove_apart(la, lb, joints)
                if res[0]:
                    self._apart.add(frozenset((la, lb)))
                    self.proofs.append((la, lb, sorted(joints), res[1], res[2], res[3]))
        return self._apart

    def rigid_with_ee(self, link):
        chain_ee = self.moving_chain(self.cfg["end_effector"])
        last = chain_ee[-1]["name"] if chain_ee else None
        chain = self.moving_chain(link)
        return (chain[-1]["name"] if chain else None) == last

    # -------------------------------------------------------- code output

    def frames(self, em):
        """A function giving the symbolic base-frame transform of a link,
        emitting the code it needs into `em` on first use."""
        frames = {self.urdf.root: sym_matrix([[1.0, 0, 0, 0], [0, 1.0, 0, 0], [0, 0, 1.0, 0]])}
        trig = {}

        def frame(link):
            if link in frames:
                return frames[link]
            j = self.urdf.child_joint[link]
            t = sym_compose(frame(j["parent"]), sym_matrix(j["origin"]))
            if j["type"] != "fixed":
                if j["name"] not in self.joint_index:
                    raise SystemExit(f"{self.key}: link '{link}' moves with unplanned joint '{j['name']}'")
                ji = self.joint_index[j["name"]]
                # Entries multiplied by the joint must be single factors.
                t = [[em.single(e) for e in row] for row in t]
                if j["type"] == "prismatic":
                    m = joint_motion(j["axis"], "prismatic", None, None, atom(f"q[{ji}]"))
                else:
                    if ji not in trig:
                        em.lines.append(f"    V s{ji}, c{ji};")
                        em.lines.append(f"    sincos(q[{ji}], s{ji}, c{ji});")
                        trig[ji] = (atom(f"s{ji}"), atom(f"c{ji}"))
                    s, c = trig[ji]
                    m = joint_motion(j["axis"], "revolute", s, c, None)
                t = sym_compose(t, m)
            t = [[em.materialize(e) for e in row] for row in t]
            frames[link] = t
            return t

        return frame

    def centres(self):
        """(frame link, centre in that frame) of every sphere, then of every
        group and link bounding sphere."""
        return ([(self.frame_of(li), c) for li, c, _ in self.spheres]
                + [(self.frame_of(g[0]), g[2]) for g in self.groups]
                + [(link["frame"], link["centre"]) for link in self.links])

    def frame_links(self):
        """The frames the centres are fixed in, in first-use order."""
        out = []
        for l, _ in self.centres():
            if l not in out:
                out.append(l)
        return out

    def emit_fk(self):
        """Bodies of frame_fk (every frame the centres are fixed in: rotation
        by columns, then translation) and of ee_fk. The centres follow from
        the frames in a loop over tables, which keeps the emitted code small
        however many spheres a robot has."""
        em = Emitter()
        frame = self.frames(em)
        out = []
        for f, l in enumerate(self.frame_links()):
            t = frame(l)
            for col in range(3):
                for row in range(3):
                    out.append(f"    out[{12 * f + 3 * col + row}] = {em.render(t[row][col])};")
            for row in range(3):
                out.append(f"    out[{12 * f + 9 + row}] = {em.render(t[row][3])};")
        frame_body = prune(em.lines + out)

        em = Emitter()
        t = self.frames(em)(self.cfg["end_effector"])
        ee = []
        for col in range(3):
            for row in range(3):
                ee.append(f"    out[{3 * col + row}] = {em.render(t[row][col])};")
        for row in range(3):
            ee.append(f"    out[{9 + row}] = {em.render(t[row][3])};")
        return frame_body, prune(em.lines + ee)

    def header(self):
        cfg = self.cfg
        S = cfg["struct"]
        dim = len(self.joints)
        ns, ng, nl = len(self.spheres), len(self.groups), len(self.links)
        radii = [s[2] for s in self.spheres] + [g[3] for g in self.groups] + [l["radius"] for l in self.links]
        pairs = self.self_pairs()
        candidates = self.candidate_pairs()
        sreach = [self.reach(self.frame_of(s[0]), s[1]) for s in self.spheres]
        greach = [[max(sreach[i][j] for i in g[1]) for j in range(dim)] for g in self.groups]
        lreach = [[max(sreach[i][j] for i in range(ns) if self.spheres[i][0] == li) for j in range(dim)]
                  for li in range(nl)]
        ee_reach = self.reach(cfg["end_effector"], [0.0, 0.0, 0.0])
        lower = [j["lower"] for j in self.joints]
        upper = [j["upper"] for j in self.joints]
        frame_body, ee_body = self.emit_fk()

        def arr(values, f=fmt, per=6, indent="      "):
            chunks = [", ".join(f(v) for v in values[i:i + per]) for i in range(0, len(values), per)]
            return (",\n" + indent).join(chunks)

        L = []
        w = L.append
        w("#pragma once")
        w("")
        w("// clang-format off")
        w(f"// Generated by scripts/generate_vamp_robots.py from {os.path.basename(self.source)}"
          + (f" and {os.path.basename(self.srdf_source)}" if self.srdf_source else "") + "; do not edit.")
        w("//")
        if cfg.get("measuring"):
            w("// A measuring model for the benchmarks: the URDF's own collision spheres,")
            w("// as they are. Centres are in the URDF root's frame.")
        else:
            w("// Spheres cover every link's collision geometry (meshes, boxes, cylinders;")
            w("// collision spheres are kept as they are); none sticks out of its shape by")
            w("// more than `tolerance`, before every radius grows by `room`. Centres are")
            w("// in the URDF root's frame.")
        swept = [self.urdf.joints[n] for n in cfg["swept"]]
        for j in swept:
            w(f"// {j['child']} is covered over {j['name']}'s whole range [{j['lower']:g}, {j['upper']:g}]:")
            w(f"// its spheres are fixed in {j['parent']} and hold the link at any opening.")
        w("")
        w("#include <array>")
        w("#include <cstddef>")
        w("#include <cstdint>")
        w("")
        if not cfg.get("measuring"):
            w(f'#include "vamp/robots/{COVER_ROOM_FILE}"')
        w('#include "vamp/robot_model.hh"')
        w("")
        w("namespace vamp::robots {")
        w("inline namespace VAMP_ISA_NAMESPACE {")
        w("")
        w(f"struct {S}Data {{")
        w(f'  static constexpr const char* name = "{cfg["name"]}";')
        w(f"  static constexpr std::size_t dimension = {dim};")
        w(f"  static constexpr std::size_t n_spheres = {ns};")
        w(f"  static constexpr std::size_t n_groups = {ng};")
        w(f"  static constexpr std::size_t n_links = {nl};")
        w(f"  static constexpr std::size_t n_self_group_pairs = {len(pairs)};")
        w(f"  static constexpr std::size_t n_self_pairs = {sum(len(sp) for _, _, sp in pairs)};")
        w(f"  static constexpr std::size_t n_candidate_group_pairs = {len(candidates)};")
        w(f"  static constexpr float tolerance = {fmt(self.tolerance)};")
        w("  // Surface sampling step of the cover (m).")
        w(f"  static constexpr float sampling_step = {fmt(self.step)};")
        if not cfg.get("measuring"):
            w("  // Room kept inside every level's spheres (their radii grew by it, inner")
            w("  // radii shrank by it): the module match's pose_tolerance, plus fk_error_bound,")
            w("  // a first-order bound on how far these single-precision kinematics may put")
            w("  // a centre from the exact one (scripts/generate_vamp_robots.py).")
            w(f"  static constexpr float fk_error_bound = {fmt(self.fk_error)};")
            w(f"  static constexpr float room = {fmt(self.room)};")
        w(f"  static constexpr float min_radius = {fmt(min(s[2] for s in self.spheres))};")
        w(f"  static constexpr float max_radius = {fmt(max(s[2] for s in self.spheres))};")
        w(f'  static constexpr const char* end_effector = "{cfg["end_effector"]}";')
        w(f'  static constexpr const char* base_link = "{self.urdf.root}";')
        w("")
        w("  static constexpr std::array<const char*, dimension> joint_names = {")
        w("      " + ", ".join(f'"{j["name"]}"' for j in self.joints) + "};")
        w("  static constexpr std::array<float, dimension> lower_bounds = {")
        w("      " + arr(lower) + "};")
        w("  static constexpr std::array<float, dimension> upper_bounds = {")
        w("      " + arr(upper) + "};")
        w("")
        w("  // Links whose collision geometry is covered, URDF order; per link the worst")
        w("  // measured protrusion of its spheres out of its shape, the margin radii grew")
        w("  // by for the sampling, the geometry's bounds in the link's own frame")
        w("  // (min xyz, max xyz) and its range of groups.")
        w("  static constexpr std::array<const char*, n_links> link_names = {")
        w("      " + arr([l["name"] for l in self.links], f=lambda v: f'"{v}"', per=4) + "};")
        w("  static constexpr std::array<float, n_links> link_protrusion = {")
        w("      " + arr([l["protrusion"] for l in self.links]) + "};")
        w("  static constexpr std::array<float, n_links> link_margin = {")
        w("      " + arr([l["margin"] for l in self.links]) + "};")
        w("  static constexpr std::array<std::array<float, 6>, n_links> link_geometry_bounds = {{")
        for l in self.links:
            w("      {" + ", ".join(fmt(v) for v in l["bounds"]) + "},  // " + l["name"])
        w("  }};")
        w("  static constexpr std::array<LinkGroups, n_links> link_groups = {{")
        w("      " + arr([l["groups"] for l in self.links], f=lambda g: f"{{{g[0]}, {g[1]}}}", per=8) + "}};")
        w("  // Per link: bit j set when planned joint j moves the link's spheres.")
        w("  static constexpr std::array<std::uint32_t, n_links> link_joints = {")
        w("      " + arr([sum(1 << j for j in self.link_joints(li)) for li in range(nl)],
                      f=lambda m: f"0x{m:x}u", per=8) + "};")
        w("")
        w("  // Per sphere: the link whose geometry it covers, and that link's index.")
        w("  static constexpr std::array<const char*, n_spheres> sphere_links = {")
        w("      " + arr([self.links[s[0]]["name"] for s in self.spheres], f=lambda v: f'"{v}"', per=4) + "};")
        w("  static constexpr std::array<std::uint16_t, n_spheres> sphere_link_index = {")
        w("      " + arr([s[0] for s in self.spheres], f=str, per=16) + "};")
        w("  // Spheres, then the bounding sphere of each group, then of each link.")
        w("  static constexpr std::array<float, n_spheres + n_groups + n_links> radii = {")
        w("      " + arr(radii) + "};")
        w("  static constexpr std::array<SphereGroup, n_groups> groups = {{")
        for li, members, _, _ in self.groups:
            w(f"      {{{members[0]}, {len(members)}, {'true' if self.rigid_with_ee(self.frame_of(li)) else 'false'}}},"
              f"  // {self.links[li]['name']}")
        w("  }};")
        if self.proofs:
            w("  // Link pairs proved apart over their joints' whole ranges, so neither table")
            w("  // below holds them: over boxes of the joints that move one link and not the")
            w("  // other, the covers' distance at each box centre less both spheres' largest")
            w("  // move within the box (reach x half-width per joint) stays above the bound.")
            for la, lb, joints, lowest, boxes, finest in self.proofs:
                names = " x ".join(self.joints[j]["name"] for j in joints) or "no joint (one rigid body)"
                box = f", finest box {finest:.4g}" if joints else ""
                w(f"  //   {self.links[la]['name']} / {self.links[lb]['name']}: >= {lowest * 1000:.2f} mm over {names}"
                  f" ({boxes} boxes{box})")
        w("  // Groups whose spheres are tested pairwise for self-collision.")
        w("  static constexpr std::array<GroupPair, n_self_group_pairs> self_group_pairs = {{")
        w("      " + arr(pairs, f=lambda p: f"{{{p[0]}, {p[1]}}}", per=8) + "}};")
        w("  // Every pair of groups of two different links.")
        w("  static constexpr std::array<GroupPair, n_candidate_group_pairs> candidate_group_pairs = {{")
        w("      " + arr(candidates, f=lambda p: f"{{{p[0]}, {p[1]}}}", per=8) + "}};")
        w("")
        w("  // Bound on the distance a sphere centre (then a group centre, a link centre,")
        w("  // and the end-effector origin) moves per unit change of each joint.")
        w("  static constexpr std::array<std::array<float, dimension>, n_spheres + n_groups + n_links> reach = {{")
        for r in sreach + greach + lreach:
            w("      {" + ", ".join(fmt(v) for v in r) + "},")
        w("  }};")
        w("  static constexpr std::array<float, dimension> ee_reach = {")
        w("      " + arr(ee_reach) + "};")
        w("")
        frames = self.frame_links()
        centres = self.centres()
        w("  // The frames the centres are fixed in, and each centre's frame and")
        w("  // position there: spheres, then group and link bounding spheres.")
        w(f"  static constexpr std::size_t n_frames = {len(frames)};")
        w("  static constexpr std::array<const char*, n_frames> frame_links = {")
        w("      " + arr(frames, f=lambda v: f'"{v}"', per=4) + "};")
        w("  static constexpr std::array<std::uint16_t, n_spheres + n_groups + n_links> centre_frame = {")
        w("      " + arr([frames.index(l) for l, _ in centres], f=str, per=16) + "};")
        w("  static constexpr std::array<std::array<float, 3>, n_spheres + n_groups + n_links> centre_local = {{")
        w("      " + arr([c for _, c in centres], f=lambda c: "{" + ", ".join(fmt(v) for v in c) + "}", per=3) + "}};")
        w("")
        if not cfg.get("measuring"):
            w("  // Inner spheres: each lies inside one closed collision solid of its link")
            w("  // (proven: its centre's winding number is 1 and its radius is below the")
            w("  // exact distance to the solid's triangles), so one that meets an obstacle")
            w("  // or another link's inner sphere proves a collision. Per sphere: its")
            w("  // link's index, the index of its frame among frame_links, and x, y, z, r")
            w("  // there.")
            if self.open_links:
                w("  // Not closed, so without inner spheres: " + ", ".join(self.open_links) + ".")
            w(f"  static constexpr std::size_t n_inner = {len(self.inner)};")
            w("  static constexpr std::array<std::uint16_t, n_inner> inner_link_index = {")
            w("      " + arr([s[0] for s in self.inner], f=str, per=16) + "};")
            w("  static constexpr std::array<std::uint16_t, n_inner> inner_frame = {")
            w("      " + arr([frames.index(self.frame_of(s[0])) for s in self.inner], f=str, per=16) + "};")
            w("  static constexpr std::array<std::array<float, 4>, n_inner> inner_spheres = {{")
            w("      " + arr([s[1] + [s[2]] for s in self.inner],
                          f=lambda c: "{" + ", ".join(fmt(v) for v in c) + "}", per=2) + "}};")
            w("")
        if not cfg.get("measuring"):
            fine_links = [l["name"] for l in self.links if l.get("fine")]
            w("  // The finer level: per link listed, spheres that cover its collision surface")
            w(f"  // as the spheres above do, none reaching more than fine_tolerance (the largest")
            w(f"  // of the links'; fine_link_protrusion has each link's) out of its")
            w("  // shape, fixed in the same frame as the link's coarse spheres. They are")
            w("  // tested only where the link's bounding sphere touches, a group's bound")
            w("  // first; a link whose range is empty keeps its coarse spheres there. Each")
            w("  // group's reach is the largest of its spheres'.")
            w(f"  static constexpr float fine_tolerance = {fmt(self.fine_tolerance)};")
            w(f"  static constexpr float fine_sampling_step = {fmt(self.fine_step)};")
            w(f"  static constexpr std::size_t n_fine = {len(self.fine_spheres)};")
            w(f"  static constexpr std::size_t n_fine_groups = {len(self.fine_groups)};")
            w("  // Finer level on: " + (", ".join(fine_links) if fine_links else "no link") + ".")
            w("  static constexpr std::array<LinkGroups, n_links> fine_link_groups = {{")
            w("      " + arr([l["fine_groups"] for l in self.links], f=lambda g: f"{{{g[0]}, {g[1]}}}", per=8) + "}};")
            w("  static constexpr std::array<float, n_links> fine_link_protrusion = {")
            w("      " + arr([l.get("fine_protrusion", 0.0) for l in self.links]) + "};")
            w("  static constexpr std::array<float, n_links> fine_link_margin = {")
            w("      " + arr([l.get("fine_margin", 0.0) for l in self.links]) + "};")
            w("  // Per group: first sphere, count; its bound (x, y, z, r); its reach.")
            w("  static constexpr std::array<LinkGroups, n_fine_groups> fine_groups = {{")
            w("      " + arr([(g[0], g[1]) for g in self.fine_groups], f=lambda g: f"{{{g[0]}, {g[1]}}}", per=8)
              + "}};")
            w("  static constexpr std::array<std::array<float, 4>, n_fine_groups> fine_group_bounds = {{")
            w("      " + arr([g[2] + [g[3]] for g in self.fine_groups],
                          f=lambda c: "{" + ", ".join(fmt(v) for v in c) + "}", per=2) + "}};")
            w("  static constexpr std::array<std::array<float, dimension>, n_fine_groups> fine_group_reach = {{")
            w("      " + arr([g[4] for g in self.fine_groups],
                          f=lambda c: "{" + ", ".join(fmt(v) for v in c) + "}", per=1) + "}};")
            w("  // Spheres: x, y, z, r in the frame of their link's coarse spheres.")
            w("  static constexpr std::array<std::array<float, 4>, n_fine> fine_spheres = {{")
            w("      " + arr([c + [r] for c, r in self.fine_spheres],
                          f=lambda c: "{" + ", ".join(fmt(v) for v in c) + "}", per=2) + "}};")
            w("")
        w("  // Each frame the centres are fixed in, in the base frame, 12 values each.")
        w("  template <std::size_t rake>")
        w("  static void frame_fk(const std::array<FloatVector<rake>, dimension>& q, FloatVector<rake>* out) {")
        w("    using V = FloatVector<rake>;")
        w("    (void)q;")
        L.extend(frame_body)
        w("  }")
        w("")
        w("  // End-effector frame in the base frame: rotation by columns, then translation.")
        w("  template <std::size_t rake>")
        w("  static void ee_fk(const std::array<FloatVector<rake>, dimension>& q, std::array<FloatVector<rake>, 12>& out) {")
        w("    using V = FloatVector<rake>;")
        w("    (void)q;")
        L.extend(ee_body)
        w("  }")
        w("};")
        w("")
        w(f"struct {S} : RobotModel<{S}Data> {{}};")
        w("")
        w("}  // namespace VAMP_ISA_NAMESPACE")
        w("}  // namespace vamp::robots")
        w("")
        return "\n".join(L)


LIST_FILE = "robot_list.def"
COVER_ROOM_FILE = "cover_room.hh"


def cover_room():
    """The room file: the module match's pose tolerance, which every module's
    covers keep room for."""
    return "\n".join([
        "#pragma once",
        "",
        "// Generated by scripts/generate_vamp_robots.py; do not edit.",
        "//",
        "// The module match accepts a loaded robot whose sphere centres stand up to",
        "// pose_tolerance (m) from where a module puts them; every module's covers keep",
        "// that much room inside their spheres at every level, with their own",
        "// kinematics' rounding bound on top (each module's `room`).",
        "",
        "namespace vamp::robots {",
        f"inline constexpr double pose_tolerance = {POSE_TOLERANCE!r};",
        "}  // namespace vamp::robots",
        ""])


def robot_list(table):
    """The list file: one VAMP_ROBOT(stem, struct, registry name) line per
    module, in the table's order, which is the order the modules of one
    registry name are tried in."""
    lines = ["// Generated by scripts/generate_vamp_robots.py; do not edit.",
             "//",
             "// The robot modules of this folder, one VAMP_ROBOT(file stem, struct, registry",
             "// name) line each; the includer defines VAMP_ROBOT. A registry name may hold",
             "// several modules, tried in the order of their lines.",
             ""]
    lines += [f'VAMP_ROBOT({key}, {cfg["struct"]}, "{cfg.get("registry", key)}")' for key, cfg in table.items()]
    return "\n".join(lines) + "\n"


def write_robot_list(out):
    path = os.path.join(out, LIST_FILE)
    with open(path, "w") as f:
        f.write(robot_list(ROBOTS))
    with open(os.path.join(out, COVER_ROOM_FILE), "w") as f:
        f.write(cover_room())
    print(f"{len(ROBOTS)} robot modules -> {os.path.relpath(path, REPO)}", flush=True)


def load_cover_libraries():
    global np, cover
    # The worker processes are the parallel work: one BLAS thread each, or
    # they crowd each other out on a shared machine.
    for var in ("OPENBLAS_NUM_THREADS", "OMP_NUM_THREADS", "MKL_NUM_THREADS"):
        os.environ.setdefault(var, "1")
    import numpy as np
    import vamp_sphere_cover as cover


def default_share():
    found = sorted(glob.glob(os.path.join(REPO, ".venv", "lib", "python3*", "site-packages", "cmeel.prefix", "share")))
    return found[0] if found else ""


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--robots-dir", default=os.path.join(os.path.dirname(REPO), "shared", "robots"))
    ap.add_argument("--share", default=default_share(),
                    help="share folder of the cmeel prefix (package:// URIs resolve against it)")
    ap.add_argument("--out", default=os.path.join(REPO, "platform", "vamp", "include", "vamp", "robots"))
    ap.add_argument("--tolerance", type=float, default=None,
                    help=f"largest protrusion of a sphere of the first level out of its shape (m); default the "
                         f"robot's own, else {TOLERANCE}")
    ap.add_argument("--step", type=float, default=None,
                    help="surface sampling step (m); default min(0.003, 0.4 * tolerance)")
    ap.add_argument("--fine-tolerance", type=float, default=FINE_TOLERANCE,
                    help="protrusion bound of the finer level on the links a robot lists (m)")
    ap.add_argument("--fine-step", type=float, default=FINE_STEP, help="surface sampling step of the finer level (m)")
    ap.add_argument("--keep-coarse", action="store_true",
                    help="take the coarse level and inner spheres from the robot's header in --out as they are, "
                         "and cover only the finer level")
    ap.add_argument("--keep-fine", action="store_true",
                    help="with --keep-coarse or --recover-coarse, also take the finer level of the links that have "
                         "one in the header; cover only the listed links that have none")
    ap.add_argument("--remake-inner", action="store_true",
                    help="with --keep-coarse or --recover-coarse, make the inner spheres afresh instead of keeping "
                         "the header's")
    ap.add_argument("--recover-coarse", action="store_true",
                    help="cover the coarse level afresh at --tolerance, and take the inner spheres (and with "
                         "--keep-fine the finer levels) from the robot's header in --out")
    ap.add_argument("--coarse-as-fine", action="store_true",
                    help="with --recover-coarse, a link the robot lists for a finer level that has none in the "
                         "header takes the header's coarse spheres as its finer level")
    ap.add_argument("--recover-fine", default="",
                    help="with --keep-fine, comma-separated links whose finer level is covered afresh all the same")
    ap.add_argument("--inner-reach", type=float, default=INNER_REACH,
                    help="inner spheres are chosen so that the surface lies within this of one (m)")
    ap.add_argument("--inner-smallest", type=float, default=INNER_SMALLEST, help="smallest inner sphere radius (m)")
    ap.add_argument("--inner-most", type=int, default=INNER_MOST, help="inner spheres per link, at most")
    ap.add_argument("--jobs", type=int, default=min(4, os.cpu_count() or 1),
                    help="links covered in parallel (worker processes)")
    ap.add_argument("--dry-run", action="store_true", help="report the covers, write nothing")
    ap.add_argument("--measuring", action="store_true",
                    help="write the measuring models (the spherized URDFs' spheres) to bench/vamp_models instead")
    ap.add_argument("--list-only", action="store_true", help=f"write {LIST_FILE} only, no robot header")
    ap.add_argument("robots", nargs="*")
    args = ap.parse_args()
    if args.list_only:
        if args.robots or args.measuring or args.dry_run:
            raise SystemExit("--list-only writes the whole list; it takes no robot, --measuring or --dry-run")
        write_robot_list(args.out)
        return 0
    if args.keep_fine and not (args.keep_coarse or args.recover_coarse):
        raise SystemExit("--keep-fine keeps the finer levels of the header that --keep-coarse or --recover-coarse "
                         "reads: give one of them")
    if args.recover_fine and not args.keep_fine:
        raise SystemExit("--recover-fine re-covers some of the finer levels --keep-fine keeps: give --keep-fine")
    if args.keep_coarse and args.recover_coarse:
        raise SystemExit("--keep-coarse and --recover-coarse exclude each other")
    if args.coarse_as_fine and not args.recover_coarse:
        raise SystemExit("--coarse-as-fine puts the header's coarse level under a new one: give --recover-coarse")
    load_cover_libraries()
    table = {k: dict(v, measuring=True) for k, v in MEASURING.items()} if args.measuring else ROBOTS
    if args.measuring and args.out == ap.get_default("out"):
        args.out = os.path.join(REPO, "bench", "vamp_models")
    for key in args.robots or list(table):
        if key not in table:
            raise SystemExit(f"unknown robot '{key}'; known: {', '.join(table)}")
    pool = concurrent.futures.ProcessPoolExecutor(max_workers=max(1, args.jobs))
    for key in args.robots or list(table):
        if key not in table:
            raise SystemExit(f"unknown robot '{key}'; known: {', '.join(table)}")
        start = time.time()
        tolerance = args.tolerance or table[key].get("tolerance") or TOLERANCE
        step = args.step or min(0.003, 0.4 * tolerance)
        robot = Robot(key, table[key], args.robots_dir, args.share, tolerance, step, pool,
                      args.fine_tolerance, args.fine_step,
                      os.path.join(args.out, f"{key}.hh") if args.keep_coarse else None, args.keep_fine,
                      args.remake_inner, (args.inner_reach, args.inner_smallest, args.inner_most),
                      os.path.join(args.out, f"{key}.hh") if args.recover_coarse else None, args.coarse_as_fine,
                      [l for l in args.recover_fine.split(",") if l])
        text = robot.header()
        elapsed = time.time() - start
        path = os.path.join(args.out, f"{key}.hh")
        if not args.dry_run:
            with open(path, "w") as f:
                f.write(text)
        worst = max(l["protrusion"] for l in robot.links)
        print(f"{key}: tolerance {tolerance * 1000:g} mm, step {step * 1000:g} mm: {len(robot.spheres)} spheres "
              f"in {len(robot.groups)} groups over {len(robot.links)} links, worst protrusion {worst * 1000:.2f} mm, "
              f"margin {min(l['margin'] for l in robot.links) * 1000:.2f}-{max(l['margin'] for l in robot.links) * 1000:.2f} mm, "
              f"{len(robot.inner)} inner spheres, room {robot.room * 1e6:.1f} um, covered for {robot.cover_room * 1e6:.1f} um (kinematics {robot.fk_error * 1e6:.1f} um, "
              f"chains of {getattr(robot, 'most_terms', 0)} terms), "
              f"{elapsed:.1f} s" + ("" if args.dry_run else f" -> {os.path.relpath(path, REPO)}"), flush=True)
        for la, lb, joints, lowest, boxes, _ in robot.proofs:
            print(f"  apart: {robot.links[la]['name']} / {robot.links[lb]['name']} >= {lowest * 1000:.3f} mm "
                  f"over {len(joints)} joint(s), {boxes} boxes")
        for li, l in enumerate(robot.links):
            n = sum(1 for s in robot.spheres if s[0] == li)
            inner = sum(1 for s in robot.inner if s[0] == li)
            fine = (f", finer level {len(l['fine'])} spheres, protrusion {l['fine_protrusion'] * 1000:.2f} mm"
                    if l.get("fine") else "")
            print(f"  {l['name']}: {n} spheres, {inner} inner, protrusion {l['protrusion'] * 1000:.2f} mm, "
                  f"margin {l['margin'] * 1000:.2f} mm" + fine + (", mesh not closed: no inner spheres"
                                                           if l['name'] in robot.open_links else ""))
    if not args.dry_run and not args.measuring:
        write_robot_list(args.out)


if __name__ == "__main__":
    sys.exit(main())

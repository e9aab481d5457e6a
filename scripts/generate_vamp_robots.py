#!/usr/bin/env python3
"""Generate the sphere-robot modules of platform/vamp from URDF + SRDF.

For each robot this reads a spherized URDF (every collision geometry a
sphere) and its SRDF, and writes platform/vamp/include/vamp/robots/<robot>.hh:
the robot's constants, its sphere tables, self-collision pairs, per-joint
reach bounds for motion certification, and straight-line forward kinematics
of every sphere and of the end-effector frame, with all constants folded.

    python scripts/generate_vamp_robots.py [--robots-dir DIR] [--out DIR] [ROBOT ...]

The emitted headers are committed; the build never runs this script.
"""

import argparse
import math
import os
import re
import sys
import xml.etree.ElementTree as ET

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

ROBOTS = {
    "panda": dict(
        struct="Panda", name="panda", urdf="{robots}/panda/panda_spherized.urdf",
        srdf="{robots}/panda/panda.srdf", end_effector="panda_hand",
        joints=[f"panda_joint{i}" for i in range(1, 8)], skip_links=[], extra_disabled=[]),
    "ur5": dict(
        struct="UR5", name="ur5", urdf="{robots}/ur5/ur5_spherized.urdf",
        srdf="{robots}/ur5/ur5.srdf", end_effector="ee_link",
        # Rooted at the arm's own base, not at the stand the URDF puts it on.
        base="base_link",
        joints=["shoulder_pan_joint", "shoulder_lift_joint", "elbow_joint",
                "wrist_1_joint", "wrist_2_joint", "wrist_3_joint"],
        skip_links=[], extra_disabled=[]),
    "fetch": dict(
        struct="Fetch", name="fetch", urdf="{robots}/fetch/fetch_spherized.urdf",
        srdf="{robots}/fetch/fetch.srdf", end_effector="gripper_link",
        joints=["torso_lift_joint", "shoulder_pan_joint", "shoulder_lift_joint",
                "upperarm_roll_joint", "elbow_flex_joint", "forearm_roll_joint",
                "wrist_flex_joint", "wrist_roll_joint"],
        skip_links=[], extra_disabled=[]),
    "ridgeback_ur10e": dict(
        struct="RidgebackUR10e", name="ridgebackur10e",
        urdf="{repo}/tests/data/ridgeback_ur10e_spherized.urdf", srdf=None,
        end_effector="ur_tool0",
        joints=["base_x_joint", "base_y_joint", "base_yaw_joint",
                "ur_shoulder_pan_joint", "ur_shoulder_lift_joint", "ur_elbow_joint",
                "ur_wrist_1_joint", "ur_wrist_2_joint", "ur_wrist_3_joint"],
        skip_links=[],
        # No SRDF for this one: the pairs a UR arm's own sphere model keeps in
        # contact around its joints, and the deck under the arm's shoulder.
        extra_disabled=[("base_link", "ur_shoulder_link"), ("ur_base_link", "ur_upper_arm_link"),
                        ("ur_forearm_link", "ur_wrist_2_link"), ("ur_wrist_1_link", "ur_wrist_3_link")]),
}

MAX_GROUP = 8          # spheres under one bounding sphere
EPS = 1e-9             # constants this close to 0 or +-1 are folded to them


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
    def __init__(self, path, base=None):
        root = ET.parse(path).getroot()
        self.links = {}
        self.link_order = []
        for link in root.findall("link"):
            name = link.get("name")
            spheres = []
            for col in link.findall("collision"):
                geom = col.find("geometry")
                sph = geom.find("sphere") if geom is not None else None
                if sph is None:
                    raise SystemExit(f"{path}: link '{name}' has a collision geometry that is not a sphere")
                o = col.find("origin")
                spheres.append((vec(o.get("xyz") if o is not None else None), float(sph.get("radius"))))
            self.links[name] = spheres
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
        # The module's base frame: the URDF root, or a link below it (the
        # robot's own base when the URDF mounts it on a stand).
        self.root = base or roots[0]
        if self.root not in self.links:
            raise SystemExit(f"{path}: base link '{self.root}' is not a link")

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

    def render(self, form):
        """C++ expression of a linear form as one fma chain."""
        if not form:
            return "V::zero()"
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

class Robot:
    def __init__(self, key, cfg, robots_dir):
        self.key = key
        self.cfg = cfg
        path = cfg["urdf"].format(robots=robots_dir, repo=REPO)
        self.urdf = Urdf(path, cfg.get("base"))
        srdf = cfg["srdf"].format(robots=robots_dir, repo=REPO) if cfg["srdf"] else None
        self.disabled = srdf_disabled(srdf) | {frozenset(p) for p in cfg["extra_disabled"]}
        u = self.urdf
        self.joints = [u.joints[n] for n in cfg["joints"]]
        for j in self.joints:
            if j["type"] == "continuous":
                j["type"], j["lower"], j["upper"] = "revolute", -math.pi, math.pi
            if j["type"] not in ("revolute", "prismatic"):
                raise SystemExit(f"{key}: planned joint '{j['name']}' is {j['type']}")
        self.joint_index = {j["name"]: i for i, j in enumerate(self.joints)}
        # Sphere-carrying links in URDF order, skipping the excluded ones.
        self.sphere_links = [l for l in u.link_order if u.links[l] and l not in cfg["skip_links"]]
        for l in self.sphere_links:
            for j in u.chain(l):
                if j["type"] != "fixed" and j["name"] not in self.joint_index:
                    raise SystemExit(f"{key}: link '{l}' moves with unplanned joint '{j['name']}'")
        self.spheres = []   # (link, index in link, centre in link frame, radius)
        for l in self.sphere_links:
            for k, (c, r) in enumerate(u.links[l]):
                self.spheres.append((l, k, c, r))
        self.build_groups()

    # Spatial groups of at most MAX_GROUP spheres of one link, each under a
    # bounding sphere that the checks try first.
    def build_groups(self):
        self.groups = []   # (link, [sphere indices], centre, radius)
        order = []
        for l in self.sphere_links:
            idx = [i for i, s in enumerate(self.spheres) if s[0] == l]
            for part in self.split(idx):
                order.extend(part)
                self.groups.append([l, part])
        # Renumber spheres so that each group is a contiguous range.
        self.spheres = [self.spheres[i] for i in order]
        remap = {old: new for new, old in enumerate(order)}
        for g in self.groups:
            g[1] = sorted(remap[i] for i in g[1])
            pts = [self.spheres[i] for i in g[1]]
            lo = [min(p[2][k] - p[3] for p in pts) for k in range(3)]
            hi = [max(p[2][k] + p[3] for p in pts) for k in range(3)]
            centre = [(lo[k] + hi[k]) / 2 for k in range(3)]
            radius = max(math.dist(centre, p[2]) + p[3] for p in pts)
            g.extend([centre, radius * (1 + 1e-6) + 1e-6])

    def split(self, idx):
        if len(idx) <= MAX_GROUP:
            return [idx]
        pts = [self.spheres[i][2] for i in idx]
        extent = [max(p[k] for p in pts) - min(p[k] for p in pts) for k in range(3)]
        axis = extent.index(max(extent))
        idx = sorted(idx, key=lambda i: (self.spheres[i][2][axis], i))
        half = len(idx) // 2
        return self.split(idx[:half]) + self.split(idx[half:])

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
                la, lb = self.groups[ga][0], self.groups[gb][0]
                ba, bb = body(la), body(lb)
                if ba == bb or adjacent(ba, bb) or frozenset((la, lb)) in self.disabled:
                    continue
                sp = [(i, k) for i in self.groups[ga][1] for k in self.groups[gb][1]]
                pairs.append((ga, gb, sp))
        return pairs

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

    def emit_fk(self):
        """Bodies of sphere_fk and of ee_fk."""
        em = Emitter()
        frame = self.frames(em)
        out = []
        centres = [(l, c) for l, _, c, _ in self.spheres] + [(g[0], g[2]) for g in self.groups]
        for i, (l, c) in enumerate(centres):
            t = frame(l)
            for axis, k in (("x", 0), ("y", 1), ("z", 2)):
                form = dict(t[k][3])
                for m in range(3):
                    form = add(form, mul(t[k][m], const(c[m])))
                out.append(f"    {axis}[{i}] = {em.render(form)};")
        sphere_body = prune(em.lines + out)

        em = Emitter()
        t = self.frames(em)(self.cfg["end_effector"])
        ee = []
        for col in range(3):
            for row in range(3):
                ee.append(f"    out[{3 * col + row}] = {em.render(t[row][col])};")
        for row in range(3):
            ee.append(f"    out[{9 + row}] = {em.render(t[row][3])};")
        return sphere_body, prune(em.lines + ee)

    def header(self):
        cfg = self.cfg
        S = cfg["struct"]
        dim = len(self.joints)
        ns, ng = len(self.spheres), len(self.groups)
        radii = [s[3] for s in self.spheres] + [g[3] for g in self.groups]
        pairs = self.self_pairs()
        sreach = [self.reach(s[0], s[2]) for s in self.spheres]
        greach = [[max(sreach[i][j] for i in g[1]) for j in range(dim)] for g in self.groups]
        ee_reach = self.reach(cfg["end_effector"], [0.0, 0.0, 0.0])
        lower = [j["lower"] for j in self.joints]
        upper = [j["upper"] for j in self.joints]
        sphere_body, ee_body = self.emit_fk()

        def arr(values, f=fmt, per=6, indent="      "):
            chunks = [", ".join(f(v) for v in values[i:i + per]) for i in range(0, len(values), per)]
            return (",\n" + indent).join(chunks)

        L = []
        w = L.append
        w("#pragma once")
        w("")
        w(f"// Generated by scripts/generate_vamp_robots.py from {os.path.basename(cfg['urdf'])}"
          + (f" and {os.path.basename(cfg['srdf'])}" if cfg["srdf"] else "") + "; do not edit.")
        w("")
        w("#include <array>")
        w("#include <cstddef>")
        w("#include <cstdint>")
        w("")
        w('#include "vamp/robots/robot_model.hh"')
        w("")
        w("namespace vamp::robots {")
        w("")
        w(f"struct {S}Data {{")
        w(f'  static constexpr const char* name = "{cfg["name"]}";')
        w(f"  static constexpr std::size_t dimension = {dim};")
        w(f"  static constexpr std::size_t n_spheres = {ns};")
        w(f"  static constexpr std::size_t n_groups = {ng};")
        w(f"  static constexpr std::size_t n_self_group_pairs = {len(pairs)};")
        w(f"  static constexpr std::size_t n_self_pairs = {sum(len(sp) for _, _, sp in pairs)};")
        w(f"  static constexpr float min_radius = {fmt(min(s[3] for s in self.spheres))};")
        w(f"  static constexpr float max_radius = {fmt(max(s[3] for s in self.spheres))};")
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
        w("  // Link of each sphere, and its position among that link's collision elements.")
        w("  static constexpr std::array<const char*, n_spheres> sphere_links = {")
        w("      " + arr([s[0] for s in self.spheres], f=lambda v: f'"{v}"', per=4) + "};")
        w("  static constexpr std::array<std::uint16_t, n_spheres> sphere_link_element = {")
        w("      " + arr([s[1] for s in self.spheres], f=str, per=16) + "};")
        w("  // Spheres, then the bounding sphere of each group.")
        w("  static constexpr std::array<float, n_spheres + n_groups> radii = {")
        w("      " + arr(radii) + "};")
        w("  static constexpr std::array<SphereGroup, n_groups> groups = {{")
        for l, members, _, _ in self.groups:
            w(f"      {{{members[0]}, {len(members)}, {'true' if self.rigid_with_ee(l) else 'false'}}},  // {l}")
        w("  }};")
        w("  // Groups whose spheres are tested pairwise for self-collision.")
        w("  static constexpr std::array<GroupPair, n_self_group_pairs> self_group_pairs = {{")
        w("      " + arr(pairs, f=lambda p: f"{{{p[0]}, {p[1]}}}", per=8) + "}};")
        w("")
        w("  // Bound on the distance a sphere centre (then a group centre, then the")
        w("  // end-effector origin) moves per unit change of each joint.")
        w("  static constexpr std::array<std::array<float, dimension>, n_spheres + n_groups> reach = {{")
        for r in sreach + greach:
            w("      {" + ", ".join(fmt(v) for v in r) + "},")
        w("  }};")
        w("  static constexpr std::array<float, dimension> ee_reach = {")
        w("      " + arr(ee_reach) + "};")
        w("")
        w("  // Centres of the spheres and group bounding spheres in the base frame.")
        w("  template <std::size_t rake>")
        w("  static void sphere_fk(const std::array<FloatVector<rake>, dimension>& q, FloatVector<rake>* x,")
        w("                        FloatVector<rake>* y, FloatVector<rake>* z) {")
        w("    using V = FloatVector<rake>;")
        w("    (void)q;")
        L.extend(sphere_body)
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
        w("}  // namespace vamp::robots")
        w("")
        return "\n".join(L)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--robots-dir", default=os.path.join(os.path.dirname(REPO), "shared", "robots"))
    ap.add_argument("--out", default=os.path.join(REPO, "platform", "vamp", "include", "vamp", "robots"))
    ap.add_argument("robots", nargs="*", default=list(ROBOTS))
    args = ap.parse_args()
    for key in args.robots:
        if key not in ROBOTS:
            raise SystemExit(f"unknown robot '{key}'; known: {', '.join(ROBOTS)}")
        robot = Robot(key, ROBOTS[key], args.robots_dir)
        path = os.path.join(args.out, f"{key}.hh")
        with open(path, "w") as f:
            f.write(robot.header())
        print(f"{key}: {len(robot.spheres)} spheres in {len(robot.groups)} groups, "
              f"{len(robot.joints)} joints -> {os.path.relpath(path, REPO)}")


if __name__ == "__main__":
    sys.exit(main())

"""Sphere covers of a link's collision geometry, for generate_vamp_robots.py.

A cover is conservative (every point of the collision surface lies in some
sphere) and tight (no sphere reaches farther than `tolerance` out of the
shape). Surfaces are sampled on barycentric grids whose sub-triangle edges
are at most `step`, so every surface point lies within step/sqrt(3) of a
sample: a sphere holding every sample within its radius less that margin
holds the surface. Centres sit inside the shape: one whose distance to the
surface is c has a ball of radius c of shape around it, so a radius of
c + tolerance keeps the bound. A swept link's surface is known by samples
only, and its clearance loses the margin too.
"""

import heapq
import itertools
import math
import os
import xml.etree.ElementTree as ET

import numpy as np
import trimesh
from scipy.sparse import coo_matrix
from scipy.sparse.csgraph import connected_components
from scipy.spatial import cKDTree

CYLINDER_SECTIONS = 96
SNAP = 1e-7  # grid on which coincident surface samples are merged (m)


def rpy_matrix(r, p, y):
    cr, sr, cp, sp, cy, sy = math.cos(r), math.sin(r), math.cos(p), math.sin(p), math.cos(y), math.sin(y)
    return np.array([[cy * cp, cy * sp * sr - sy * cr, cy * sp * cr + sy * sr],
                     [sy * cp, sy * sp * sr + cy * cr, sy * sp * cr - cy * sr],
                     [-sp, cp * sr, cp * cr]])


def origin_matrix(elem):
    o = elem.find("origin") if elem is not None else None
    xyz = [float(v) for v in (o.get("xyz") if o is not None and o.get("xyz") else "0 0 0").split()]
    rpy = [float(v) for v in (o.get("rpy") if o is not None and o.get("rpy") else "0 0 0").split()]
    m = np.eye(4)
    m[:3, :3] = rpy_matrix(*rpy)
    m[:3, 3] = xyz
    return m


def resolve_mesh(filename, urdf_dir, share_dirs):
    """package://PKG/rest against each share folder and the URDF's folder;
    plain paths against the URDF's folder."""
    if filename.startswith("file://"):
        filename = filename[len("file://"):]
    if filename.startswith("package://"):
        rest = filename[len("package://"):]
        tries = [os.path.join(d, rest) for d in share_dirs] + [os.path.join(urdf_dir, rest)]
        tries.append(os.path.join(urdf_dir, rest.split("/", 1)[1] if "/" in rest else rest))
    else:
        tries = [filename if os.path.isabs(filename) else os.path.join(urdf_dir, filename)]
    for t in tries:
        if os.path.isfile(t):
            return t
    raise SystemExit(f"mesh '{filename}' not found (tried {', '.join(tries)})")


class Element:
    """One collision element in its link's frame: a triangle surface (with
    the extra distance the true surface may lie beyond it), or an exact sphere."""

    def __init__(self, vertices=None, faces=None, extra=0.0, sphere=None):
        self.vertices, self.faces, self.extra, self.sphere = vertices, faces, extra, sphere


def load_surface(path):
    """A mesh file's triangles as one mesh, its parts placed by the file's
    scene graph. Materials are not read: only the surface counts."""
    loaded = trimesh.load(path, skip_materials=True)
    if not isinstance(loaded, trimesh.Scene):
        return trimesh.Trimesh(loaded.vertices, loaded.faces)
    vertices, faces = [], []
    for node in loaded.graph.nodes_geometry:
        m, name = loaded.graph[node]
        g = loaded.geometry[name]
        faces.append(np.asarray(g.faces) + sum(len(v) for v in vertices))
        vertices.append(transform(m, np.asarray(g.vertices, float)))
    return trimesh.Trimesh(np.concatenate(vertices), np.concatenate(faces))


def link_elements(link, urdf_path, share_dirs):
    urdf_dir = os.path.dirname(os.path.abspath(urdf_path))
    out = []
    for col in link.findall("collision"):
        o = origin_matrix(col)
        geom = col.find("geometry")
        shape = geom[0] if geom is not None and len(geom) else None
        if shape is None:
            raise SystemExit(f"{urdf_path}: link '{link.get('name')}' has a collision without geometry")
        extra = 0.0
        if shape.tag == "sphere":
            out.append(Element(sphere=(o[:3, 3].copy(), float(shape.get("radius")))))
            continue
        if shape.tag == "box":
            mesh = trimesh.creation.box(extents=[float(v) for v in shape.get("size").split()])
        elif shape.tag == "cylinder":
            r = float(shape.get("radius"))
            mesh = trimesh.creation.cylinder(radius=r, height=float(shape.get("length")), sections=CYLINDER_SECTIONS)
            # The polygon's chords lie inside the round side by this much.
            extra = r * (1.0 - math.cos(math.pi / CYLINDER_SECTIONS))
        elif shape.tag == "mesh":
            path = resolve_mesh(shape.get("filename"), urdf_dir, share_dirs)
            mesh = load_surface(path)
            scale = shape.get("scale")
            if scale:
                mesh.apply_scale([float(v) for v in scale.split()])
        else:
            raise SystemExit(f"{urdf_path}: link '{link.get('name')}': unsupported collision geometry '{shape.tag}'")
        v = np.asarray(mesh.vertices, float) @ o[:3, :3].T + o[:3, 3]
        out.append(Element(v, np.asarray(mesh.faces, int), extra))
    return out


def sample_triangles(v, f, step):
    """Barycentric-grid samples of every triangle (sub-triangle edges <= step)
    and the face normal of each sample."""
    tri = v[f]
    edges = np.stack([np.linalg.norm(tri[:, 1] - tri[:, 0], axis=1), np.linalg.norm(tri[:, 2] - tri[:, 1], axis=1),
                      np.linalg.norm(tri[:, 0] - tri[:, 2], axis=1)], axis=1)
    n = np.maximum(np.ceil(edges.max(axis=1) / step).astype(int), 1)
    normals = np.cross(tri[:, 1] - tri[:, 0], tri[:, 2] - tri[:, 0])
    normals /= np.maximum(np.linalg.norm(normals, axis=1, keepdims=True), 1e-300)
    pts, nrm = [], []
    for k in np.unique(n):
        sel = np.nonzero(n == k)[0]
        i, j = np.meshgrid(np.arange(k + 1), np.arange(k + 1), indexing="ij")
        keep = (i + j) <= k
        a, b = i[keep] / k, j[keep] / k
        t = tri[sel]
        p = t[:, None, 0] + a[None, :, None] * (t[:, None, 1] - t[:, None, 0]) + b[None, :, None] * (t[:, None, 2] - t[:, None, 0])
        pts.append(p.reshape(-1, 3))
        nrm.append(np.repeat(normals[sel], len(a), axis=0))
    return np.concatenate(pts), np.concatenate(nrm)


def winding(points, v, f, budget=1 << 16):
    """Generalised winding number of a triangle surface at each point: ~1
    inside a closed surface, ~0 outside, robust to small gaps. Each
    triangle's solid angle needs the lengths, pairwise dot products and the
    determinant of its corners less the point; all are linear or quadratic
    in the point, so they come from a few products with per-triangle
    constants, in double precision about the surface's centre. Points
    outside the surface's bounding box are outside a closed surface: 0."""
    points = np.asarray(points, float)
    out = np.zeros(len(points))
    if not len(points) or not len(f):
        return out
    origin = v[f].reshape(-1, 3).mean(axis=0)
    tri = v[f] - origin
    lo, hi = tri.reshape(-1, 3).min(axis=0), tri.reshape(-1, 3).max(axis=0)
    p_all = points - origin
    boxed = np.nonzero(np.all((p_all >= lo) & (p_all <= hi), axis=1))[0]
    t0, t1, t2 = tri[:, 0], tri[:, 1], tri[:, 2]
    # det(t0 - p, t1 - p, t2 - p) = det(t0, t1, t2) - p . (t0 x t1 + t1 x t2 + t2 x t0)
    det = np.einsum("ij,ij->i", t0, np.cross(t1, t2))
    normal_sum = (np.cross(t0, t1) + np.cross(t1, t2) + np.cross(t2, t0)).T
    corners = [(np.einsum("ij,ij->i", t, t), t.T) for t in (t0, t1, t2)]
    pairs = [(np.einsum("ij,ij->i", x, y), (x + y).T) for x, y in ((t0, t1), (t1, t2), (t2, t0))]
    per = max(1, int(budget // len(f)))
    for s in range(0, len(boxed), per):
        rows = boxed[s:s + per]
        p = p_all[rows]
        pp = np.einsum("ij,ij->i", p, p)[:, None]
        la, lb, lc = (np.sqrt(np.maximum(sq - 2 * (p @ t) + pp, 0.0)) for sq, t in corners)
        ab, bc, ca = (d - p @ t + pp for d, t in pairs)
        num = det - p @ normal_sum
        den = la * lb * lc + ab * lc + bc * la + ca * lb
        out[rows] = np.arctan2(num, den).sum(axis=1) / (2 * math.pi)
    return np.abs(out)


def components(v, f):
    """Connected pieces of a triangle surface (shared edges), as face lists."""
    edges = np.sort(np.concatenate([f[:, [0, 1]], f[:, [1, 2]], f[:, [2, 0]]]), axis=1)
    face = np.tile(np.arange(len(f)), 3)
    _, edge_id = np.unique(edges, axis=0, return_inverse=True)
    edge_id = edge_id.ravel()
    graph = coo_matrix((np.ones(len(face)), (face, edge_id + len(f))), shape=(len(f) + edge_id.max() + 1,) * 2)
    _, label = connected_components(graph, directed=False)
    label = label[:len(f)]
    return [np.nonzero(label == k)[0] for k in np.unique(label)]


def outer_surfaces(meshes):
    """Per mesh element, the triangles on the outside of the link's shape,
    as (vertices, faces): a triangle whose outer side lies inside another
    closed piece of the link (overlapping parts of one mesh, overlapping
    elements) is inside the shape and must not bound a sphere's clearance."""
    pieces = []   # (element index, face indices, bbox lo, bbox hi)
    for ei, e in enumerate(meshes):
        for faces in components(e.vertices, e.faces):
            pts = e.vertices[e.faces[faces]].reshape(-1, 3)
            pieces.append((ei, faces, pts.min(axis=0), pts.max(axis=0)))
    keep = [np.ones(len(e.faces), bool) for e in meshes]
    for ai, (ea, fa, _, _) in enumerate(pieces):
        if len(pieces) == 1:
            break
        tri = meshes[ea].vertices[meshes[ea].faces[fa]]
        n = np.cross(tri[:, 1] - tri[:, 0], tri[:, 2] - tri[:, 0])
        n /= np.maximum(np.linalg.norm(n, axis=1, keepdims=True), 1e-300)
        probe_out = tri.mean(axis=1) + 1e-6 * n
        probe_in = tri.mean(axis=1) - 1e-6 * n
        for bi, (eb, fb, lo, hi) in enumerate(pieces):
            if bi == ai:
                continue
            near = np.nonzero(np.all((probe_out >= lo) & (probe_out <= hi), axis=1) & keep[ea][fa])[0]
            if not len(near):
                continue
            vb, fbf = meshes[eb].vertices, meshes[eb].faces[fb]
            # Both sides inside the other piece, whichever way the face turns.
            inner = (winding(probe_out[near], vb, fbf) > 0.5) & (winding(probe_in[near], vb, fbf) > 0.5)
            keep[ea][fa[near[inner]]] = False
    return [(e.vertices, e.faces[k]) for e, k in zip(meshes, keep)]


def pair_distance(q, a, b, c):
    """Exact distance from each point q[k] to the triangle (a[k], b[k], c[k])."""
    ab, ac, ap = b - a, c - a, q - a
    n = np.cross(ab, ac)
    nn = np.maximum(np.einsum("ij,ij->i", n, n), 1e-300)
    # Barycentric coordinates of the projection onto the plane.
    w = np.einsum("ij,ij->i", np.cross(ab, ap), n) / nn
    u = np.einsum("ij,ij->i", np.cross(ap, ac), n) / nn
    inside = (u >= 0) & (w >= 0) & (u + w <= 1)
    plane = np.abs(np.einsum("ij,ij->i", ap, n)) / np.sqrt(nn)
    d = np.where(inside, plane, np.inf)
    for x, y in ((a, b), (b, c), (c, a)):
        e = y - x
        t = np.clip(np.einsum("ij,ij->i", q - x, e) / np.maximum(np.einsum("ij,ij->i", e, e), 1e-300), 0, 1)
        d = np.minimum(d, np.linalg.norm(q - (x + t[:, None] * e), axis=1))
    return d


def point_triangle_distance(p, v, f, chunk=4096):
    """Exact distance from each point to a triangle surface. Only triangles
    that may be nearest are measured: one within the triangle's circumradius
    (about its centroid) of the distance to the triangles with the nearest
    centroids. Triangles are bucketed by size, so one large triangle does
    not widen every point's search."""
    p = np.asarray(p, float)
    best = np.full(len(p), np.inf)
    if not len(p) or not len(f):
        return best
    tri = v[f]
    centroid = tri.mean(axis=1)
    size = np.sqrt(((tri - centroid[:, None]) ** 2).sum(-1)).max(axis=1) * (1 + 1e-9) + 1e-12
    tree = cKDTree(centroid)
    k = min(4, len(f))
    # An upper bound per point: its exact distance to a few nearby triangles.
    for s in range(0, len(p), chunk):
        q = p[s:s + chunk]
        _, near = tree.query(q, k=k)
        near = near.reshape(len(q), k)
        rows = np.repeat(np.arange(len(q)), k)
        d = pair_distance(q[rows], *(tri[near.ravel(), m] for m in range(3)))
        best[s:s + chunk] = d.reshape(len(q), k).min(axis=1)
    order = np.argsort(size)
    bucket = np.minimum((np.log2(size[order] / size[order[0]])).astype(int), 60)
    for b in np.unique(bucket):
        members = order[bucket == b]
        reach = float(size[members].max())
        sub = cKDTree(centroid[members])
        for s in range(0, len(p), chunk):
            q = p[s:s + chunk]
            lists = sub.query_ball_point(q, best[s:s + chunk] + reach)
            counts = np.fromiter((len(x) for x in lists), int, len(lists))
            if not counts.sum():
                continue
            rows = np.repeat(np.arange(len(q)), counts)
            cand = members[np.concatenate([np.asarray(x, int) for x in lists if len(x)])]
            # Centroid distance less the triangle's size bounds its distance from below.
            lower = np.linalg.norm(q[rows] - centroid[cand], axis=1) - size[cand]
            keep = lower <= best[s + rows]
            rows, cand = rows[keep], cand[keep]
            if not len(rows):
                continue
            d = pair_distance(q[rows], tri[cand, 0], tri[cand, 1], tri[cand, 2])
            np.minimum.at(best, s + rows, d)
    return best


def exact_clearance(points, meshes, outer):
    """Distance from points inside the shape to its outer surface."""
    best = np.full(len(points), np.inf)
    for e, (v, f) in zip(meshes, outer):
        if len(f):
            best = np.minimum(best, point_triangle_distance(points, v, f) - e.extra)
    return np.maximum(best, 0.0)


def transform(m, p):
    return p @ m[:3, :3].T + m[:3, 3]


def ball_members(tree, centres, radii, chunk=20000):
    """Per ball, the indices of the tree's points within its radius, as CSR
    (offsets, flat indices)."""
    counts, flat = [np.zeros(0, np.int64)], [np.zeros(0, np.int64)]
    for s in range(0, len(centres), chunk):
        lists = tree.query_ball_point(centres[s:s + chunk], radii[s:s + chunk], return_sorted=False)
        counts.append(np.fromiter(map(len, lists), np.int64, len(lists)))
        flat.append(np.fromiter(itertools.chain.from_iterable(lists), np.int64, int(counts[-1].sum())))
    return np.concatenate([[0], np.cumsum(np.concatenate(counts))]), np.concatenate(flat)


def greedy_cover(samples, centres, cover_r, uncovered, limit=None):
    """Lazy greedy set cover of the uncovered samples by balls (centre,
    cover_r); returns the chosen candidate indices (at most `limit`). A
    ball's key in the heap is an upper bound on its gain: its count on a
    tree of the samples uncovered at some earlier time. A ball that comes to
    the top with a count from an older tree is recounted on the newest one
    (a count, no member list); one whose count is current is measured on its
    own samples, and taken when that gain still leads. The tree is rebuilt
    whenever half of its samples have been covered since."""
    if not uncovered.any() or not len(centres):
        return []
    full = cKDTree(samples)
    remaining = int(np.count_nonzero(uncovered))

    def epoch_tree():
        return cKDTree(samples[uncovered]), remaining

    tree, built_with = epoch_tree()
    epoch = 0
    counts = tree.query_ball_point(centres, cover_r, return_length=True)
    heap = [(-int(c), epoch, k) for k, c in enumerate(counts) if c > 0]
    heapq.heapify(heap)
    chosen = []
    while heap and remaining and (limit is None or len(chosen) < limit):
        _, at, k = heapq.heappop(heap)
        if at != epoch:
            c = int(tree.query_ball_point(centres[k], cover_r[k], return_length=True))
            if c > 0:
                heapq.heappush(heap, (-c, epoch, k))
            continue
        members = np.asarray(full.query_ball_point(centres[k], cover_r[k], return_sorted=False), np.int64)
        free = members[uncovered[members]]
        gain = len(free)
        if gain == 0:
            continue
        if heap and gain < -heap[0][0]:
            heapq.heappush(heap, (-gain, epoch, k))
            continue
        chosen.append(k)
        uncovered[free] = False
        remaining -= gain
        if remaining and 2 * remaining <= built_with:
            tree, built_with = epoch_tree()
            epoch += 1
    return chosen


# Directions whose extreme points bound from below how far a centre is from
# the farthest point of a set.
_DIRECTIONS = np.array([[1, 0, 0], [0, 1, 0], [0, 0, 1], [1, 1, 0], [1, -1, 0], [1, 0, 1], [1, 0, -1], [0, 1, 1],
                        [0, 1, -1], [1, 1, 1], [1, 1, -1], [1, -1, 1], [1, -1, -1]], float)
_DIRECTIONS /= np.linalg.norm(_DIRECTIONS, axis=1, keepdims=True)


def holding_ball(points, centres, radii, order, tries=4096, chunk=256):
    """The candidate of `order` whose ball holds every point with the most
    room to spare, among the first few that pass a cheap test; -1 if none."""
    proj = points @ _DIRECTIONS.T
    width = float((proj.max(axis=0) - proj.min(axis=0)).max())
    order = order[2 * radii[order] >= width]
    if not len(order):
        return -1
    ext = points[np.unique(np.concatenate([proj.argmin(axis=0), proj.argmax(axis=0)]))]
    far = np.sqrt(((centres[order, None, :] - ext[None]) ** 2).sum(-1)).max(axis=1)
    fits = far <= radii[order]
    order = order[fits][np.argsort(far[fits] - radii[order][fits])][:tries]
    for s in range(0, len(order), chunk):
        k = order[s:s + chunk]
        far = np.sqrt(((centres[k, None, :] - points[None]) ** 2).sum(-1)).max(axis=1)
        ok = np.nonzero(far <= radii[k])[0]
        if len(ok):
            return int(k[ok[np.argmax(radii[k[ok]] - far[ok])]])
    return -1


def refine_cover(samples, need, centres, radii, chosen):
    """Fewer balls for the same samples. A greedy cover leaves balls whose
    samples others hold, and pairs of neighbours that one candidate could
    replace: drop the first, merge the second into the candidate that holds
    every needed sample only the pair held, until no pair merges (a pair
    that found no such candidate is not tried again). Then each
    needed sample is given to the ball it lies deepest in and every ball
    shrinks to its own samples. Returns (centres, cover radii)."""
    tree = cKDTree(samples)

    def held(k):
        m = np.asarray(tree.query_ball_point(centres[k], radii[k]), int)
        return m[need[m]]

    balls = {k: held(k) for k in chosen}
    count = np.zeros(len(samples), int)
    for m in balls.values():
        count[m] += 1

    def drop_spare():
        for k in sorted(balls, key=lambda k: (len(balls[k]), k)):
            if (count[balls[k]] >= 2).all():
                count[balls[k]] -= 1
                del balls[k]

    drop_spare()
    tried = np.zeros(len(centres), bool)
    tried[list(balls)] = True
    centre_tree = cKDTree(centres)
    reach = float(radii.max())
    merged = True
    # A pair no candidate could replace is not tried again in later rounds.
    failed = set()
    while merged:
        merged = False
        alive = sorted(balls)
        at = centres[alive]
        ij = cKDTree(at).query_pairs(2 * reach, output_type="ndarray")
        alive_arr = np.asarray(alive)
        gap = np.linalg.norm(at[ij[:, 0]] - at[ij[:, 1]], axis=1) if len(ij) else np.zeros(0)
        close = gap <= radii[alive_arr[ij[:, 0]]] + radii[alive_arr[ij[:, 1]]] if len(ij) else np.zeros(0, bool)
        ij, gap = ij[close], gap[close]
        # Nearest pairs first, ties by index as a sort of (gap, ka, kb) tuples would.
        ka_all, kb_all = alive_arr[ij[:, 0]], alive_arr[ij[:, 1]]
        pairs = np.lexsort((kb_all, ka_all, gap))
        for ka, kb in zip(ka_all[pairs].tolist(), kb_all[pairs].tolist()):
            if ka not in balls or kb not in balls or (ka, kb) in failed:
                continue
            count[balls[ka]] -= 1
            count[balls[kb]] -= 1
            own = np.union1d(balls[ka], balls[kb])
            pts = samples[own[count[own] == 0]]
            if not len(pts):
                del balls[ka], balls[kb]
                merged = True
                continue
            near = np.asarray(centre_tree.query_ball_point((pts.max(axis=0) + pts.min(axis=0)) / 2, reach), int)
            k = holding_ball(pts, centres, radii, near[~tried[near]]) if len(near) else -1
            if k < 0:
                count[balls[ka]] += 1
                count[balls[kb]] += 1
                failed.add((ka, kb))
                continue
            del balls[ka], balls[kb]
            tried[k] = True
            balls[k] = held(k)
            count[balls[k]] += 1
            merged = True
        drop_spare()

    keys = sorted(balls)
    at, r = centres[keys], radii[keys].copy()
    depth = np.full(len(samples), -np.inf)
    owner = np.full(len(samples), -1)
    offsets, flat = ball_members(tree, at, r)
    ball = np.repeat(np.arange(len(keys)), np.diff(offsets))
    d = r[ball] - np.linalg.norm(samples[flat] - at[ball], axis=1)
    # Per sample the ball it lies deepest in, ties to the lowest index.
    order = np.lexsort((ball, -d))
    first = np.unique(flat[order], return_index=True)[1]
    pick = order[first]
    depth[flat[pick]], owner[flat[pick]] = d[pick], ball[pick]
    own = np.nonzero(need)[0]
    assert (depth[own] >= 0).all()
    owner = owner[own]
    far = np.zeros(len(keys))
    np.maximum.at(far, owner, np.linalg.norm(samples[own] - at[owner], axis=1))
    keep = np.bincount(owner, minlength=len(keys)) > 0
    r = np.minimum(r, far * (1 + 1e-9) + 1e-9)
    return at[keep], r[keep]


def cover_link(elements, poses, sweep_step, tolerance, step):
    """Spheres (centre, radius) covering the link's geometry at every pose of
    `poses` (link frame -> frame the centres are fixed in), with the margin
    and the measured protrusion bound. With several poses (a joint swept
    over its range) consecutive poses are at most sweep_step apart."""
    # Samples are merged on a grid of SNAP, which moves each by up to half a
    # grid diagonal.
    margin = step / math.sqrt(3.0) + SNAP * math.sqrt(3.0) / 2 + (sweep_step / 2.0 if len(poses) > 1 else 0.0)
    meshes = [e for e in elements if e.sphere is None]
    spheres = [e.sphere for e in elements if e.sphere is not None]
    out = [(transform(m, c[None])[0], r) for c, r in spheres for m in poses[:1]] if len(poses) == 1 else []
    if len(poses) > 1 and spheres:
        # A swept exact sphere: cover it as a surface like any other.
        for c, r in spheres:
            ico = trimesh.creation.icosphere(subdivisions=4, radius=r)
            meshes.append(Element(np.asarray(ico.vertices) + c, np.asarray(ico.faces), r * (1 - math.cos(0.06))))
    if not meshes:
        return out, 0.0, 0.0
    margin += max(e.extra for e in meshes)
    if tolerance <= 2 * margin:
        raise SystemExit(f"tolerance {tolerance} must exceed twice the margin {margin:.4f}: lower --step")

    local, normals = zip(*(sample_triangles(e.vertices, e.faces, step) for e in meshes))
    local, normals = np.concatenate(local), np.concatenate(normals)
    local_all = np.unique(np.round(local / SNAP).astype(np.int64), axis=0) * SNAP
    samples = np.concatenate([transform(m, local_all) for m in poses])

    # Candidate centres inside the shape, in the link frame: an interior grid
    # and points set in from the surface along its normal at several depths.
    lo, hi = local_all.min(axis=0), local_all.max(axis=0)
    extent = float((hi - lo).max())
    h = max(2 * step, extent / 30.0)
    axes = [np.arange(lo[k] + h / 2, hi[k], h) for k in range(3)]
    grid = np.stack(np.meshgrid(*axes, indexing="ij"), axis=-1).reshape(-1, 3)
    voxel = max(tolerance, extent / 60.0)
    _, pick = np.unique(np.floor(local / voxel).astype(np.int64), axis=0, return_index=True)
    cands = [grid]
    depth = tolerance / 2
    while depth < extent / 2:
        for sign in (-1.0, 1.0):
            cands.append(local[pick] + sign * depth * normals[pick])
        depth *= 2
    cand = np.concatenate(cands)
    inside = np.zeros(len(cand))
    for e in meshes:
        inside += winding(cand, e.vertices, e.faces)
    cand = cand[inside > 0.5]
    centres = np.concatenate([transform(m, cand) for m in poses]) if len(cand) else np.zeros((0, 3))

    tree = cKDTree(samples)
    # Swept: surface inside the swept volume must be covered, but the
    # clearance of a centre is to the volume's boundary only.
    boundary = samples
    if len(poses) > 1:
        interior = np.zeros(len(samples), bool)
        for m in poses:
            lp = transform(np.linalg.inv(m), samples)
            for e in meshes:
                interior |= winding(lp, e.vertices, e.faces) > 0.75
        boundary = samples[~interior]
    boundary_tree = cKDTree(boundary)
    outer = outer_surfaces(meshes) if len(poses) == 1 else None
    uncovered = np.ones(len(samples), bool)
    for c, r in out:
        uncovered[tree.query_ball_point(c, r - margin)] = False
    need = uncovered.copy()
    cover_r = np.zeros(0)
    chosen = []
    if len(centres):
        # A centre's radius is its clearance plus the tolerance; it must hold
        # every sample within that less the margin.
        clearance = exact_clearance(cand, meshes, outer) if len(poses) == 1 else None
        if clearance is None:
            # Centres lie inside the swept volume: clearance is never negative.
            clearance = np.maximum(boundary_tree.query(centres)[0] - margin, 0.0)
        cover_r = clearance + tolerance - margin
        chosen = greedy_cover(samples, centres, cover_r, uncovered)
    # What is left near sharp features: spheres centred on the samples.
    # Every sample is a candidate of that kind when the cover is refined.
    rest = np.nonzero(uncovered)[0]
    if len(rest):
        r0 = np.full(len(rest), tolerance - margin)
        chosen += [len(centres) + rest[k] for k in greedy_cover(samples, samples[rest], r0, uncovered)]
    assert not uncovered.any()
    covered = []
    if chosen:
        pool = np.concatenate([centres, samples])
        pool_r = np.concatenate([cover_r, np.full(len(samples), tolerance - margin)])
        at, r = refine_cover(samples, need, pool, pool_r, chosen)
        # Independent of the refinement's bookkeeping: every needed sample
        # lies within a final radius less the margin.
        inside = ~need
        for c, rr in zip(at, r):
            inside[tree.query_ball_point(c, rr)] = True
        assert inside.all(), f"refined cover misses {int((~inside).sum())} samples"
        covered = [(c, rr + margin) for c, rr in zip(at, r)]
    out += covered

    # Protrusion bound of each sphere: its radius less the exact distance
    # from its centre to the surface (centres outside: plus it). A swept
    # volume's boundary is known by its samples only: less the margin.
    worst = 0.0
    if covered:
        cs = np.array([c for c, _ in covered])
        if len(poses) > 1:
            clear = np.maximum(boundary_tree.query(cs)[0] - margin, 0.0)
        else:
            best = np.full(len(cs), np.inf)
            inside = np.zeros(len(cs))
            surface = np.full(len(cs), np.inf)
            for e, (v, f) in zip(meshes, outer):
                if len(f):
                    best = np.minimum(best, point_triangle_distance(cs, v, f) - e.extra)
                inside += winding(cs, e.vertices, e.faces)
                surface = np.minimum(surface, point_triangle_distance(cs, e.vertices, e.faces))
            # A centre outside reaches out by its radius plus its distance to
            # the nearest of all the link's triangles, not only the outer ones:
            # a centre on a face inside another piece of the link (a sample)
            # is in the shape, though the winding numbers of two pieces turned
            # opposite ways may cancel there.
            clear = np.where(inside > 0.5, np.maximum(best, 0.0), -surface)
        out_by = np.array([r for _, r in covered]) - clear
        worst = float(out_by.max())
        k = int(out_by.argmax())
        assert worst <= tolerance + 1e-9, (f"a sphere at {np.round(cs[k], 6).tolist()} of radius {covered[k][1]:.6f} m "
                                           f"protrudes {worst:.6f} m, beyond the tolerance")
    return out, margin, worst


def geometry_bounds(elements):
    pts = []
    for e in elements:
        if e.sphere is not None:
            c, r = e.sphere
            pts += [c - r, c + r]
        else:
            pts += [e.vertices.min(axis=0), e.vertices.max(axis=0)]
    pts = np.array(pts)
    return list(pts.min(axis=0)) + list(pts.max(axis=0))


def urdf_links(path):
    return ET.parse(path).getroot().findall("link")


# Inner spheres lie inside a link's solid, so one that meets anything proves
# a collision. The generator shrinks their radii by its room for a loaded
# robot placed slightly off and for the modules' single precision.


def closed(element):
    """A triangle surface that bounds a solid: every edge shared by exactly
    two triangles, turned opposite ways."""
    mesh = trimesh.Trimesh(element.vertices, element.faces, process=True)
    return bool(mesh.is_watertight and mesh.is_winding_consistent)


def inner_spheres(elements, step, reach, smallest, most):
    """Spheres (centre, radius) inside the link's closed elements, and the
    number of elements that are not closed (those get none). Each is proven
    inside one element: its centre's winding number there is 1 and its
    radius is below the exact distance from its centre to that element's
    triangles. Chosen greedily so that as much of the surface as may be lies
    within `reach` of one, largest gain first, at most `most` of them, none
    smaller than `smallest`."""
    out, open_count = [], 0
    pool, pool_r, surface = [], [], []
    for e in elements:
        if e.sphere is not None:
            c, r = e.sphere
            # Less the move of its centre to the tables' float.
            c = np.asarray(c, float)
            r = (r - float(np.linalg.norm(c.astype(np.float32).astype(float) - c))) * (1 - 1e-6)
            if r >= smallest:
                out.append((c, r))
            continue
        if not closed(e):
            open_count += 1
            continue
        # The surface to reach, sampled coarser than the cover's: the
        # choice needs no proof, only the inner spheres themselves do.
        pts, nrm = sample_triangles(e.vertices, e.faces, 2 * step)
        lo, hi = pts.min(axis=0), pts.max(axis=0)
        extent = float((hi - lo).max())
        h = max(2 * step, extent / 16.0)
        axes = [np.arange(lo[k] + h / 2, hi[k], h) for k in range(3)]
        cand = [np.stack(np.meshgrid(*axes, indexing="ij"), axis=-1).reshape(-1, 3)]
        _, pick = np.unique(np.floor(pts / max(reach, extent / 40.0)).astype(np.int64), axis=0, return_index=True)
        depth = smallest
        while depth < extent / 2:
            cand.append(pts[pick] - depth * nrm[pick])
            depth *= 2
        cand = np.concatenate(cand).astype(np.float32).astype(float)
        cand = cand[winding(cand, e.vertices, e.faces) > 0.5]
        if not len(cand):
            continue
        clear = point_triangle_distance(cand, e.vertices, e.faces) * (1 - 1e-6)
        keep = clear >= smallest
        pool.append(cand[keep])
        pool_r.append(clear[keep])
        surface.append(pts)
    if pool and sum(len(p) for p in pool):
        centres, radii, samples = np.concatenate(pool), np.concatenate(pool_r), np.concatenate(surface)
        chosen = greedy_cover(samples, centres, radii + reach, np.ones(len(samples), bool), most)
        out += [(centres[k], float(radii[k])) for k in chosen]
    # The proof again, on the centres as the tables keep them.
    if out:
        at = np.array([c for c, _ in out], np.float32).astype(float)
        r = np.array([r for _, r in out])
        ok = np.zeros(len(out), bool)
        for e in elements:
            if e.sphere is not None:
                ok |= np.linalg.norm(at - e.sphere[0], axis=1) + r <= e.sphere[1]
            elif closed(e):
                ok |= (winding(at, e.vertices, e.faces) > 0.5) & (point_triangle_distance(at, e.vertices, e.faces) > r)
        assert ok.all(), f"inner spheres at {at[~ok]} are not proven inside the link"
        out = [(c, float(rr)) for c, rr in zip(at, r)]
    return out, open_count

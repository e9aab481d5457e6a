"""The VAMP peer beside the planning benchmark: the same problems, VAMP's
RRT-Connect (in its own environment, bench/vamp_peer/peer.py), every path
re-checked by the same dense re-check as pyqel's.

Obstacles go to VAMP in the root frame of its robot model, which is the
URDF's root: the inverse of the benchmark's base pose (the shared UR5's
offset_link stands below and turned from the base_link the seeded scenes are
built around; the Panda and the Fetch are rooted where the scenes are, and
the MotionBenchMaker problems are given in the root frame).

Times: "wall" is what the peer's process spends from the obstacles to the
simplified path (environment, RRT-Connect and simplification, each timed
around its Python call), "time" VAMP's own RRT-Connect figure. The peer's
validate_motion is not timed here: the binding checks one block of states
whatever the motion's length, so its cost is not a motion check's.
"""
import json
import math
import pathlib
import subprocess
import tempfile

import numpy as np

import problems as sources
from robots import dense_recheck as dr

LABEL = "vamp-peer"
PEER = pathlib.Path(__file__).resolve().parents[1] / "vamp_peer" / "peer.py"


def rpy(R):
    """Fixed-axis x, y, z angles (URDF rpy, VAMP's Euler XYZ) of a rotation."""
    pitch = math.asin(max(-1.0, min(1.0, -R[2, 0])))
    if abs(R[2, 0]) < 1.0 - 1e-9:
        return [math.atan2(R[2, 1], R[2, 2]), pitch, math.atan2(R[1, 0], R[0, 0])]
    return [0.0, pitch, math.atan2(-R[0, 1], R[1, 1])]


def obstacles(spec, problem):
    """The problem's obstacles in VAMP's root frame of the robot, or None
    when one of them is a shape VAMP cannot hold (a mesh)."""
    if getattr(problem, "meshes", None):
        return None
    to_root = np.linalg.inv(dr.pose_matrix(spec.base_pose)) if spec.base_pose is not None else np.eye(4)
    out = []
    for s in getattr(problem, "shapes", ()):  # MotionBenchMaker primitives
        m = to_root @ s.pose
        entry = {"type": s.kind, "center": m[:3, 3].tolist()}
        if s.kind == "box":
            entry.update(euler_xyz=rpy(m[:3, :3]), half=(np.asarray(s.size, float) / 2).tolist())
        elif s.kind == "cylinder":
            entry.update(euler_xyz=rpy(m[:3, :3]), radius=s.radius, length=s.length)
        else:
            entry.update(radius=s.radius)
        out.append(entry)
    for _, size, p, q in getattr(problem, "boxes", ()):
        m = to_root @ dr.pose_matrix((p, q))
        out.append({"type": "box", "center": m[:3, 3].tolist(), "euler_xyz": rpy(m[:3, :3]),
                    "half": (np.asarray(size, float) / 2).tolist()})
    return out


def problem_entry(task):
    """(key, JSON problem or None if VAMP cannot express it, or an error text)."""
    source, robot, family, index, seed = task
    key = f"{robot}/{family}/{index}"
    gen = sources.generator(source, robot)
    try:
        problem = gen.problem(family, index, seed)
    except RuntimeError as e:
        return key, None, f"no problem: {e}"
    obs = obstacles(gen.spec, problem)
    if obs is None:
        return key, None, None
    return key, {"id": key, "robot": robot, "start": problem.start.tolist(),
                 "goal": problem.goal.tolist(), "obstacles": obs}, None


def run(python, problems, timeout):
    """VAMP's results by problem id; raises with the peer's own error text."""
    with tempfile.TemporaryDirectory() as tmp:
        src, dst = pathlib.Path(tmp) / "problems.json", pathlib.Path(tmp) / "results.json"
        src.write_text(json.dumps({"problems": problems}))
        done = subprocess.run([python, str(PEER), str(src), str(dst)], capture_output=True, text=True,
                              timeout=timeout)
        if done.returncode != 0:
            raise RuntimeError(f"{PEER.name} under {python} failed ({done.returncode}): "
                               f"{done.stderr.strip()[-2000:]}")
        return {r["id"]: r for r in json.loads(dst.read_text())["results"]}


def recheck(task):
    """One benchmark record for a VAMP result, its path re-checked densely
    (linear between waypoints, `step` apart) against the exact meshes."""
    source, robot, family, index, seed, result, step, end_tolerance = task
    gen = sources.generator(source, robot)
    problem = gen.problem(family, index, seed)
    scene = problem.scene()
    rec = {"robot": robot, "family": family, "index": index, "planner": LABEL,
           "solved": bool(result["solved"]), "wall": result["wall"], "time": result["plan_time"],
           "simplify": result["simplify_time"], "env_time": result["env_time"],
           "expanded": result.get("iterations", 0), "cost": 0.0,
           "start_valid": result["start_valid"], "goal_valid": result["goal_valid"],
           "end_faults": sources.end_faults(gen, problem, scene)}
    if not rec["solved"]:
        rec["message"] = "VAMP's RRT-Connect found no path" if result["start_valid"] and result["goal_valid"] else \
            f"VAMP's spheres refuse the {'start' if not result['start_valid'] else 'goal'}"
        return rec
    return sources.recheck_path(rec, gen, problem, scene, result["path"], step, end_tolerance)

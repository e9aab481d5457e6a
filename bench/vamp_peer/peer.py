"""Runs VAMP's RRT-Connect and simplification on problems read from JSON.

Runs INSIDE the peer's own environment (numpy and vamp only; see install.sh),
never in pyqel's.

    peer.py PROBLEMS.json RESULTS.json
    peer.py --timing PROBLEMS.json RESULTS.txt

PROBLEMS.json: {"problems": [{"id", "robot", "start", "goal", "obstacles"}]},
obstacles already in the root frame of VAMP's model of that robot:
    {"type": "box", "center": [3], "euler_xyz": [3], "half": [3]}
    {"type": "cylinder", "center": [3], "euler_xyz": [3], "radius", "length"}
    {"type": "sphere", "center": [3], "radius"}
euler_xyz are fixed-axis rotations about x, then y, then z (URDF rpy). VAMP
checks cylinders as capsules, which cover them.

RESULTS.json: {"results": [{"id", "solved", "plan_time", "simplify_time",
"env_time", "plan_wall", "simplify_wall", "wall", "path", "start_valid",
"goal_valid"}]}, in seconds: plan_time and simplify_time as VAMP measures
them inside its calls; env_time the building of its environment from the
obstacles, plan_wall and simplify_wall the Python calls around them, and
wall = env_time + plan_wall + simplify_wall, all that this process spends
from the obstacles to the simplified path (the start and goal checks are
left out). path the simplified waypoints.

--timing (bench/vamp_planning_bench) writes instead one line per problem:
"id solved start_valid goal_valid plan_s simplify_s motion_ns_per_sample",
the last the time of one configuration check within VAMP's motion checks:
the slope of the median time of validate_motion over the free segments of
the simplified path (whole, halves, quarters) against their sample count,
so that the call overhead of Python drops out; 0 without enough segments.
That slope is not a per-sample cost: validate_motion takes about as long as
one validate() whatever the motion's length (0.05 to 2 rad), although it
refuses every motion through a 2 mm sphere anywhere along it, so its time is
the call's overhead and the slope is noise.
"""
import json
import math
import sys
import time

import numpy as np
import vamp


def _environment(obstacles, pid):
    env = vamp.Environment()
    for k, o in enumerate(obstacles):
        kind = o.get("type")
        if kind == "box":
            env.add_cuboid(vamp.Cuboid(o["center"], o["euler_xyz"], o["half"]))
        elif kind == "cylinder":
            env.add_capsule(vamp.Cylinder(o["center"], o["euler_xyz"], o["radius"], o["length"]))
        elif kind == "sphere":
            env.add_sphere(vamp.Sphere(o["center"], o["radius"]))
        else:
            raise ValueError(f"problem {pid}: obstacle {k} has unknown type {kind!r}")
    return env


def solve(problem):
    pid, name = problem["id"], problem["robot"]
    robot = getattr(vamp, name, None)
    if robot is None or name not in vamp.ROBOT_RRT_RANGES:
        raise ValueError(f"problem {pid}: VAMP has no robot {name!r}")
    t0 = time.perf_counter()
    env = _environment(problem["obstacles"], pid)
    env_time = time.perf_counter() - t0
    start = np.asarray(problem["start"], dtype=np.float32)
    goal = np.asarray(problem["goal"], dtype=np.float32)
    if start.shape != (robot.dimension(),) or goal.shape != start.shape:
        raise ValueError(f"problem {pid}: {name} takes {robot.dimension()} joint values, "
                         f"got start {start.size} and goal {goal.size}")
    settings = vamp.RRTCSettings()
    settings.range = vamp.ROBOT_RRT_RANGES[name]
    rng = robot.xorshift()
    out = {"id": pid, "start_valid": bool(robot.validate(start, env)),
           "goal_valid": bool(robot.validate(goal, env)),
           "solved": False, "plan_time": 0.0, "simplify_time": 0.0, "env_time": env_time,
           "plan_wall": 0.0, "simplify_wall": 0.0, "wall": env_time, "path": []}
    t0 = time.perf_counter()
    result = robot.rrtc(start, goal, env, settings, rng)
    out["plan_wall"] = time.perf_counter() - t0
    out["plan_time"] = result.nanoseconds * 1e-9
    out["wall"] += out["plan_wall"]
    if not result.solved:
        return out
    t0 = time.perf_counter()
    simple = robot.simplify(result.path, env, vamp.SimplifySettings(), rng)
    out["simplify_wall"] = time.perf_counter() - t0
    out["simplify_time"] = simple.nanoseconds * 1e-9
    out["wall"] += out["simplify_wall"]
    path = simple.path if simple.solved else result.path
    out["solved"] = True
    out["path"] = np.asarray(path.numpy(), dtype=float).reshape(-1, len(start)).tolist()
    return out


def motion_ns_per_sample(problem, path, rounds=25):
    robot = getattr(vamp, problem["robot"])
    env = _environment(problem["obstacles"], problem["id"])
    res = robot.resolution()
    samples, times = [], []
    for a, b in zip(path[:-1], path[1:]):
        a, b = np.asarray(a, dtype=np.float32), np.asarray(b, dtype=np.float32)
        for f in (1.0, 0.5, 0.25):
            e = (a + f * (b - a)).astype(np.float32)
            if not robot.validate_motion(a, e, env):
                continue
            spent = []
            for _ in range(rounds):
                t0 = time.perf_counter_ns()
                robot.validate_motion(a, e, env)
                spent.append(time.perf_counter_ns() - t0)
            samples.append(max(1.0, math.ceil(float(np.linalg.norm(e - a)) * res)))
            times.append(float(np.median(spent)))
    if len(samples) < 3 or np.var(samples) <= 0:
        return 0.0
    return float(np.polyfit(samples, times, 1)[0])


def main(argv):
    timing = len(argv) == 4 and argv[1] == "--timing"
    if len(argv) != 3 and not timing:
        raise SystemExit("usage: peer.py [--timing] PROBLEMS.json RESULTS")
    src, dst = argv[-2], argv[-1]
    problems = json.loads(open(src).read())["problems"]
    results = [solve(p) for p in problems]
    if not timing:
        with open(dst, "w") as f:
            json.dump({"vamp": vamp.__file__, "results": results}, f)
        return
    with open(dst, "w") as f:
        for p, r in zip(problems, results):
            ns = motion_ns_per_sample(p, r["path"]) if r["solved"] else 0.0
            f.write(f"{r['id']} {int(r['solved'])} {int(r['start_valid'])} {int(r['goal_valid'])} "
                    f"{r['plan_time']!r} {r['simplify_time']!r} {ns!r}\n")


if __name__ == "__main__":
    main(sys.argv)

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
"goal_valid", "iterations"}]}; iterations is RRT-Connect's own count, the
times are in seconds: plan_time and simplify_time as VAMP measures them
inside its calls; env_time the building of its environment from the
obstacles, plan_wall and simplify_wall the Python calls around them, and
wall = env_time + plan_wall + simplify_wall, all that this process spends
from the obstacles to the simplified path (the start and goal checks are
left out). path the simplified waypoints.

--timing (bench/vamp_planning_bench) writes instead one line per problem:
"id solved start_valid goal_valid plan_s simplify_s check_ns resolution":
check_ns the time of one call of validate on a free state of the scene,
over many such states (the call's own cost in Python included), and
resolution VAMP's motion samples per unit for the robot. validate_motion is
not timed: it takes about as long as one validate() whatever the motion's
length (0.05 to 2 rad), so its time says nothing of a motion check's cost.
"""
import json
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
    out["iterations"] = int(result.iterations)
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


def check_ns(problem, states=256, tries=20000, rounds=10, seed=0):
    """Time of one validate call on a free state of the problem's scene, over
    up to `states` free states drawn uniformly within the joint limits; 0
    when none is found."""
    robot = getattr(vamp, problem["robot"])
    env = _environment(problem["obstacles"], problem["id"])
    lower, upper = (np.asarray(v() if callable(v) else v, dtype=np.float32)
                    for v in (robot.lower_bounds, robot.upper_bounds))
    rng = np.random.default_rng(seed)
    free = []
    for _ in range(tries):
        q = rng.uniform(lower, upper).astype(np.float32)
        if robot.validate(q, env):
            free.append(q)
            if len(free) == states:
                break
    if not free:
        return 0.0
    spent = []
    for _ in range(rounds):
        t0 = time.perf_counter_ns()
        for q in free:
            robot.validate(q, env)
        spent.append((time.perf_counter_ns() - t0) / len(free))
    return float(np.median(spent))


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
            robot = getattr(vamp, p["robot"])
            f.write(f"{r['id']} {int(r['solved'])} {int(r['start_valid'])} {int(r['goal_valid'])} "
                    f"{r['plan_time']!r} {r['simplify_time']!r} {check_ns(p)!r} {robot.resolution()}\n")


if __name__ == "__main__":
    main(sys.argv)

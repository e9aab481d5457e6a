"""Runs VAMP's RRT-Connect and simplification on problems read from JSON.

Runs INSIDE the peer's own environment (numpy and vamp only; see install.sh),
never in pyqel's.

    peer.py PROBLEMS.json RESULTS.json

PROBLEMS.json: {"problems": [{"id", "robot", "start", "goal", "obstacles"}]},
obstacles already in the root frame of VAMP's model of that robot:
    {"type": "box", "center": [3], "euler_xyz": [3], "half": [3]}
    {"type": "cylinder", "center": [3], "euler_xyz": [3], "radius", "length"}
    {"type": "sphere", "center": [3], "radius"}
euler_xyz are fixed-axis rotations about x, then y, then z (URDF rpy). VAMP
checks cylinders as capsules, which cover them.

RESULTS.json: {"results": [{"id", "solved", "plan_time", "simplify_time",
"path", "start_valid", "goal_valid"}]}, times in seconds as VAMP measures
them, path the simplified waypoints.
"""
import json
import sys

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
    env = _environment(problem["obstacles"], pid)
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
           "solved": False, "plan_time": 0.0, "simplify_time": 0.0, "path": []}
    result = robot.rrtc(start, goal, env, settings, rng)
    out["plan_time"] = result.nanoseconds * 1e-9
    if not result.solved:
        return out
    simple = robot.simplify(result.path, env, vamp.SimplifySettings(), rng)
    out["simplify_time"] = simple.nanoseconds * 1e-9
    path = simple.path if simple.solved else result.path
    out["solved"] = True
    out["path"] = np.asarray(path.numpy(), dtype=float).reshape(-1, len(start)).tolist()
    return out


def main(argv):
    if len(argv) != 3:
        raise SystemExit("usage: peer.py PROBLEMS.json RESULTS.json")
    problems = json.loads(open(argv[1]).read())["problems"]
    results = [solve(p) for p in problems]
    with open(argv[2], "w") as f:
        json.dump({"vamp": vamp.__file__, "results": results}, f)


if __name__ == "__main__":
    main(sys.argv)

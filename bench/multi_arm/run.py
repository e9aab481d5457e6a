"""Multi-arm bench: 2, 3 and 4 Pandas around one table, and 6 along a long
one (three a side), reaching into each other's workspace; ECBS against
xECBS on the same seeded problems.

Each run is a child process (the planners' own time limit is fixed), killed
--limit seconds after its planning began, so a run counts as a success only
with a solution found within --limit seconds of planning. Printed per arm
count, backend and planner: successes, median planning time of the
successes, median sum of costs (time steps over all arms) and the xECBS /
ECBS ratio of median times on the problems both solved.

    .venv/bin/python bench/multi_arm/run.py [--problems 20] [--arms 2 3 4 6]
        [--workers 3]
"""

import argparse
import concurrent.futures
import json
import math
import pathlib
import random
import statistics
import subprocess
import sys
import time

REPO = pathlib.Path(__file__).resolve().parents[2]
CONFIG = REPO / "config"
# Bases around the table (x, y, yaw): each arm faces the table's centre.
# Named after the robot module, so that the VAMP backend finds it.
BASES = [
    ("panda0", (0.0, 0.0), 0.0),
    ("panda1", (0.95, 0.0), math.pi),
    ("panda2", (0.475, 0.8), -math.pi / 2),
    ("panda3", (0.475, -0.8), math.pi / 2),
]
TABLE = ([1.6, 1.9, 0.04], [0.475, 0.0, -0.035])
# Six arms: three on each side of a long table, each facing the arm across.
LONG_BASES = [
    (f"panda{2 * k + side}", (1.1 * side, y), math.pi * side)
    for k, y in enumerate((-1.0, 0.0, 1.0)) for side in (0, 1)
]
LONG_TABLE = ([1.75, 3.0, 0.04], [0.55, 0.0, -0.035])


def layout(arms):
    """The arms' bases and the table (size, centre) for an arm count."""
    if arms > len(BASES):
        return LONG_BASES[:arms], LONG_TABLE
    return BASES[:arms], TABLE


def grid_for(pyqel, arms):
    """The default grid, or one over the long table for its layout."""
    if arms <= len(BASES):
        return pyqel.PlannerInterface()
    config = pyqel.GridConfig()
    config.origin_x, config.size_x = -0.8, 2.8
    config.origin_y, config.size_y = -1.7, 3.4
    return pyqel.PlannerInterface(config)


def reach(q0, lean=0.35, elbow=-1.7):
    return [q0, lean, 0.0, elbow, 0.0, 2.05, 0.785]


def problem(arms, seed):
    rng = random.Random(seed * 100 + arms)
    starts, goals = {}, {}
    for name, _, _ in layout(arms)[0]:
        sweep = rng.uniform(0.45, 0.9)
        side = rng.choice((-1.0, 1.0))
        lean = rng.uniform(0.25, 0.4)
        starts[name] = reach(-side * sweep, lean)
        goals[name] = reach(side * sweep, lean)
    return starts, goals


def child(args):
    import pyqel
    from pyqel import GoalConstraint, Pose

    sys_path = None
    for entry in sys.path:
        candidate = pathlib.Path(entry) / "cmeel.prefix" / "share" / "example-robot-data" / "robots"
        if candidate.is_dir():
            sys_path = candidate
    import os

    os.environ["ROS_PACKAGE_PATH"] = str(sys_path.parent.parent)
    urdf = str(sys_path / "panda_description" / "urdf" / "panda.urdf")
    srdf = str(sys_path / "panda_description" / "srdf" / "panda.srdf")
    pi = grid_for(pyqel, args.arms)
    names = []
    bases, (table_size, table_centre) = layout(args.arms)
    for name, (x, y), yaw in bases:
        pi.add_articulation(name, "panda_hand", urdf, srdf)
        pi.set_base_pose(name, Pose([x, y, 0.0], [math.cos(yaw / 2), 0.0, 0.0, math.sin(yaw / 2)]))
        names.append(name)
    pi.add_box("table", table_size, Pose(table_centre))
    starts, goals = problem(args.arms, args.seed)
    # Problems whose start or goal poses collide are not problems.
    for q in (starts, goals):
        for n in names:
            pi.set_qpos(n, q[n])
        if pi.is_state_colliding():
            print(json.dumps({"valid": False}))
            return
    if args.check_only:
        print(json.dumps({"valid": True}))
        return
    context = {
        "planner_id": args.planner,
        "validity_backend": args.backend,
        "weight_low_level_heuristic": "5.0",
        "high_level_focal_suboptimality": "1.5",
        "low_level_focal_suboptimality": "1.5",
    }
    for n in names:
        context["mprim_path_" + n] = str(CONFIG / "manip_7dof_timed_mprim.yaml")
    pi.make_planner(names, context)
    print(json.dumps({"planning": True}), flush=True)
    t0 = time.perf_counter()
    result = pi.plan_multi(starts, {n: GoalConstraint(pyqel.JOINTS, [goals[n]]) for n in names})
    seconds = time.perf_counter() - t0
    soc = sum(len(t.times) - 1 for t in result.values()) if result else None
    print(json.dumps({"valid": True, "ok": len(result) == len(names), "time": seconds, "soc": soc}))


def run_one(arms, seed, planner, limit, backend):
    cmd = [sys.executable, __file__, "--child", "--arms", str(arms), "--seed", str(seed),
           "--planner", planner, "--backend", backend]
    failed = {"valid": True, "ok": False, "time": None, "soc": None}
    child = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    lines = []
    try:
        # Setting up (heuristics, backends) is not planning: the clock starts
        # when the child says so.
        for line in child.stdout:
            if line.startswith("{"):
                lines.append(line)
                if '"planning"' in line:
                    break
        started = time.monotonic()
        out, _ = child.communicate(timeout=limit + 1.0)
        lines += [l for l in out.splitlines() if l.startswith("{")]
    except subprocess.TimeoutExpired:
        child.kill()
        child.communicate()
        return failed
    results = [json.loads(l) for l in lines if '"planning"' not in l]
    if not results:
        return failed
    r = results[-1]
    if r.get("valid") and r["ok"] and r["time"] > limit:
        r["ok"] = False
    return r


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--child", action="store_true")
    p.add_argument("--arms", type=int, nargs="*", default=[2, 3, 4, 6])
    p.add_argument("--seed", type=int, default=0)
    p.add_argument("--planner", default="ECBS")
    p.add_argument("--backend", default="coal")
    p.add_argument("--backends", nargs="*", default=["coal"])
    p.add_argument("--problems", type=int, default=20)
    p.add_argument("--limit", type=float, default=10.0)
    p.add_argument("--workers", type=int, default=1, help="problems run side by side")
    p.add_argument("--check-only", action="store_true")
    args = p.parse_args()
    if args.child:
        args.arms = args.arms[0]
        child(args)
        return
    planners = ("ECBS", "xECBS")
    with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, args.workers)) as pool:
        for arms in args.arms:
            # The first problems whose starts and goals are free, in seed order.
            seeds = []
            for seed in range(1, 10 * args.problems + 1):
                if len(seeds) == args.problems:
                    break
                if run_valid(arms, seed):
                    seeds.append(seed)
            print(f"{arms} arms, {len(seeds)} problems (success = solved within {args.limit:.0f} s)")
            for backend in args.backends:
                jobs = {(planner, seed): pool.submit(run_one, arms, seed, planner, args.limit, backend)
                        for planner in planners for seed in seeds}
                results = {planner: {s: jobs[(planner, s)].result() for s in seeds}
                           for planner in planners}
                for planner, runs in results.items():
                    ok = [r for r in runs.values() if r["ok"]]
                    med_t = statistics.median(r["time"] for r in ok) if ok else float("nan")
                    med_c = statistics.median(r["soc"] for r in ok) if ok else float("nan")
                    print(f"  {backend:4s} {planner:6s} success {len(ok):2d}/{len(runs)}"
                          f"  median time {med_t:6.2f} s  median sum of costs {med_c:6.1f} steps",
                          flush=True)
                both = [s for s in seeds if results["ECBS"][s]["ok"] and results["xECBS"][s]["ok"]]
                if both:
                    ratio = statistics.median(results["xECBS"][s]["time"] / results["ECBS"][s]["time"]
                                              for s in both)
                    print(f"  {backend:4s} xECBS/ECBS median time ratio on {len(both)} shared "
                          f"successes: {ratio:.2f}", flush=True)


def run_valid(arms, seed):
    """Whether the problem's start and goal poses are free (no planning)."""
    cmd = [sys.executable, __file__, "--child", "--arms", str(arms), "--seed", str(seed),
           "--check-only"]
    out = subprocess.run(cmd, capture_output=True, text=True).stdout
    lines = [l for l in out.splitlines() if l.startswith("{")]
    return bool(lines) and json.loads(lines[-1]).get("valid", False)


if __name__ == "__main__":
    main()

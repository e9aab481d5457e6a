"""Multi-arm bench: 2, 3 and 4 Pandas around one table, 6 along a long one
(three a side), 8 around a longer one (three a side and one at each end),
reaching into each other's workspace, 2 side by side reaching into one
shared shelf, and the facing pair (two folded arms 1 m apart turning past
each other, one problem); ECBS against xECBS on the same seeded problems.

Each run is a child process (the planners' own time limit is fixed), killed
once its planning has taken --limit seconds of processor time, so a run
counts as a success only with a solution found within --limit seconds of
processor time (which a loaded machine does not stretch; the planners run
on one thread). Every answer is
then re-checked in the child, outside the timing: all arms step together
along their trajectories (no joint moving more than 0.01 rad between
samples) and each sample is tested against the table or shelf and the other
arms by the independent mesh checker of tests/python/dense_recheck.py.
Printed per layout, backend and planner: successes, median planning time of
the successes (and their median processor time, which a loaded machine does
not stretch), median sum of costs (time steps over all arms), contacts found
by the re-check, the seeds left unsolved and the xECBS / ECBS ratio of
median times on the problems both solved; at the end the aims (the facing
pair solved by both planners, xECBS's share solved with 4, 6 and 8 arms,
the median processor time of a 2-arm plan, no contact in the re-check),
met or not met.

    .venv/bin/python bench/multi_arm/run.py [--problems 10]
        [--layouts facing 2 3 4 6 8 shelf] [--workers 2] [--extra-context key=value ...]
"""

import argparse
import concurrent.futures
import json
import math
import os
import pathlib
import random
import statistics
import subprocess
import sys
import threading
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
# Eight arms: the six arms' sides of a longer table and one arm at each end
# facing along it, reaching into the corner arms' workspace.
EIGHT_BASES = LONG_BASES + [("panda6", (0.55, -2.0), math.pi / 2),
                            ("panda7", (0.55, 2.0), -math.pi / 2)]
EIGHT_TABLE = ([1.75, 4.2, 0.04], [0.55, 0.0, -0.035])
# The facing pair: two arms 1 m apart, the second turned by pi, both folded
# and turning joint 1 from -0.7 to 0.7, so that the hands pass each other.
FACING_BASES = [("panda0", (0.0, 0.0), 0.0), ("panda1", (1.0, 0.0), math.pi)]
FACING_TABLE = ([1.6, 1.9, 0.04], [0.5, 0.0, -0.035])
FACING_REST = [-0.1, 0.0, -2.5, 0.0, 2.4, 0.785]
# Two arms side by side, both facing one shelf of two open compartments
# that spans them both: each reaches into the other's half.
SHELF_BASES = [("panda0", (0.0, -0.35), 0.0), ("panda1", (0.0, 0.35), 0.0)]
SHELF_X, SHELF_DEPTH, SHELF_WIDTH = 0.52, 0.36, 1.5
SHELF_BOARDS = (0.0, 0.45, 0.82)  # heights of the boards' centres
BOARD = 0.02
LAYOUTS = ("facing", "2", "3", "4", "6", "8", "shelf")


def shelf_boxes():
    """(name, size, centre) of the shelf's boards, back and sides."""
    cx = SHELF_X + SHELF_DEPTH / 2
    top = SHELF_BOARDS[-1] + BOARD / 2
    boxes = [(f"board{k}", [SHELF_DEPTH, SHELF_WIDTH, BOARD], [cx, 0.0, z])
             for k, z in enumerate(SHELF_BOARDS)]
    boxes.append(("back", [BOARD, SHELF_WIDTH, top], [SHELF_X + SHELF_DEPTH + BOARD / 2, 0.0, top / 2]))
    for side in (-1, 1):
        boxes.append((f"side{side:+d}", [SHELF_DEPTH, BOARD, top],
                      [cx, side * (SHELF_WIDTH + BOARD) / 2, top / 2]))
    return boxes


def layout(name):
    """The arms' bases and the fixed boxes (name, size, centre) of a layout."""
    if name == "shelf":
        return SHELF_BASES, shelf_boxes()
    if name == "facing":
        return FACING_BASES, [("table",) + FACING_TABLE]
    arms = int(name)
    if arms == 8:
        return EIGHT_BASES, [("table",) + EIGHT_TABLE]
    if arms > len(BASES):
        return LONG_BASES[:arms], [("table",) + LONG_TABLE]
    return BASES[:arms], [("table",) + TABLE]


def grid_for(pyqel, name):
    """The default grid, or one over the long table for its layout."""
    if name in ("shelf", "facing") or int(name) <= len(BASES):
        return pyqel.PlannerInterface()
    config = pyqel.GridConfig()
    config.origin_x, config.size_x = -0.8, 2.8
    config.origin_y, config.size_y = (-2.5, 5.0) if name == "8" else (-1.7, 3.4)
    return pyqel.PlannerInterface(config)


def reach(q0, lean=0.35, elbow=-1.7):
    return [q0, lean, 0.0, elbow, 0.0, 2.05, 0.785]


def shelf_reach(q0, upper, rng):
    """The hand in the lower or the upper compartment, turned by q0."""
    if upper:
        return [q0, rng.uniform(0.3, 0.42), 0.0, -1.25, 0.0, 2.05, 0.785]
    return [q0, rng.uniform(0.55, 0.7), 0.0, -1.75, 0.0, 2.3, 0.785]


def problem(name, seed):
    if name == "facing":
        starts = {arm: [-0.7] + FACING_REST for arm, _, _ in FACING_BASES}
        goals = {arm: [0.7] + FACING_REST for arm, _, _ in FACING_BASES}
        return starts, goals
    if name == "shelf":
        rng = random.Random(seed * 100 + 97)
        starts, goals = {}, {}
        for arm, (_, y), _ in SHELF_BASES:
            # Towards the other arm's half (positive turn for the arm at
            # negative y) at one end, the own half at the other.
            inward = 1.0 if y < 0 else -1.0
            near, far = inward * rng.uniform(0.45, 0.75), -inward * rng.uniform(0.1, 0.4)
            ends = [shelf_reach(near, rng.random() < 0.5, rng),
                    shelf_reach(far, rng.random() < 0.5, rng)]
            if rng.random() < 0.5:
                ends.reverse()
            starts[arm], goals[arm] = ends
        return starts, goals
    arms = int(name)
    rng = random.Random(seed * 100 + arms)
    starts, goals = {}, {}
    for name, _, _ in layout(str(arms))[0]:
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
    os.environ["ROS_PACKAGE_PATH"] = str(sys_path.parent.parent)
    urdf = str(sys_path / "panda_description" / "urdf" / "panda.urdf")
    srdf = str(sys_path / "panda_description" / "srdf" / "panda.srdf")
    pi = grid_for(pyqel, args.layout)
    names = []
    bases, boxes = layout(args.layout)
    for name, (x, y), yaw in bases:
        pi.add_articulation(name, "panda_hand", urdf, srdf)
        pi.set_base_pose(name, Pose([x, y, 0.0], [math.cos(yaw / 2), 0.0, 0.0, math.sin(yaw / 2)]))
        names.append(name)
    for box, size, centre in boxes:
        pi.add_box(box, size, Pose(centre))
    starts, goals = problem(args.layout, args.seed)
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
    for entry in args.extra_context:
        key, _, value = entry.partition("=")
        context[key] = value
    pi.make_planner(names, context)
    print(json.dumps({"planning": True}), flush=True)
    t0, c0 = time.perf_counter(), time.process_time()
    result = pi.plan_multi(starts, {n: GoalConstraint(pyqel.JOINTS, [goals[n]]) for n in names})
    seconds, cpu = time.perf_counter() - t0, time.process_time() - c0
    ok = len(result) == len(names)
    soc = sum(len(t.times) - 1 for t in result.values()) if result else None
    print(json.dumps({"valid": True, "ok": ok, "time": seconds, "cpu": cpu, "soc": soc}),
          flush=True)
    if ok:
        paths = {n: [list(p) for p in result[n].positions] for n in names}
        contacts = lockstep_contacts(urdf, srdf, sys_path.parent.parent, bases, boxes, paths,
                                     starts, goals)
        print(json.dumps({"contacts": contacts}), flush=True)


def lockstep_contacts(urdf, srdf, share, bases, boxes, paths, starts, goals):
    """Faults of the answer by the independent mesh checker: samples where
    an arm touches a box, another arm or itself, with all arms stepping
    together, plus ends away from the requested ones (more than a lattice
    step). 0 for a sound answer."""
    sys.path.insert(0, str(REPO / "tests" / "python"))
    import numpy as np
    import dense_recheck as dr

    names = [n for n, _, _ in bases]
    models = {n: dr.RobotModel(urdf, srdf, package_dirs=[str(share)],
                               joint_names=[f"panda_joint{k}" for k in range(1, 8)],
                               base_pose=([x, y, 0.0], [math.cos(yaw / 2), 0.0, 0.0, math.sin(yaw / 2)]))
              for n, (x, y), yaw in bases}
    faults = 0
    for n in names:
        ends = np.asarray([paths[n][0], paths[n][-1]], float)
        if np.max(np.abs(ends - np.asarray([starts[n], goals[n]], float))) > math.radians(1.01):
            faults += 1
    return faults + dr.lockstep_faults(models, paths, boxes)


def processor_seconds(pid):
    """Processor time (user and system) of a process so far, None once it is gone."""
    try:
        fields = pathlib.Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()
    except OSError:
        return None
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def run_one(layout_name, seed, planner, limit, backend, extra):
    cmd = [sys.executable, __file__, "--child", "--layouts", layout_name, "--seed", str(seed),
           "--planner", planner, "--backend", backend, "--extra-context", *extra]
    failed = {"valid": True, "ok": False, "time": None, "cpu": None, "soc": None,
              "contacts": None}
    # numpy's BLAS threads would spin beside the planner and count as its time.
    env = dict(os.environ, OPENBLAS_NUM_THREADS="1", OMP_NUM_THREADS="1")
    child = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True,
                             env=env)
    # Setting up (heuristics, backends) is not planning: the clock starts
    # when the child says so, and stops with its answer; the re-check that
    # follows is not timed. The limit is on the planner's processor time,
    # which other work on a shared machine does not stretch (the planner
    # runs on one thread); far past it in wall time the child is ended too.
    answered = threading.Event()
    killed = threading.Event()

    def watchdog(started, cpu_started):
        while not answered.wait(0.05):
            cpu = processor_seconds(child.pid)
            if cpu is None:
                return
            if cpu - cpu_started > limit + 1.0 or time.monotonic() - started > 10.0 * limit:
                killed.set()
                child.kill()
                return

    results = []
    for line in child.stdout:
        if not line.startswith("{"):
            continue
        record = json.loads(line)
        if record.get("planning"):
            threading.Thread(target=watchdog, args=(time.monotonic(), processor_seconds(child.pid)),
                             daemon=True).start()
        elif "contacts" in record:
            results[-1]["contacts"] = record["contacts"]
        else:
            answered.set()
            results.append(record)
    child.wait()
    answered.set()
    if killed.is_set() or not results:
        return failed
    r = results[-1]
    r.setdefault("contacts", None)
    if r.get("valid") and r["ok"] and r["cpu"] > limit:
        r["ok"] = False
    return r


def aims(summary):
    """The aims, each (text, met)."""
    def runs(layout_name, planner):
        return summary.get((layout_name, planner), [])

    out = []
    facing = {planner: runs("facing", planner) for planner in ("ECBS", "xECBS")}
    if all(facing.values()):
        solved = {p: all(r["ok"] for r in rs) for p, rs in facing.items()}
        out.append((f"facing pair solved by ECBS: {'yes' if solved['ECBS'] else 'no'}, "
                    f"by xECBS: {'yes' if solved['xECBS'] else 'no'}", all(solved.values())))
    for layout_name, least in (("4", 0.9), ("6", 0.8), ("8", 0.6)):
        rs = runs(layout_name, "xECBS")
        if rs:
            rate = sum(r["ok"] for r in rs) / len(rs)
            out.append((f"{layout_name} arms solved by xECBS >= {least:.0%}: {rate:.0%}",
                        rate >= least))
    for planner in ("ECBS", "xECBS"):
        cpu = [r.get("cpu") or r["time"] for r in runs("2", planner) if r["ok"]]
        if cpu:
            t = statistics.median(cpu)
            out.append((f"2 arms {planner} median processor time <= 0.2 s: {t:.2f} s", t <= 0.2))
    answers = [r for rs in summary.values() for r in rs if r["ok"]]
    unchecked = sum(r.get("contacts") is None for r in answers)
    contacts = sum(r["contacts"] or 0 for r in answers)
    out.append((f"answers re-checked in lockstep from the mesh files: {len(answers) - unchecked}"
                f"/{len(answers)}, {contacts} contacts", unchecked == 0 and contacts == 0))
    return out


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--child", action="store_true")
    p.add_argument("--layouts", nargs="*", default=list(LAYOUTS), choices=LAYOUTS)
    p.add_argument("--seed", type=int, default=0)
    p.add_argument("--planner", default="ECBS")
    p.add_argument("--backend", default="coal")
    p.add_argument("--backends", nargs="*", default=["coal"])
    p.add_argument("--problems", type=int, default=10)
    p.add_argument("--limit", type=float, default=10.0)
    p.add_argument("--workers", type=int, default=1, help="problems run side by side")
    p.add_argument("--extra-context", nargs="*", default=[], metavar="KEY=VALUE",
                   help="planner-context entries added to every run")
    p.add_argument("--check-only", action="store_true")
    p.add_argument("--seeds", nargs="*", type=int, default=None,
                   help="these problems instead of the first free ones")
    p.add_argument("--planners", nargs="*", default=["ECBS", "xECBS"], choices=["ECBS", "xECBS"])
    args = p.parse_args()
    if args.child:
        args.layout = args.layouts[0]
        child(args)
        return
    planners = tuple(args.planners)
    summary = {}
    with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, args.workers)) as pool:
        for layout_name in args.layouts:
            # The first problems whose starts and goals are free, in seed order.
            # The facing pair is one problem whatever the seed.
            wanted = 1 if layout_name == "facing" else args.problems
            seeds = [] if args.seeds is None else list(args.seeds)
            for seed in range(1, 10 * wanted + 1):
                if len(seeds) == wanted or args.seeds is not None:
                    break
                if run_valid(layout_name, seed):
                    seeds.append(seed)
            label = {"shelf": "2 arms at one shelf", "facing": "2 facing arms"}.get(
                layout_name, f"{layout_name} arms")
            print(f"{label}, {len(seeds)} problems (success = solved within {args.limit:.0f} s "
                  "of processor time)",
                  flush=True)
            for backend in args.backends:
                jobs = {(planner, seed): pool.submit(run_one, layout_name, seed, planner,
                                                     args.limit, backend, args.extra_context)
                        for planner in planners for seed in seeds}
                results = {planner: {s: jobs[(planner, s)].result() for s in seeds}
                           for planner in planners}
                for planner, runs in results.items():
                    ok = [r for r in runs.values() if r["ok"]]
                    med_t = statistics.median(r["time"] for r in ok) if ok else float("nan")
                    med_c = statistics.median(r["soc"] for r in ok) if ok else float("nan")
                    med_cpu = (statistics.median(r.get("cpu") or r["time"] for r in ok)
                               if ok else float("nan"))
                    contacts = sum(r["contacts"] or 0 for r in ok)
                    failed = [s for s, r in runs.items() if not r["ok"]]
                    # The processor time of planning is what a loaded machine
                    # does not stretch: the planner runs on one thread.
                    print(f"  {backend:4s} {planner:6s} success {len(ok):2d}/{len(runs)}"
                          f"  median time {med_t:6.2f} s (cpu {med_cpu:5.2f} s)"
                          f"  median sum of costs {med_c:6.1f} steps"
                          f"  re-check contacts {contacts}"
                          f"  unsolved seeds {failed}", flush=True)
                    if backend == args.backends[0]:
                        summary[(layout_name, planner)] = [dict(r, seed=s) for s, r in runs.items()]
                both = [s for s in seeds if len(results) == 2 and results["ECBS"][s]["ok"]
                        and results["xECBS"][s]["ok"]]
                if both:
                    ratio = (statistics.median(results["xECBS"][s]["time"] for s in both) /
                             statistics.median(results["ECBS"][s]["time"] for s in both))
                    print(f"  {backend:4s} xECBS/ECBS median time on {len(both)} shared "
                          f"successes: {ratio:.2f}", flush=True)
    print("Aims:")
    for text, met in aims(summary):
        print(f"  {'met    ' if met else 'not met'}  {text}")


def run_valid(layout_name, seed):
    """Whether the problem's start and goal poses are free (no planning)."""
    cmd = [sys.executable, __file__, "--child", "--layouts", layout_name, "--seed", str(seed),
           "--check-only"]
    out = subprocess.run(cmd, capture_output=True, text=True).stdout
    lines = [l for l in out.splitlines() if l.startswith("{")]
    return bool(lines) and json.loads(lines[-1]).get("valid", False)


if __name__ == "__main__":
    main()

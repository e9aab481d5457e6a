"""Planning benchmark: pyqel's planners over the seeded scene families or
the MotionBenchMaker problems of ../shared/mbm_dev (--source mbm).

For every robot x family x planner it prints: problems solved, solved
trajectories that fail the independent dense re-check (collision or joint
limit at 0.005 rad steps, exact shapes, meshes read from the files), solved
trajectories that do not start at the start or end at the goal, median and
95th percentile of plan()'s wall time and the median of the planner's own
"time" statistic (solved problems), the median joint-space path length, and
the median expansions per second (num_expanded / "time").

    python bench/planning/run.py [--source seeded|mbm] [--quick | --count N]
        [--robots panda,ur5,fetch] [--families ...]
        [--planners Astar,wAstar,ARAstar,MHAstar,vamp_rrtc] [--backend coal,auto]
        [--threads 1,2,4,8] [--time-limit S]
        [--workers N] [--plot out.png] [--vamp-peer PEER_PYTHON] [--ompl-peer]

--source mbm reads the MotionBenchMaker scenes and requests (7 families, 10
problems each per robot) for the Panda, UR5 and Fetch of ../shared/robots,
with vamp_rrtc, MGS and wAstar on coal and auto and a 10 s limit by default.
A problem whose own start or goal collides under the dense re-check is an
invalid problem: it is reported apart and left out of the solved fractions.
Its table gives per robot and planner: solved / valid problems, colliding
answers, median and p95 plan() wall time, median path length; then solved
problems per family, the causes of MGS's and wAstar's failures and where
their time goes (causes.py), and the aims, met or not.

wAstar searches with the "joint_steps" heuristic (every goal here is a joint
configuration) unless --context heuristic=... names another.

--backend takes one or more validity backends (coal, vamp, auto); with more
than one, every planner runs on each and is labelled planner@backend.
vamp_rrtc cannot run on coal: it takes "auto" there, and runs once.

"wPASE" runs once per --threads entry (wPASE#1, wPASE#2, ...); a second
table gives each run's speed-up over wPASE#1 and over wAstar and its path
cost over wAstar's, medians of per-problem ratios, then the aims of the
runs on several threads (each solves what wPASE#1 solves; wPASE#4 searches
in at most 0.6 of wPASE#1's time where that took over 0.5 s), met or not.
Run it with --workers 1 so that the threads of one plan do not compete with
other problems.

--vamp-peer takes the python of the VAMP peer's own environment
(bench/vamp_peer/install.sh makes one): the same problems go to VAMP's
RRT-Connect there, its paths are re-checked like pyqel's, and a "vamp-peer"
row joins each robot and family (wall: its environment, RRT-Connect and
simplification, timed around the calls). --ompl-peer runs bench/ompl_peer
(OMPL's RRT-Connect with FCL, built on the system packages) on the same
problems as an "ompl-peer" row (wall: solve + simplification). An "aims"
block closes the output.

Problems are spread over worker processes, one problem (all planners) per
task. Planner ids that make_planner refuses are skipped with a note, so later
planners are one --planners entry away.
"""
import argparse
import importlib.util
import json
import math
import multiprocessing
import multiprocessing.pool
import os
import pathlib
import sys
import time

# numpy's BLAS threads spin on other cores after each call: one thread per
# process, so the planners' own threads and the other workers keep them.
os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")
import numpy as np  # noqa: E402

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))

import aims  # noqa: E402
import causes  # noqa: E402
import mbm  # noqa: E402
import ompl_side  # noqa: E402
import problems as sources  # noqa: E402
from robots import robot_spec, shared_spec  # noqa: E402
import vamp_peer  # noqa: E402
from robots import dense_recheck as dr  # noqa: E402

PLANNERS = ("Astar", "wAstar", "ARAstar", "MHAstar", "vamp_rrtc")
BACKENDS = ("coal", "vamp", "auto")
STEP = 0.005       # rad (or m) between re-checked configurations
END_TOLERANCE = 0.01  # rad (or m): how far the ends may lie from the start and the goal
# Problems per family by default. Unsolved plans run to the time limit; at
# the measured solve rates one problem (4 planners) costs about 4.8 s of wall
# time on 2 workers (15 per family took 18 minutes), so 12 per family keeps
# the default run within 20 minutes on 2 cores with some room. --count 50
# runs the full set (about an hour on 2 cores).
DEFAULT_COUNT = 12
# --source mbm: every problem of the sample, the planners and backends of the
# issue's aims, and the limit the MotionBenchMaker figures were taken with.
MBM_PLANNERS = ("vamp_rrtc", "MGS", "wAstar")
MBM_BACKENDS = "coal,auto"
MBM_TIME_LIMIT = 10.0
LATTICE_REFUSAL = "rounded onto the lattice"
JOIN_TIMEOUT = "time limit ran out while joining"
# Statistics summed per plan (search and post-processing) for the aims on
# how often the spheres hand a motion to coal.
SPHERE_STATS = ("vamp_motion_checks", "postprocess_vamp_motion_checks", "vamp_coal_confirmations",
                "rrtc_solve_time", "rrtc_simplify_time")

_log = None


def _quiet():
    # The planners print on the C++ streams: keep that out of the table, in a
    # file read back after each plan for the reason of a failure.
    global _log
    import tempfile

    _log = tempfile.TemporaryFile()
    os.dup2(_log.fileno(), 1)
    os.dup2(_log.fileno(), 2)


def _printed_since(offset):
    if _log is None:
        return ""
    sys.stdout.flush()
    _log.seek(offset)
    text = _log.read().decode(errors="replace")
    _log.seek(0, os.SEEK_END)
    return text


def _failure_text(text):
    # The last red line, without its colour codes.
    red = [line for line in text.splitlines() if "\33[31m" in line]
    if not red:
        return ""
    return red[-1].replace("\33[31m", "").replace("\33[0m", "").replace("\33[1m", "").strip()


def _path_length(q):
    return float(np.sum(np.linalg.norm(np.diff(q, axis=0), axis=1))) if len(q) > 1 else 0.0


def run_problem(task):
    """All planners on one problem; a list of result records."""
    import pyqel

    source, robot, family, index, seed, planners, context = task
    gen = sources.generator(source, robot)
    base = {"robot": robot, "family": family, "index": index}
    try:
        problem = gen.problem(family, index, seed)
    except (RuntimeError, ValueError, FileNotFoundError) as e:
        return [dict(base, planner=p, error=f"no problem: {e}") for p in planners]
    scene = problem.scene()
    base["end_faults"] = sources.end_faults(gen, problem, scene)
    pi = sources.planner_interface(gen)
    art = gen.spec.add_to(pi)
    problem.add_to(pi)
    goal = pyqel.GoalConstraint(pyqel.JOINTS, [list(problem.goal)])
    records = []
    for planner in planners:
        rec = dict(base, planner=planner)
        planner_id, _, backend = planner.partition("@")
        backend = backend or context.get("validity_backend", "coal")
        rec["backend"] = "auto" if planner_id == "vamp_rrtc" and backend == "coal" else backend
        # "MGS#4": the multi-graph planner on 4 expansion threads.
        planner_id, _, threads = planner_id.partition("#")
        extra = {"expansion_threads": threads, "root_ik_threads": threads} if threads else {}
        if planner_id == "wPASE":  # "wPASE#4": wPA*SE on 4 threads
            # Guided by the hand's breadth-first distance (bfs) unless the context
            # says otherwise; the pairwise heuristic counts lattice steps, as the costs do.
            extra = {"num_threads": threads} if threads else {}
            extra.update({k: v for k, v in (("heuristic", "bfs"), ("i_heuristic", "joint_steps"))
                          if k not in context})
        if planner_id == "wAstar" and "heuristic" not in context:
            # The goals here are joint configurations: the joint distance in
            # lattice steps leads the whole arm there, where the hand's
            # breadth-first distance is flat once the hand is at the goal.
            extra["heuristic"] = "joint_steps"
        if planner_id == "vamp_rrtc" and backend == "coal":
            backend = "auto"
        rec["heuristic"] = dict(context, **extra).get("heuristic", "bfs")
        try:
            pi.make_planner([art], dict(context, planner_id=planner_id, validity_backend=backend, **extra))
        except Exception as e:  # refused ids are reported, not fatal
            records.append(dict(rec, refused=str(e)))
            continue
        offset = _log.seek(0, os.SEEK_END) if _log is not None else 0
        t0 = time.perf_counter()
        try:
            traj = pi.plan(list(problem.start), goal)
        except Exception as e:
            # A raise is a failure to plan: counted as unsolved, and noted.
            records.append(dict(rec, solved=False, wall=time.perf_counter() - t0, time=0.0, expanded=0,
                                cost=0.0, error=f"plan raised: {e}", message=f"plan raised: {e}"))
            continue
        wall = time.perf_counter() - t0
        stats = pi.get_planning_stats()
        bonus = stats.get("bonus_stats", {})
        q = np.asarray(traj.positions, dtype=float).reshape(-1, len(problem.start))
        rec.update(solved=len(q) > 0, wall=wall, time=stats["time"], expanded=stats["num_expanded"],
                   cost=stats["cost"])
        rec.update({k: float(bonus[k]) for k in SPHERE_STATS + causes.STATS if k in bonus})
        if not len(q):
            printed = _printed_since(offset)
            rec["message"] = _failure_text(printed)
            rec["lattice_refusal"] = LATTICE_REFUSAL in printed
            rec["join_timeout"] = JOIN_TIMEOUT in printed
        else:
            report = dr.check_path(gen.checker, q, scene, step=STEP)
            rec.update(length=_path_length(q), waypoints=len(q), invalid=not report.ok,
                       off_end=bool(np.max(np.abs(q[0] - problem.start)) > END_TOLERANCE or
                                    np.max(np.abs(q[-1] - problem.goal)) > END_TOLERANCE))
            if not report.ok:
                rec["fault"] = f"{report.pair[0]} / {report.pair[1]} at waypoint {report.index}"
        records.append(rec)
    return records


def valid_problem(r):
    """A record of a problem whose start and goal pass the dense re-check
    (records of runs before that check count as valid)."""
    return not r.get("end_faults")


def _pct(values, p):
    return float(np.percentile(values, p)) if len(values) else math.nan


def table(records, robots, families, planners, time_limit):
    rows = []
    head = (f"{'robot':6} {'family':17} {'planner':14} {'solved':>7} {'t/o':>4} {'collide':>7} {'off-end':>7} "
            f"{'wall ms':>9} {'wall p95':>9} {'time ms':>9} {'length':>7} {'exp/s':>9}")
    rows.append(head)
    rows.append("-" * len(head))
    for robot in robots:
        for family in families + ["all"]:
            for planner in planners:
                sel = [r for r in records if r["robot"] == robot and r["planner"] == planner and
                       (family == "all" or r["family"] == family) and "solved" in r and valid_problem(r)]
                if not sel:
                    continue
                solved = [r for r in sel if r["solved"]]
                wall = [r["wall"] for r in solved]
                rate = [r["expanded"] / r["time"] for r in solved if r["time"] > 0]
                timeouts = sum(1 for r in sel if not r["solved"] and r["wall"] >= 0.95 * time_limit)
                rows.append(
                    f"{robot:6} {family:17} {planner:14} {len(solved):>3}/{len(sel):<3} {timeouts:>4} "
                    f"{sum(r['invalid'] for r in solved):>7} {sum(r['off_end'] for r in solved):>7} "
                    f"{1e3 * _pct(wall, 50):>9.3f} {1e3 * _pct(wall, 95):>9.3f} "
                    f"{1e3 * _pct([r['time'] for r in solved], 50):>9.3f} "
                    f"{_pct([r['length'] for r in solved], 50):>7.2f} {_pct(rate, 50):>9.0f}")
        rows.append("")
    return "\n".join(rows)


def summary_table(records, robots, planners, time_limit):
    """Per robot and planner over every family: solved of the valid
    problems, answers that fail the dense re-check, plan() wall time and
    path length over the solved ones."""
    head = (f"{'robot':6} {'planner':16} {'solved/valid':>12} {'t/o':>4} {'collide':>7} {'off-end':>7} "
            f"{'wall med ms':>11} {'wall p95 ms':>11} {'time med ms':>11} {'length':>7}")
    rows = [head, "-" * len(head)]
    for robot in robots:
        every = {(r["family"], r["index"]) for r in records if r["robot"] == robot and "end_faults" in r}
        bad = {(r["family"], r["index"]) for r in records if r["robot"] == robot and not valid_problem(r)}
        for planner in planners:
            sel = [r for r in records if r["robot"] == robot and r["planner"] == planner and "solved" in r
                   and valid_problem(r)]
            if not sel:
                continue
            solved = [r for r in sel if r["solved"]]
            wall = [r["wall"] for r in solved]
            timeouts = sum(1 for r in sel if not r["solved"] and r["wall"] >= 0.95 * time_limit)
            rows.append(
                f"{robot:6} {planner:16} {f'{len(solved)}/{len(sel)}':>12} {timeouts:>4} "
                f"{sum(r['invalid'] for r in solved):>7} {sum(r['off_end'] for r in solved):>7} "
                f"{1e3 * _pct(wall, 50):>11.1f} {1e3 * _pct(wall, 95):>11.1f} "
                f"{1e3 * _pct([r['time'] for r in solved], 50):>11.1f} "
                f"{_pct([r['length'] for r in solved], 50):>7.2f}")
        rows.append(f"{robot:6} invalid problems (own start or goal collides): {len(bad)} of {len(every)}")
        rows.append("")
    return "\n".join(rows)


def family_table(records, robots, families, planners):
    """Solved / valid per family, one row per robot and planner."""
    width = max(9, max(len(f) for f in families) if families else 9)
    rows = [f"{'robot':6} {'planner':16} " + " ".join(f"{f:>{width}}" for f in families)]
    for robot in robots:
        for planner in planners:
            cells = []
            for family in families:
                sel = [r for r in records if r["robot"] == robot and r["planner"] == planner and
                       r["family"] == family and "solved" in r and valid_problem(r)]
                cells.append(f"{sum(r['solved'] for r in sel)}/{len(sel)}" if sel else "-")
            if any(c != "-" for c in cells):
                rows.append(f"{robot:6} {planner:16} " + " ".join(f"{c:>{width}}" for c in cells))
    return "\n".join(rows)


def _paired_median(records, robot, a, b, key):
    """Median over problems solved by both planners of a[key] / b[key]."""
    by = {}
    for r in records:
        if r["robot"] == robot and r.get("solved") and r["planner"] in (a, b):
            by.setdefault((r["family"], r["index"]), {})[r["planner"]] = r
    ratios = [p[a][key] / p[b][key] for p in by.values()
              if a in p and b in p and p[b][key] > 0 and math.isfinite(p[a][key] / p[b][key])]
    return _pct(ratios, 50), len(ratios)


def pase_ratios(records, robots, planners):
    """wPASE runs against wPASE on one thread and against wAstar on the same
    problems: medians of per-problem ratios (speed-up = wall of the reference
    / wall of the run; cost ratio = cost of the run / cost of wAstar)."""
    runs = [p for p in planners if p.partition("@")[0].startswith("wPASE")]
    if not runs:
        return ""
    rows = [f"{'robot':6} {'planner':14} {'wall vs 1':>10} {'wall vs wA*':>11} {'time vs 1':>10} "
            f"{'time vs wA*':>11} {'cost/wA*':>9} {'pairs':>6}"]
    rows.append("-" * len(rows[0]))
    for robot in robots:
        for run in runs:
            suffix = run.partition("@")[1] + run.partition("@")[2]
            one = next((p for p in runs if p == f"wPASE#1{suffix}"), None)
            wastar = f"wAstar{suffix}" if f"wAstar{suffix}" in planners else None
            s1, _ = _paired_median(records, robot, one, run, "wall") if one else (math.nan, 0)
            sw, n = _paired_median(records, robot, wastar, run, "wall") if wastar else (math.nan, 0)
            t1, _ = _paired_median(records, robot, one, run, "time") if one else (math.nan, 0)
            tw, _ = _paired_median(records, robot, wastar, run, "time") if wastar else (math.nan, 0)
            cw, _ = _paired_median(records, robot, run, wastar, "cost") if wastar else (math.nan, 0)
            rows.append(f"{robot:6} {run:14} {s1:>10.2f} {sw:>11.2f} {t1:>10.2f} {tw:>11.2f} "
                        f"{cw:>9.2f} {n:>6}")
    rows.append("speed-ups: medians over problems solved by both of the reference's time over the run's,")
    rows.append("wall = plan() wall time, time = the planner's \"time\" statistic (the search alone);")
    rows.append("cost/wA*: median of the planner's path cost over wAstar's on the same problem")
    return "\n".join(rows)


SLOW_SEARCH = 0.5  # s: the one-thread searches the speed-up aim is judged on
SPEED_UP_AIM = 0.6  # most time of 4 threads over 1 thread's on those problems


def pase_aims(records, robots, planners):
    """The aims of wPASE on several threads: every thread count solves what
    wPASE#1 solves, and wPASE#4's search time is at most SPEED_UP_AIM of
    wPASE#1's (median of per-problem ratios) where wPASE#1 searched over
    SLOW_SEARCH seconds."""
    runs = [p for p in planners if p.partition("@")[0].startswith("wPASE#")]
    rows = []
    for robot in robots:
        for run in runs:
            name, at, backend = run.partition("@")
            one = f"wPASE#1{at}{backend}"
            if run == one or one not in planners:
                continue
            by = {}
            for r in records:
                if r["robot"] == robot and r["planner"] in (one, run) and "solved" in r:
                    by.setdefault((r["family"], r["index"]), {})[r["planner"]] = r
            pairs = [p for p in by.values() if one in p and run in p]
            if not pairs:
                continue
            base = [p for p in pairs if p[one]["solved"]]
            missed = sum(1 for p in base if not p[run]["solved"])
            rows.append(f"aim {robot} {run}: solves every problem {one} solves: {missed} of {len(base)} "
                        f"missed ({sum(p[run]['solved'] for p in pairs)} vs {len(base)} solved) -- "
                        f"{'met' if missed == 0 else 'not met'}")
            if name != "wPASE#4":
                continue
            slow = [p[run]["time"] / p[one]["time"] for p in base
                    if p[run]["solved"] and p[one]["time"] > SLOW_SEARCH]
            if not slow:
                rows.append(f"aim {robot} {run}: no problem whose {one} search took over {SLOW_SEARCH:g} s "
                            "and both solved -- not measured")
                continue
            median = _pct(slow, 50)
            rows.append(f"aim {robot} {run}: search time / {one}'s where {one} took over {SLOW_SEARCH:g} s: "
                        f"median {median:.2f} (worst {max(slow):.2f}, n={len(slow)}), aim <= {SPEED_UP_AIM:g} -- "
                        f"{'met' if median <= SPEED_UP_AIM else 'not met'}")
    return "\n".join(rows)


def ratios(records, robots, families, planners, reference):
    """Median plan() wall time against the reference planner's, over the problems both solved."""
    rows = [f"wall time / {reference}'s on the problems both solved (median of per-problem ratios)"]
    for robot in robots:
        for family in families:
            wall = {}
            for r in records:
                if r["robot"] == robot and r["family"] == family and r.get("solved"):
                    wall.setdefault(r["index"], {})[r["planner"]] = r["wall"]
            cells = []
            for planner in planners:
                if planner == reference:
                    continue
                both = [w[planner] / w[reference] for w in wall.values()
                        if planner in w and reference in w and w[reference] > 0]
                cells.append(f"{planner} {_pct(both, 50):.2f} (n={len(both)})")
            rows.append(f"  {robot:6} {family:17} " + "  ".join(cells))
    return "\n".join(rows)


_NO_MATPLOTLIB = ("--plot: matplotlib is not installed, no plot is written to {path}; "
                  "install it with: pip install -r bench/requirements.txt")


def plot(records, families, planners, path):
    try:
        import matplotlib
        matplotlib.use("Agg")
        import matplotlib.pyplot as plt
    except ImportError:
        print(_NO_MATPLOTLIB.format(path=path))
        return
    robots = list(dict.fromkeys(r["robot"] for r in records))
    wide = min(22.0, max(10.0, 0.35 * len(families) * len(planners) + 3))
    fig, axes = plt.subplots(len(robots), 1, figsize=(wide, 4.2 * len(robots)), squeeze=False)
    width = 0.8 / max(1, len(planners))
    for ax, robot in zip(axes[:, 0], robots):
        for k, planner in enumerate(planners):
            data = [[r["wall"] for r in records if r.get("solved") and r["robot"] == robot and
                     r["family"] == f and r["planner"] == planner] for f in families]
            pos = [i + (k - (len(planners) - 1) / 2) * width for i in range(len(families))]
            kept = [(p, d) for p, d in zip(pos, data) if d]
            if kept:
                bp = ax.boxplot([d for _, d in kept], positions=[p for p, _ in kept], widths=width * 0.9,
                                patch_artist=True, showfliers=False, manage_ticks=False,
                                medianprops={"color": "black"})
                for box in bp["boxes"]:
                    box.set_facecolor(f"C{k}")
                # The samples too: a box of one or two problems has no height.
                xs = [p for p, d in kept for _ in d]
                ax.scatter(xs, [v for _, d in kept for v in d], s=16, color=f"C{k}", edgecolors="black",
                           linewidths=0.3, zorder=3)
            ax.plot([], [], color=f"C{k}", label=planner, linewidth=6)
        ax.set_xticks(range(len(families)), [f.replace("_", " ") for f in families])
        for i in range(1, len(families)):
            ax.axvline(i - 0.5, color="0.85", linewidth=0.8)
        ax.set_yscale("log")
        ax.set_ylabel("time per solved problem [s]")
        ax.set_title(f"{robot}: plan() wall time per family and planner (vamp-peer: VAMP's plan + simplify)",
                     fontsize="medium")
        ax.grid(axis="y", which="major", color="0.9")
        ax.legend(loc="upper left", bbox_to_anchor=(1.01, 1.0), fontsize="small")
    fig.tight_layout()
    fig.savefig(path, dpi=120)
    print(f"plot written to {path}")


def _available(names, source):
    """The robots whose files are here; the others are skipped with a note."""
    out = []
    for name in names:
        try:
            if source == "mbm":
                shared_spec(name)
                if not (mbm.root() / name).is_dir():
                    raise FileNotFoundError(f"no problems in {mbm.root() / name}")
            else:
                robot_spec(name)
        except FileNotFoundError as e:
            print(f"note: robot {name} skipped: {e}")
            continue
        out.append(name)
    return out


def _run_peer(pool, args, keys):
    """The VAMP peer's records for the same problems, re-checked in the pool."""
    entries = pool.map(vamp_peer.problem_entry, [(args.source,) + k + (args.seed,) for k in keys])
    problems = [e for _, e, err in entries if e is not None]
    skipped = sum(1 for _, e, err in entries if e is None and err is None)
    if skipped:
        print(f"note: vamp-peer skipped {skipped} problems with shapes VAMP cannot hold (meshes)")
    # VAMP stops at its iteration limit, not at a time: allow the time limit per problem.
    results = vamp_peer.run(args.vamp_peer, problems, timeout=60 + args.time_limit * len(problems))
    tasks = [(args.source,) + key + (args.seed, results[f"{key[0]}/{key[1]}/{key[2]}"], STEP, END_TOLERANCE)
             for key, (_, e, _) in zip(keys, entries) if e is not None]
    return pool.map(vamp_peer.recheck, tasks)


def _run_ompl(pool, args, keys):
    """OMPL's records for the same problems; robots placed off the URDF root
    (the seeded UR5) are left out, as the peer plans in the root frame."""
    kept = [k for k in keys if sources.generator(args.source, k[0]).spec.base_pose is None]
    left = sorted({k[0] for k in keys} - {k[0] for k in kept})
    if left:
        print(f"note: ompl-peer skipped {', '.join(left)}: its world is not the URDF root's frame")
    if not kept:
        return []
    with multiprocessing.pool.ThreadPool(args.workers) as threads:
        return ompl_side.run(threads, pool, args.source, kept, args.seed, args.time_limit, STEP, END_TOLERANCE)


# The planners' settings unless --context says otherwise. A torso step of
# 2 cm moves the Fetch's gripper about as far as a 1 degree arm step does
# (its arm reaches about a metre); the 5 cm default rounds a grasp's torso
# height up to 2.5 cm off, into the shelf or the object it reaches around.
DEFAULT_CONTEXT = {"weight": "50", "resolution_prismatic": "0.02"}


def parse_context(parser, items):
    """The planner context of --context KEY=VALUE entries, over DEFAULT_CONTEXT."""
    context = dict(DEFAULT_CONTEXT)
    for item in items:
        key, sep, value = item.partition("=")
        if not sep:
            parser.error(f"--context {item!r}: expected KEY=VALUE")
        context[key] = value
    return context


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--source", default="seeded", choices=sources.SOURCES,
                        help="seeded scene families (default) or the MotionBenchMaker problems of ../shared/mbm_dev")
    parser.add_argument("--quick", action="store_true", help="5 problems per family")
    parser.add_argument("--count", type=int, default=None,
                        help=f"problems per family (default {DEFAULT_COUNT}, mbm: all; --count 50 for the full "
                             "seeded set)")
    parser.add_argument("--robots", default="panda,ur5,fetch")
    parser.add_argument("--families", default=None, help="comma-separated (default: every family of the source)")
    parser.add_argument("--planners", default=None,
                        help="planner ids, e.g. Astar,wAstar,ARAstar,MHAstar,wPASE,MGS,vamp_rrtc (default "
                             f"{','.join(PLANNERS)}; mbm: {','.join(MBM_PLANNERS)})")
    parser.add_argument("--mgs-threads", default=None,
                        help="expansion threads of each MGS run, comma-separated (default 1,2,4; mbm: none, "
                             "one run labelled MGS with the planner's own default)")
    parser.add_argument("--threads", default="1,2,4,8",
                        help="threads of each wPASE run, comma-separated (default 1,2,4,8)")
    parser.add_argument("--backend", default=None,
                        help=f"validity backends, comma-separated: coal, vamp, auto (default coal; mbm: "
                             f"{MBM_BACKENDS})")
    parser.add_argument("--time-limit", type=float, default=None,
                        help=f"seconds per problem (default 5; mbm: {MBM_TIME_LIMIT:g})")
    parser.add_argument("--context", action="append", default=[], metavar="KEY=VALUE",
                        help="extra planner context entries (over weight=50, resolution_prismatic=0.02)")
    parser.add_argument("--workers", type=int, default=os.cpu_count() or 1)
    parser.add_argument("--seed", type=int, default=0)
    parser.add_argument("--plot", metavar="PNG", help="box plot of the time per family")
    parser.add_argument("--json", metavar="FILE", help="write every result record")
    parser.add_argument("--load", metavar="FILE[,FILE...]",
                        help="print (and plot) the records of earlier --json runs, joined")
    parser.add_argument("--vamp-peer", metavar="PYTHON",
                        help="python of the VAMP peer's environment: run VAMP on the same problems")
    parser.add_argument("--ompl-peer", action="store_true",
                        help="run OMPL's RRT-Connect (bench/ompl_peer, built when needed) on the same problems")
    args = parser.parse_args(argv)

    is_mbm = args.source == "mbm"
    if args.time_limit is None:
        args.time_limit = MBM_TIME_LIMIT if is_mbm else 5.0
    if args.time_limit <= 0 or args.workers < 1:
        parser.error("--time-limit and --workers must be positive")
    known = list(sources.families(args.source))
    families = [f for f in (args.families or ",".join(known)).split(",") if f]
    for f in families:
        if f not in known:
            parser.error(f"unknown family {f!r} for --source {args.source}; known: {', '.join(known)}")
    if args.count is not None:
        count = args.count
    elif is_mbm:
        count = max((mbm.count(r, f) for r in args.robots.split(",") if r for f in families), default=0)
    else:
        count = 5 if args.quick else DEFAULT_COUNT
    robots = [r for r in args.robots.split(",") if r]
    planners = [p for p in (args.planners or ",".join(MBM_PLANNERS if is_mbm else PLANNERS)).split(",") if p]
    backends = [b for b in (args.backend or (MBM_BACKENDS if is_mbm else "coal")).split(",") if b]
    mgs_default = "" if is_mbm else "1,2,4"
    mgs_threads = [t for t in (mgs_default if args.mgs_threads is None else args.mgs_threads).split(",") if t]
    if mgs_threads:
        planners = [x for p in planners for x in ([f"MGS#{t}" for t in mgs_threads] if p == "MGS" else [p])]
    pase_threads = [t for t in args.threads.split(",") if t]
    planners = [x for p in planners for x in ([f"wPASE#{t}" for t in pase_threads] if p == "wPASE" else [p])]
    for b in backends:
        if b not in BACKENDS:
            parser.error(f"unknown backend {b!r}; known: {', '.join(BACKENDS)}")
    if len(backends) > 1:
        # vamp_rrtc has one backend only: it runs once.
        labels = [p if p == "vamp_rrtc" else f"{p}@{b}" for p in planners for b in backends]
        planners = list(dict.fromkeys(labels))
    context = parse_context(parser, args.context)
    context["time_limit"] = repr(args.time_limit)
    context["validity_backend"] = backends[0] if backends else "coal"

    robots = _available(robots, args.source)
    if args.plot and not args.load and importlib.util.find_spec("matplotlib") is None:
        print(_NO_MATPLOTLIB.format(path=args.plot))  # now, not after the run
    t0 = time.perf_counter()
    if args.load:
        records = [r for f in args.load.split(",") if f for r in json.loads(pathlib.Path(f).read_text())]
        robots = [r for r in robots if any(x["robot"] == r for x in records)]
        seen = list(dict.fromkeys(r["planner"] for r in records))
        planners = [p for p in planners if p in seen] + [p for p in seen if p not in planners and
                                                         p not in (vamp_peer.LABEL, ompl_side.LABEL)]
    else:
        keys = [(r, f, i) for r in robots for f in families for i in range(count)]
        tasks = [(args.source,) + k + (args.seed, planners, context) for k in keys]
        print(f"{args.source}: {len(tasks)} problems x {len(planners)} planners ({', '.join(planners)}) on "
              f"{args.workers} workers, {args.time_limit:g} s per plan", flush=True)
        records = []
        ctx = multiprocessing.get_context("spawn")
        with ctx.Pool(args.workers, initializer=_quiet) as pool:
            for k, recs in enumerate(pool.imap_unordered(run_problem, tasks), 1):
                records.extend(recs)
                if k % max(1, len(tasks) // 10) == 0:
                    print(f"  {k}/{len(tasks)} problems, {time.perf_counter() - t0:.0f} s",
                          file=sys.stderr, flush=True)
            if args.vamp_peer:
                records.extend(_run_peer(pool, args, keys))
                print(f"  vamp-peer done, {time.perf_counter() - t0:.0f} s", file=sys.stderr, flush=True)
            if args.ompl_peer:
                records.extend(_run_ompl(pool, args, keys))
                print(f"  ompl-peer done, {time.perf_counter() - t0:.0f} s", file=sys.stderr, flush=True)
    elapsed = time.perf_counter() - t0
    for label in (vamp_peer.LABEL, ompl_side.LABEL):
        if any(r["planner"] == label for r in records):
            planners = planners + [label]

    if is_mbm:
        print(summary_table(records, robots, planners, args.time_limit))
        print("solved / valid problems per family:")
        print(family_table(records, robots, families, planners))
        print()
        print(causes.table(records, robots, families, planners, args.time_limit))
        plateau = causes.plateau_table(records, robots, families, planners)
        if plateau:
            print(plateau)
    else:
        print(table(records, robots, families, planners, args.time_limit))
    if "wAstar" in planners:
        print(ratios(records, robots, families, planners, "wAstar"))
    print("t/o: unsolved at the time limit; collide: solved, failing the dense re-check (coal on the meshes,")
    print(f"every {STEP} rad); off-end: solved, first or last waypoint more than {END_TOLERANCE} from the start")
    print("or goal; wall/time: plan() wall time and the planner's \"time\" statistic, medians and p95 over")
    print("solved problems, milliseconds (vamp-peer: wall = its environment, planning and simplification timed")
    print("around the calls, time = VAMP's own planning figure; ompl-peer: wall = solve + simplification,")
    print("time = solve); length: median joint-space path length; exp/s: median num_expanded / \"time\"")
    pase = pase_ratios(records, robots, planners)
    if pase:
        print()
        print(pase)
        pase_lines = pase_aims(records, robots, planners)
        if pase_lines:
            print(pase_lines)
    refused = {}
    for r in records:
        if "refused" in r:
            refused.setdefault((r["planner"], r["robot"]), r["refused"])
    for (planner, robot), why in sorted(refused.items()):
        print(f"note: {planner} skipped for {robot}: make_planner refused it ({why})")
    for r in records:
        if "error" in r:
            print(f"note: {r['robot']}/{r['family']}/{r['index']} {r['planner']}: {r['error']}")
    shown = set()
    for r in records:
        key = (r["robot"], r["family"], r["index"])
        if not valid_problem(r) and key not in shown:
            shown.add(key)
            print(f"invalid problem: {'/'.join(map(str, key))}: " +
                  ", ".join(f"{end} collides ({what})" for end, what in r["end_faults"].items()))
    reasons = {}
    for r in records:
        if r.get("solved") is False and r["wall"] < 0.95 * args.time_limit and valid_problem(r):
            # Messages that go on to name the links and obstacles count as one.
            key = (r["robot"], r["planner"], (r.get("message") or "no message").split(": '")[0])
            reasons[key] = reasons.get(key, 0) + 1
    for (robot, planner, why), n in sorted(reasons.items()):
        print(f"early failure: {robot} {planner} x{n}: {why}")
    faults = [r for r in records if r.get("invalid")]
    for r in faults[:10]:
        print(f"collides: {r['robot']}/{r['family']}/{r['index']} {r['planner']}: {r['fault']}")
    if len(faults) > 10:
        print(f"collides: ... {len(faults) - 10} more")
    summary = (aims.mbm_report(records, robots, planners) if is_mbm else
               aims.report(records, robots, families, planners))
    if summary:
        print()
        print(summary)
    if not args.load:
        print(f"total {elapsed:.0f} s")
    if args.json and not args.load:
        pathlib.Path(args.json).write_text(json.dumps(records, indent=1))
    if args.plot:
        plot(records, families, planners, args.plot)


if __name__ == "__main__":
    main()

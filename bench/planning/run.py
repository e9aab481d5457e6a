"""Planning benchmark: pyqel's planners over the seeded scene families.

For every robot x family x planner it prints: problems solved, solved
trajectories that fail the independent dense re-check (collision or joint
limit at 0.005 rad steps, exact shapes, meshes read from the files), solved
trajectories that do not start at the start or end at the goal, median and
95th percentile of plan()'s wall time and the median of the planner's own
"time" statistic (solved problems), the median joint-space path length, and
the median expansions per second (num_expanded / "time").

    python bench/planning/run.py [--quick | --count N] [--robots panda,ur5,fetch]
        [--planners Astar,wAstar,ARAstar,MHAstar,vamp_rrtc] [--backend coal,auto]
        [--threads 1,2,4,8]
        [--workers N] [--plot out.png] [--vamp-peer PEER_PYTHON]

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
row joins each robot and family. An "aims" block closes the output.

Problems are spread over worker processes, one problem (all planners) per
task. Planner ids that make_planner refuses are skipped with a note, so later
planners are one --planners entry away.
"""
import argparse
import importlib.util
import json
import math
import multiprocessing
import os
import pathlib
import sys
import time

import numpy as np

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))

import aims  # noqa: E402
from robots import robot_spec  # noqa: E402
import scenes  # noqa: E402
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

_generators = {}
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

    robot, family, index, seed, planners, context = task
    if robot not in _generators:
        _generators[robot] = scenes.Generator(robot)
    gen = _generators[robot]
    base = {"robot": robot, "family": family, "index": index}
    try:
        problem = gen.problem(family, index, seed)
    except RuntimeError as e:
        return [dict(base, planner=p, error=f"no problem: {e}") for p in planners]
    scene = problem.scene()
    pi = pyqel.PlannerInterface()
    art = gen.spec.add_to(pi)
    problem.add_to(pi)
    goal = pyqel.GoalConstraint(pyqel.JOINTS, [list(problem.goal)])
    records = []
    for planner in planners:
        rec = dict(base, planner=planner)
        planner_id, _, backend = planner.partition("@")
        backend = backend or context.get("validity_backend", "coal")
        # "MGS#4": the multi-graph planner on 4 expansion threads.
        planner_id, _, threads = planner_id.partition("#")
        extra = {"expansion_threads": threads, "root_ik_threads": threads} if threads else {}
        if planner_id == "wPASE":  # "wPASE#4": wPA*SE on 4 threads
            # Guided like wAstar (bfs) unless the context says otherwise; the
            # pairwise heuristic counts lattice steps, as the costs do.
            extra = {"num_threads": threads} if threads else {}
            extra.update({k: v for k, v in (("heuristic", "bfs"), ("i_heuristic", "joint_steps"))
                          if k not in context})
        if planner_id == "vamp_rrtc" and backend == "coal":
            backend = "auto"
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
            records.append(dict(rec, error=f"plan raised: {e}"))
            continue
        wall = time.perf_counter() - t0
        stats = pi.get_planning_stats()
        q = np.asarray(traj.positions, dtype=float).reshape(-1, len(problem.start))
        rec.update(solved=len(q) > 0, wall=wall, time=stats["time"], expanded=stats["num_expanded"],
                   cost=stats["cost"])
        if not len(q):
            rec["message"] = _failure_text(_printed_since(offset))
        else:
            report = dr.check_path(gen.checker, q, scene, step=STEP)
            rec.update(length=_path_length(q), waypoints=len(q), invalid=not report.ok,
                       off_end=bool(np.max(np.abs(q[0] - problem.start)) > END_TOLERANCE or
                                    np.max(np.abs(q[-1] - problem.goal)) > END_TOLERANCE))
            if not report.ok:
                rec["fault"] = f"{report.pair[0]} / {report.pair[1]} at waypoint {report.index}"
        records.append(rec)
    return records


def _pct(values, p):
    return float(np.percentile(values, p)) if len(values) else math.nan


def table(records, robots, families, planners, time_limit):
    rows = []
    head = (f"{'robot':6} {'family':17} {'planner':14} {'solved':>7} {'t/o':>4} {'invalid':>7} {'off-end':>7} "
            f"{'wall ms':>9} {'wall p95':>9} {'time ms':>9} {'length':>7} {'exp/s':>9}")
    rows.append(head)
    rows.append("-" * len(head))
    for robot in robots:
        for family in families + ["all"]:
            for planner in planners:
                sel = [r for r in records if r["robot"] == robot and r["planner"] == planner and
                       (family == "all" or r["family"] == family) and "solved" in r]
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


def _available(names):
    """The robots whose files are here; the others are skipped with a note."""
    out = []
    for name in names:
        try:
            robot_spec(name)
        except FileNotFoundError as e:
            print(f"note: robot {name} skipped: {e}")
            continue
        out.append(name)
    return out


def _run_peer(pool, args, robots, families, count):
    """The VAMP peer's records for the same problems, re-checked in the pool."""
    keys = [(r, f, i, args.seed) for r in robots for f in families for i in range(count)]
    entries = pool.map(vamp_peer.problem_entry, keys)
    problems = [e for _, e, err in entries if e is not None]
    skipped = sum(1 for _, e, err in entries if e is None and err is None)
    if skipped:
        print(f"note: vamp-peer skipped {skipped} problems with shapes VAMP cannot hold (meshes)")
    # VAMP stops at its iteration limit, not at a time: allow the time limit per problem.
    results = vamp_peer.run(args.vamp_peer, problems, timeout=60 + args.time_limit * len(problems))
    tasks = [key + (results[f"{key[0]}/{key[1]}/{key[2]}"], STEP, END_TOLERANCE)
             for key, (_, e, _) in zip(keys, entries) if e is not None]
    return pool.map(vamp_peer.recheck, tasks)


def parse_context(parser, items):
    """The planner context of --context KEY=VALUE entries, over weight=50."""
    context = {"weight": "50"}
    for item in items:
        key, sep, value = item.partition("=")
        if not sep:
            parser.error(f"--context {item!r}: expected KEY=VALUE")
        context[key] = value
    return context


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--quick", action="store_true", help="5 problems per family")
    parser.add_argument("--count", type=int, default=None,
                        help=f"problems per family (default {DEFAULT_COUNT}; --count 50 for the full set)")
    parser.add_argument("--robots", default="panda,ur5,fetch")
    parser.add_argument("--families", default=",".join(scenes.FAMILIES))
    parser.add_argument("--planners", default=",".join(PLANNERS),
                        help="planner ids, e.g. Astar,wAstar,ARAstar,MHAstar,wPASE,MGS,vamp_rrtc")
    parser.add_argument("--mgs-threads", default="1,2,4",
                        help="expansion threads of each MGS run, comma-separated (default 1,2,4)")
    parser.add_argument("--threads", default="1,2,4,8",
                        help="threads of each wPASE run, comma-separated (default 1,2,4,8)")
    parser.add_argument("--backend", default="coal",
                        help="validity backends, comma-separated: coal, vamp, auto (default coal)")
    parser.add_argument("--time-limit", type=float, default=5.0, help="seconds per problem")
    parser.add_argument("--context", action="append", default=[], metavar="KEY=VALUE",
                        help="extra planner context entries (default weight=50)")
    parser.add_argument("--workers", type=int, default=os.cpu_count() or 1)
    parser.add_argument("--seed", type=int, default=0)
    parser.add_argument("--plot", metavar="PNG", help="box plot of the time per family")
    parser.add_argument("--json", metavar="FILE", help="write every result record")
    parser.add_argument("--load", metavar="FILE", help="print (and plot) the records of an earlier --json run")
    parser.add_argument("--vamp-peer", metavar="PYTHON",
                        help="python of the VAMP peer's environment: run VAMP on the same problems")
    args = parser.parse_args(argv)

    count = args.count if args.count is not None else (5 if args.quick else DEFAULT_COUNT)
    robots = [r for r in args.robots.split(",") if r]
    families = [f for f in args.families.split(",") if f]
    planners = [p for p in args.planners.split(",") if p]
    backends = [b for b in args.backend.split(",") if b]
    mgs_threads = [t for t in args.mgs_threads.split(",") if t]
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
    for f in families:
        if f not in scenes.FAMILIES:
            parser.error(f"unknown family {f!r}; known: {', '.join(scenes.FAMILIES)}")
    context = parse_context(parser, args.context)
    context["time_limit"] = repr(args.time_limit)
    context["validity_backend"] = backends[0] if backends else "coal"

    robots = _available(robots)
    if args.plot and not args.load and importlib.util.find_spec("matplotlib") is None:
        print(_NO_MATPLOTLIB.format(path=args.plot))  # now, not after the run
    t0 = time.perf_counter()
    if args.load:
        records = json.loads(pathlib.Path(args.load).read_text())
        robots = [r for r in robots if any(x["robot"] == r for x in records)]
    else:
        tasks = [(r, f, i, args.seed, planners, context) for r in robots for f in families for i in range(count)]
        print(f"{len(tasks)} problems x {len(planners)} planners on {args.workers} workers, "
              f"{args.time_limit:g} s per plan", flush=True)
        records = []
        ctx = multiprocessing.get_context("spawn")
        with ctx.Pool(args.workers, initializer=_quiet) as pool:
            for k, recs in enumerate(pool.imap_unordered(run_problem, tasks), 1):
                records.extend(recs)
                if k % max(1, len(tasks) // 10) == 0:
                    print(f"  {k}/{len(tasks)} problems, {time.perf_counter() - t0:.0f} s",
                          file=sys.stderr, flush=True)
            if args.vamp_peer:
                records.extend(_run_peer(pool, args, robots, families, count))
    elapsed = time.perf_counter() - t0
    if any(r["planner"] == vamp_peer.LABEL for r in records):
        planners = planners + [vamp_peer.LABEL]

    print(table(records, robots, families, planners, args.time_limit))
    if "wAstar" in planners:
        print(ratios(records, robots, families, planners, "wAstar"))
    print("t/o: unsolved at the time limit; invalid: solved, failing the dense re-check; off-end: solved,")
    print(f"first or last waypoint more than {END_TOLERANCE} from the start or goal; wall/time: plan() wall")
    print("time and the planner's \"time\" statistic, medians and p95 over solved problems, milliseconds")
    print("(vamp-peer: wall = VAMP's planning + simplification time, time = its planning time);")
    print("length: median joint-space path length; exp/s: median num_expanded / \"time\"")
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
    reasons = {}
    for r in records:
        if r.get("solved") is False and r["wall"] < 0.95 * args.time_limit:
            key = (r["robot"], r["planner"], r.get("message") or "no message")
            reasons[key] = reasons.get(key, 0) + 1
    for (robot, planner, why), n in sorted(reasons.items()):
        print(f"early failure: {robot} {planner} x{n}: {why}")
    faults = [r for r in records if r.get("invalid")]
    for r in faults[:10]:
        print(f"invalid: {r['robot']}/{r['family']}/{r['index']} {r['planner']}: {r['fault']}")
    if len(faults) > 10:
        print(f"invalid: ... {len(faults) - 10} more")
    summary = aims.report(records, robots, families, planners)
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

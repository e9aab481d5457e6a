"""pyqel beside OMPL's RRT-Connect with FCL, on the same generated problems.

Builds the peer (its own CMake project, Debian's OMPL, FCL, urdfdom and
assimp; never pinocchio or coal, so the two Boost builds never share a
process) into build/ompl_peer, dumps the Panda problems of the scene families
(bench/planning/scenes.py), runs the peer on every problem file, then pyqel's
planners on the same files, and prints per family and planner: problems
solved, solved paths failing the independent dense re-check (0.005 rad
steps), median and p95 time, median joint-space path length and waypoints,
and the ratios of the medians pyqel / OMPL over the problems both solved;
then MGS's aim against the peer. A planner id may name its validity backend
("MGS@auto").

    .venv/bin/python bench/ompl_peer/run.py [--quick] [--count N]
        [--planners wAstar,MGS@auto] [--time-limit 5] [--step 0.01]
        [--simplify timed|max|none] [--workers N] [--json FILE]

OMPL's time is RRT-Connect's solve plus the path simplification (what is left
of the time limit, at least one round), measured in the peer; pyqel's is the
wall time of plan(). Problems run one per process at a time on --workers
processes, OMPL's first, then pyqel's, so both sides see the same load. The
peer is run once per problem file, so its seeded result does not depend on
the number of workers.
"""
import argparse
import json
import math
import multiprocessing
import multiprocessing.pool
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile
import time

import numpy as np

HERE = pathlib.Path(__file__).resolve().parent
REPO = HERE.parents[1]
BUILD = REPO / "build" / "ompl_peer"
sys.path.insert(0, str(REPO / "bench" / "planning"))

import robots  # noqa: E402
import scenes  # noqa: E402
from robots import dense_recheck as dr  # noqa: E402

ROBOT = "panda"
PEER = "RRTConnect"
RECHECK_STEP = 0.005

_log = None
_checker = None


def _system_env():
    """This environment without the venv's library and CMake paths: the peer
    must build and run against the system packages only."""
    env = dict(os.environ)
    env.pop("CMAKE_PREFIX_PATH", None)
    for key in ("LD_LIBRARY_PATH", "LD_PRELOAD"):
        if key in env:
            kept = [p for p in env[key].split(os.pathsep)
                    if p and "cmeel" not in p and ".venv" not in p and "site-packages" not in p]
            if kept:
                env[key] = os.pathsep.join(kept)
            else:
                env.pop(key)
    return env


def build_peer():
    env = _system_env()
    if not (BUILD / "CMakeCache.txt").is_file():
        cmd = ["cmake", "-S", str(HERE), "-B", str(BUILD), "-DCMAKE_BUILD_TYPE=Release"]
        if shutil.which("ninja"):
            cmd += ["-G", "Ninja"]
        subprocess.run(cmd, check=True, env=env, stdout=subprocess.DEVNULL)
    jobs = str(min(4, os.cpu_count() or 1))
    subprocess.run(["cmake", "--build", str(BUILD), "-j", jobs], check=True, env=env,
                   stdout=subprocess.DEVNULL)
    return BUILD / "ompl_peer"


def dump_problems(families, count, seed, out):
    """Writes the problem files; returns [(family, index, path)]."""
    out.mkdir(parents=True, exist_ok=True)
    gen = scenes.Generator(ROBOT)
    made, notes = [], []
    for family in families:
        for i in range(count):
            try:
                p = gen.problem(family, i, seed)
            except RuntimeError as e:
                notes.append(f"note: {ROBOT}/{family}/{i}: no problem ({e})")
                continue
            path = out / f"{p.name}.txt"
            path.write_text(p.to_text())
            made.append((family, i, path))
    return made, notes


# --------------------------------------------------------------------------- the peer

def run_peer(task):
    exe, spec_files, path, args = task
    urdf, srdf, share = spec_files
    cmd = [str(exe), str(urdf), str(share), str(path), "--ee", "panda_hand", "--srdf", str(srdf),
           "--time-limit", repr(args["time_limit"]), "--step", repr(args["step"]),
           "--simplify", args["simplify"], "--seed", str(args["seed"]), "--print-path"]
    r = subprocess.run(cmd, capture_output=True, text=True, env=_system_env())
    lines = [line for line in r.stdout.splitlines() if line.startswith("{")]
    if r.returncode != 0 or len(lines) != 1:
        return {"problem": path.name, "solved": False,
                "error": (r.stderr.strip() or f"exit {r.returncode}").splitlines()[-1]}
    return json.loads(lines[0])


# --------------------------------------------------------------------------- pyqel

def _quiet():
    # The planners print on the C++ streams: keep that out of the table.
    global _log
    _log = tempfile.TemporaryFile()
    os.dup2(_log.fileno(), 1)
    os.dup2(_log.fileno(), 2)


def _path_length(q):
    return float(np.sum(np.linalg.norm(np.diff(q, axis=0), axis=1))) if len(q) > 1 else 0.0


def _recheck(q, problem):
    global _checker
    if _checker is None:
        _checker = robots.robot_spec(ROBOT).checker()
    report = dr.check_path(_checker, np.asarray(q, float), problem.scene(), step=RECHECK_STEP)
    return None if report.ok else f"{report.pair[0]} / {report.pair[1]} at waypoint {report.index}"


def run_pyqel(task):
    """pyqel's planners on one problem file, and the re-check of the peer's
    path on it; a list of records."""
    import pyqel

    family, index, path, planners, context, peer_path, recheck = task
    problem = scenes.Problem.from_text(pathlib.Path(path).read_text())
    base = {"family": family, "index": index}
    records = []
    if peer_path is not None and recheck:
        records.append(dict(base, planner=PEER, fault=_recheck(peer_path, problem)))
    pi = pyqel.PlannerInterface()
    art = robots.robot_spec(ROBOT).add_to(pi)
    problem.add_to(pi)
    goal = pyqel.GoalConstraint(pyqel.JOINTS, [list(problem.goal)])
    for planner in planners:
        rec = dict(base, planner=planner)
        # "MGS@auto": the planner on that validity backend.
        planner_id, _, backend = planner.partition("@")
        extra = {"validity_backend": backend} if backend else {}
        try:
            pi.make_planner([art], dict(context, planner_id=planner_id, **extra))
        except Exception as e:  # a refused id is reported, not fatal
            records.append(dict(rec, refused=str(e)))
            continue
        t0 = time.perf_counter()
        traj = pi.plan(list(problem.start), goal)
        wall = time.perf_counter() - t0
        q = np.asarray(traj.positions, dtype=float).reshape(-1, len(problem.start))
        rec.update(solved=len(q) > 0, time=wall)
        if len(q):
            rec.update(length=_path_length(q), waypoints=len(q))
            if recheck:
                rec["fault"] = _recheck(q, problem)
        records.append(rec)
    return records


# --------------------------------------------------------------------------- table

def _pct(values, p):
    return float(np.percentile(values, p)) if len(values) else math.nan


def _fmt(v, width, digits):
    return f"{v:>{width}.{digits}f}" if math.isfinite(v) else f"{'-':>{width}}"


def table(records, families, planners):
    head = (f"{'family':17} {'planner':10} {'solved':>7} {'invalid':>7} {'t med':>8} {'t p95':>8} "
            f"{'length':>7} {'wpts':>5} {'checks':>7} {'both':>5} {'t ratio':>8} {'len ratio':>9}")
    rows = [head, "-" * len(head)]
    for family in families + ["all"]:
        peer = {(r["family"], r["index"]): r for r in records if r["planner"] == PEER and r.get("solved") and
                (family == "all" or r["family"] == family)}
        for planner in [PEER] + planners:
            sel = [r for r in records if r["planner"] == planner and "solved" in r and
                   (family == "all" or r["family"] == family)]
            if not sel:
                continue
            solved = [r for r in sel if r["solved"]]
            t = [r["time"] for r in solved]
            invalid = sum(1 for r in solved if r.get("fault"))
            checked = any("fault" in r for r in solved)
            checks = _pct([r["checks"] for r in solved if "checks" in r], 50)
            # Ratios over the problems both sides solved, so that a side's
            # failures on hard problems do not flatter its medians.
            both = [(r, peer[(r["family"], r["index"])]) for r in solved
                    if planner != PEER and (r["family"], r["index"]) in peer]
            ratio_t = ratio_l = math.nan
            if both:
                ratio_t = _pct([a["time"] for a, _ in both], 50) / _pct([b["time"] for _, b in both], 50)
                ratio_l = _pct([a["length"] for a, _ in both], 50) / _pct([b["length"] for _, b in both], 50)
            rows.append(
                f"{family:17} {planner:10} {len(solved):>3}/{len(sel):<3} "
                f"{invalid if checked else '-':>7} {_fmt(_pct(t, 50), 8, 3)} {_fmt(_pct(t, 95), 8, 3)} "
                f"{_fmt(_pct([r['length'] for r in solved], 50), 7, 2)} "
                f"{_fmt(_pct([r['waypoints'] for r in solved], 50), 5, 0)} {_fmt(checks, 7, 0)} "
                f"{len(both) if planner != PEER else '-':>5} {_fmt(ratio_t, 8, 2)} {_fmt(ratio_l, 9, 2)}")
        rows.append("")
    return "\n".join(rows)


def aims(records, planners):
    """MGS's aim against the peer: its median time at most OMPL's (solve and
    simplification) over the problems both solve, every MGS run printed."""
    peer = {(r["family"], r["index"]): r["time"] for r in records if r["planner"] == PEER and r.get("solved")}
    rows = []
    for planner in planners:
        if not planner.startswith("MGS"):
            continue
        ours = {(r["family"], r["index"]): r["time"] for r in records if r["planner"] == planner and r.get("solved")}
        both = sorted(set(ours) & set(peer))
        if not both:
            continue
        a, b = _pct([ours[k] for k in both], 50), _pct([peer[k] for k in both], 50)
        label = f"{planner}: median time <= the OMPL peer's ({ROBOT})"
        figure = f"{a:.3f} / {b:.3f} s = {a / b:.2f}x (n={len(both)})"
        rows.append(f"  {label:60} {figure:34} {'met' if a <= b else 'NOT MET'}")
    return "\n".join(["aims (aim, measured, met / not met):"] + rows) if rows else ""


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--quick", action="store_true", help="3 problems per family")
    parser.add_argument("--count", type=int, default=None, help="problems per family (default 50)")
    parser.add_argument("--families", default=",".join(scenes.FAMILIES))
    parser.add_argument("--planners", default="wAstar", help="pyqel planner ids, comma separated")
    parser.add_argument("--context", action="append", default=[], metavar="KEY=VALUE",
                        help="extra pyqel planner context entries")
    parser.add_argument("--time-limit", type=float, default=5.0, help="seconds per problem, both sides")
    parser.add_argument("--step", type=float, default=0.01,
                        help="the peer's motion-check step: no joint moves more between checked states (rad)")
    parser.add_argument("--simplify", default="timed", choices=("timed", "max", "none"),
                        help="the peer's path simplification")
    parser.add_argument("--seed", type=int, default=0, help="problem seed")
    parser.add_argument("--peer-seed", type=int, default=1, help="OMPL's random seed")
    parser.add_argument("--workers", type=int, default=min(4, os.cpu_count() or 1))
    parser.add_argument("--no-recheck", action="store_true", help="skip the dense re-check of both sides' paths")
    parser.add_argument("--problems", metavar="DIR", help="where the problem files go "
                        "(default build/ompl_peer/problems)")
    parser.add_argument("--json", metavar="FILE", help="write every result record")
    args = parser.parse_args(argv)

    count = args.count if args.count is not None else (3 if args.quick else 50)
    families = [f for f in args.families.split(",") if f]
    planners = [p for p in args.planners.split(",") if p]
    for f in families:
        if f not in scenes.FAMILIES:
            parser.error(f"unknown family {f!r}; known: {', '.join(scenes.FAMILIES)}")
    if not 0 < args.step <= 0.01:
        parser.error(f"--step must be in (0, 0.01] rad, got {args.step}")
    if args.time_limit <= 0 or args.workers < 1:
        parser.error("--time-limit and --workers must be positive")
    context = {}
    for item in args.context:
        key, sep, value = item.partition("=")
        if not sep:
            parser.error(f"--context {item!r}: expected KEY=VALUE")
        context[key] = value
    context["time_limit"] = f"{args.time_limit:g}"

    exe = build_peer()
    spec = robots.robot_spec(ROBOT)
    out = pathlib.Path(args.problems) if args.problems else BUILD / "problems" / f"seed{args.seed}"
    problems, notes = dump_problems(families, count, args.seed, out)
    print(f"{len(problems)} {ROBOT} problems in {out}; OMPL {PEER} (step {args.step:g} rad, simplify "
          f"{args.simplify}) and pyqel {', '.join(planners)}; {args.time_limit:g} s per plan, "
          f"{args.workers} workers", flush=True)

    peer_args = {"time_limit": args.time_limit, "step": args.step, "simplify": args.simplify,
                 "seed": args.peer_seed}
    files = (spec.urdf, spec.srdf, robots.cmeel_share())
    t0 = time.perf_counter()
    with multiprocessing.pool.ThreadPool(args.workers) as pool:
        peer = pool.map(run_peer, [(exe, files, path, peer_args) for _, _, path in problems])
    t_peer = time.perf_counter() - t0

    records = []
    peer_paths = {}
    for (family, index, _), rec in zip(problems, peer):
        records.append(dict(rec, family=family, index=index, planner=PEER, length=rec.get("path_length")))
        peer_paths[(family, index)] = rec.get("path") if rec.get("solved") else None

    tasks = [(family, index, str(path), planners, context, peer_paths[(family, index)], not args.no_recheck)
             for family, index, path in problems]
    t0 = time.perf_counter()
    ctx = multiprocessing.get_context("spawn")
    with ctx.Pool(args.workers, initializer=_quiet) as pool:
        results = pool.map(run_pyqel, tasks)
    t_pyqel = time.perf_counter() - t0
    for recs in results:
        for rec in recs:
            if rec["planner"] == PEER:  # the peer's re-check
                for r in records:
                    if r["planner"] == PEER and r["family"] == rec["family"] and r["index"] == rec["index"]:
                        r["fault"] = rec["fault"]
            else:
                records.append(rec)

    print(table(records, families, planners))
    report = aims(records, planners)
    if report:
        print(report)
    solved = [r for r in records if r["planner"] == PEER and r.get("solved")]
    if solved:
        rate = [r["checks"] / r["time"] for r in solved if r["time"] > 0]
        print(f"OMPL medians: solve {_pct([r['plan_time'] for r in solved], 50):.4f} s, simplify "
              f"{_pct([r['simplify_time'] for r in solved], 50):.4f} s, {_pct(rate, 50):.0f} checks/s")
    print("t: seconds, medians and p95 over solved problems (OMPL: solve + simplify; pyqel: plan() wall);")
    print("length: median joint-space path length (rad); wpts: median waypoints; checks: median OMPL")
    print(f"state-validity calls; invalid: solved paths failing the dense re-check at {RECHECK_STEP} rad;")
    print("both: problems solved by both sides; t ratio, len ratio: pyqel median / OMPL median over those")
    for r in records:
        if r.get("error"):
            print(f"note: {r['family']}/{r['index']} {r['planner']}: {r['error']}")
        if r.get("simplified_invalid"):
            print(f"note: {r['family']}/{r['index']} {PEER}: the simplifier left an invalid path")
    refused = {r["planner"]: r["refused"] for r in records if "refused" in r}
    for planner, why in sorted(refused.items()):
        print(f"note: {planner} skipped: make_planner refused it ({why})")
    faults = [r for r in records if r.get("fault")]
    for r in faults[:10]:
        print(f"invalid: {r['family']}/{r['index']} {r['planner']}: {r['fault']}")
    if len(faults) > 10:
        print(f"invalid: ... {len(faults) - 10} more")
    for line in notes:
        print(line)
    print(f"total: OMPL {t_peer:.0f} s, pyqel {t_pyqel:.0f} s")
    if args.json:
        pathlib.Path(args.json).write_text(json.dumps(
            [{k: v for k, v in r.items() if k != "path"} for r in records], indent=1))


if __name__ == "__main__":
    main()

"""OMPL beside the planning benchmark: the project's own peer program
(bench/ompl_peer: RRT-Connect with FCL, built against the system packages
only) on the same problems, every path re-checked by the same dense re-check
as pyqel's.

The runner writes one problem file per problem (Problem.to_text, the format
of bench/ompl_peer/problem_file.h) and runs the peer once per file, so its
seeded result does not depend on the number of workers. "wall" is its RRT-
Connect solve plus the path simplification (what is left of the time limit,
at least one round), measured in the peer; "time" the solve alone.
"""
import importlib.util
import json
import pathlib
import subprocess
import tempfile

import problems as sources

LABEL = "ompl-peer"
_RUN = pathlib.Path(__file__).resolve().parents[1] / "ompl_peer" / "run.py"
STEP = 0.01  # rad: the peer's motion-check step (no joint moves more between checked states)


def _peer_run():
    spec = importlib.util.spec_from_file_location("ompl_peer_run", _RUN)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


def build():
    """The peer's executable, built into build/ompl_peer when needed."""
    return _peer_run().build_peer()


def write_problems(source, keys, seed, out):
    """One file per (robot, family, index) in `out`; {key: path}."""
    out.mkdir(parents=True, exist_ok=True)
    files = {}
    for robot, family, index in keys:
        gen = sources.generator(source, robot)
        try:
            problem = gen.problem(family, index, seed)
        except RuntimeError:
            continue  # reported by pyqel's side
        path = out / f"{robot}_{family}_{index:03d}.txt"
        path.write_text(problem.to_text())
        files[(robot, family, index)] = path
    return files


def run_one(task):
    """The peer on one problem file: its JSON record, or one with "error"."""
    exe, source, robot, path, time_limit, peer_seed = task
    spec = sources.generator(source, robot).spec
    package_root = spec.package_dirs[0]
    cmd = [str(exe), str(spec.urdf), str(package_root), str(path), "--ee", spec.end_effector,
           "--srdf", str(spec.srdf), "--time-limit", repr(time_limit), "--step", repr(STEP),
           "--simplify", "timed", "--seed", str(peer_seed), "--print-path"]
    r = subprocess.run(cmd, capture_output=True, text=True, env=_peer_run()._system_env())
    lines = [line for line in r.stdout.splitlines() if line.startswith("{")]
    if r.returncode != 0 or len(lines) != 1:
        return {"solved": False, "error": (r.stderr.strip() or f"exit {r.returncode}").splitlines()[-1]}
    return json.loads(lines[0])


def recheck(task):
    """One benchmark record for a peer result, its path re-checked densely."""
    source, robot, family, index, seed, result, step, end_tolerance = task
    gen = sources.generator(source, robot)
    problem = gen.problem(family, index, seed)
    scene = problem.scene()
    rec = {"robot": robot, "family": family, "index": index, "planner": LABEL,
           "solved": bool(result.get("solved")), "wall": float(result.get("time") or 0.0),
           "time": float(result.get("plan_time") or 0.0), "simplify": float(result.get("simplify_time") or 0.0),
           "expanded": 0, "cost": 0.0, "end_faults": sources.end_faults(gen, problem, scene)}
    if "error" in result:
        rec["error"] = f"ompl peer: {result['error']}"
        del rec["solved"]
        return rec
    if not rec["solved"]:
        rec["message"] = result.get("status", "")
        return rec
    return sources.recheck_path(rec, gen, problem, scene, result["path"], step, end_tolerance)


def run(thread_pool, pool, source, keys, seed, time_limit, step, end_tolerance, peer_seed=1):
    """Records of the peer on every key, the peer run on `thread_pool`
    (one process per problem) and the re-checks on the process `pool`."""
    exe = build()
    with tempfile.TemporaryDirectory() as tmp:
        files = write_problems(source, keys, seed, pathlib.Path(tmp))
        order = [k for k in keys if k in files]
        results = thread_pool.map(run_one, [(exe, source, k[0], files[k], time_limit, peer_seed) for k in order])
    tasks = [(source, k[0], k[1], k[2], seed, res, step, end_tolerance) for k, res in zip(order, results)]
    return pool.map(recheck, tasks)

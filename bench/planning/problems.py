"""Where the benchmark's problems come from: "seeded" (the scene families of
scenes.py, generated per robot) or "mbm" (the MotionBenchMaker problems of
../shared/mbm_dev, read by mbm.py). Each source gives, per robot, an object
with .spec, .checker (the independent re-check's robot) and
.problem(family, index, seed); a problem has .start, .goal, .scene() and
.add_to(pi).
"""
import numpy as np

from robots import dense_recheck as dr

SOURCES = ("seeded", "mbm")
_cache = {}


def families(source):
    if source == "mbm":
        import mbm

        return mbm.FAMILIES
    import scenes

    return scenes.FAMILIES


def planner_interface(gen):
    """A new PlannerInterface for a generator's problems: the MotionBenchMaker
    robots reach beyond the default grid."""
    import pyqel

    return pyqel.PlannerInterface(gen.grid_config()) if hasattr(gen, "grid_config") else pyqel.PlannerInterface()


def generator(source, robot):
    """The (cached, per process) problem maker of a robot."""
    key = (source, robot)
    if key not in _cache:
        if source == "mbm":
            import mbm

            _cache[key] = mbm.Source(robot)
        else:
            import scenes

            _cache[key] = scenes.Generator(robot)
    return _cache[key]


def end_faults(gen, problem, scene=None):
    """What the independent check finds at the problem's own start and goal:
    {} for a valid problem, else {"start": "link / obstacle", ...}."""
    scene = problem.scene() if scene is None else scene
    faults = {}
    for label, q in (("start", problem.start), ("goal", problem.goal)):
        report = dr.check_state(gen.checker, np.asarray(q, float), scene)
        if not report.ok:
            faults[label] = f"{report.pair[0]} / {report.pair[1]}"
    return faults


def recheck_path(rec, gen, problem, scene, path, step, end_tolerance):
    """Fills a peer's record from its path: length, waypoints, the dense
    re-check's verdict and fault, and whether it leaves the ends."""
    q = np.asarray(path, dtype=float).reshape(-1, len(problem.start))
    report = dr.check_path(gen.checker, q, scene, step=step)
    rec.update(length=float(np.sum(np.linalg.norm(np.diff(q, axis=0), axis=1))), waypoints=len(q),
               invalid=not report.ok,
               off_end=bool(np.max(np.abs(q[0] - problem.start)) > end_tolerance or
                            np.max(np.abs(q[-1] - problem.goal)) > end_tolerance))
    if not report.ok:
        rec["fault"] = f"{report.pair[0]} / {report.pair[1]} at waypoint {report.index}"
    return rec

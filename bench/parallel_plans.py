"""Two planner interfaces planning at once in two Python threads, against the
same plans one after the other: prints the wall times and their ratio
(parallel / serial; 0.5 is perfect overlap, 1.0 none).

    .venv/bin/python bench/parallel_plans.py [--repeats 3]

Each interface holds a Panda before a bookshelf (tests/planners/mgs_scenes)
and plans the reach into it with the multi-graph planner on one thread; the
plans run without the interpreter lock, so on a machine with two free cores
the ratio should stay below 0.6.
"""
import argparse
import os
import pathlib
import sys
import threading
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "tests" / "python"))

import pyqel  # noqa: E402
from pyqel import GoalConstraint, Pose  # noqa: E402
from conftest import ROBOTS  # noqa: E402

SCENE = pathlib.Path(__file__).resolve().parents[1] / "tests" / "planners" / "mgs_scenes" / \
    "panda_bookshelf_001.txt"


def read_problem():
    boxes, ends = [], {}
    for line in SCENE.read_text().splitlines():
        parts = line.split()
        if parts[0] == "box":
            v = [float(x) for x in parts[2:]]
            boxes.append((parts[1], v[0:3], v[3:6], v[6:10]))
        else:
            ends[parts[0]] = [float(x) for x in parts[1:]]
    return boxes, ends["start"], ends["goal"]


BOXES, START, GOAL = read_problem()


def interface():
    base = ROBOTS / "panda_description"
    pi = pyqel.PlannerInterface()
    name = pi.add_articulation("panda", "panda_hand", str(base / "urdf" / "panda.urdf"),
                               str(base / "srdf" / "panda.srdf"))
    for box, size, p, q in BOXES:
        pi.add_box(box, size, Pose(p, q))
    # One thread each, so that the two plans are what overlaps.
    pi.make_planner([name], {"planner_id": "MGS", "time_limit": "300", "expansion_threads": "1",
                             "root_ik_threads": "1"})
    return pi


def work(pi, repeats):
    for _ in range(repeats):
        if not pi.plan(START, GoalConstraint(pyqel.JOINTS, [GOAL])).positions:
            raise RuntimeError("a bench plan failed")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--repeats", type=int, default=2)
    args = parser.parse_args()
    if ROBOTS is None:
        sys.exit("example-robot-data is not installed")
    os.environ["ROS_PACKAGE_PATH"] = str(ROBOTS.parent.parent)
    pis = [interface(), interface()]
    work(pis[0], 1)  # warm caches (hulls, heuristics) once
    work(pis[1], 1)

    t0 = time.perf_counter()
    for pi in pis:
        work(pi, args.repeats)
    serial = time.perf_counter() - t0

    threads = [threading.Thread(target=work, args=(pi, args.repeats)) for pi in pis]
    t0 = time.perf_counter()
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    parallel = time.perf_counter() - t0

    print(f"serial   {serial:7.2f} s")
    print(f"parallel {parallel:7.2f} s")
    print(f"ratio    {parallel / serial:7.2f}  (aim < 0.6)")


if __name__ == "__main__":
    main()

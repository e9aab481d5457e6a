"""Plans a MotionBenchMaker problem with pyqel: "vamp_rrtc", then "MGS".

Without arguments it plans the problem of demo/mbm_shelf (a shelf with a can,
written in the MotionBenchMaker format for the Panda of example-robot-data).
Given a scene and a request file it plans that problem, for the robot of
--urdf/--srdf (default: the Panda of example-robot-data), e.g. with a
MotionBenchMaker download laid out as <robot>/<family>_<robot>/:

  .venv/bin/python demo/plan_mbm.py \\
      mbm/panda/bookshelf_small_panda/scene0091.yaml \\
      mbm/panda/bookshelf_small_panda/request0091.yaml \\
      --urdf robots/panda/panda.urdf --srdf robots/panda/panda.srdf

Mesh URIs package://... resolve against the URDF's folder. Each answer is
printed with its planning time, its length and the last reason of a
failure, which the planners print on standard error.

Run:  .venv/bin/python demo/plan_mbm.py
"""
import argparse
import os
import pathlib
import re
import sys
import time

import numpy as np

import pyqel

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
import mbm_format  # noqa: E402
from plan_panda import robots_dir  # noqa: E402

PLANNERS = (
    ("vamp_rrtc", {"planner_id": "vamp_rrtc", "validity_backend": "vamp", "time_limit": "5"}),
    ("MGS", {"planner_id": "MGS", "validity_backend": "auto", "time_limit": "5"}),
)


def grid_around(shapes, margin=0.3):
    """A grid over the robot's reach, the space below its base included, and
    every obstacle."""
    lo, hi = np.array([-1.0, -1.0, -0.6]), np.array([1.0, 1.0, 1.4])
    for s in shapes:
        lo = np.minimum(lo, np.array(s.position) - margin)
        hi = np.maximum(hi, np.array(s.position) + margin)
    return mbm_format.grid_config(lo, hi)


class StandardError:
    """Keeps what the C++ core writes on the process's standard error (file
    descriptor 2, which sys.stderr and logging do not see) and echoes it."""

    def __enter__(self):
        import tempfile

        sys.stderr.flush()
        self._file = tempfile.TemporaryFile()
        self._saved = os.dup(2)
        os.dup2(self._file.fileno(), 2)
        return self

    def __exit__(self, *exc):
        os.dup2(self._saved, 2)
        os.close(self._saved)
        self._file.seek(0)
        self.text = self._file.read().decode(errors="replace")
        sys.stderr.write(self.text)


def main():
    robots = robots_dir()
    panda = robots / "panda_description"
    p = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    p.add_argument("scene", nargs="?", default=HERE / "mbm_shelf" / "scene.yaml", type=pathlib.Path)
    p.add_argument("request", nargs="?", default=HERE / "mbm_shelf" / "request.yaml", type=pathlib.Path)
    p.add_argument("--urdf", default=panda / "urdf" / "panda.urdf", type=pathlib.Path)
    p.add_argument("--srdf", default=panda / "srdf" / "panda.srdf", type=pathlib.Path)
    p.add_argument("--end-effector", default="panda_hand")
    args = p.parse_args()

    os.environ["ROS_PACKAGE_PATH"] = os.pathsep.join(
        [str(args.urdf.resolve().parent), str(robots.parent.parent)])
    shapes = mbm_format.read_scene(args.scene)
    pi = pyqel.PlannerInterface(grid_around(shapes))
    # The articulation's name picks its sphere model for "vamp": "panda" here.
    name = pi.add_articulation(args.urdf.stem, args.end_effector, str(args.urdf), str(args.srdf))
    mbm_format.add_to(pi, shapes)
    # A start state holds the move group's joints only, in this order.
    joints = pi.get_move_group_joint_names(name)
    start, goal = mbm_format.read_request(args.request, joints)
    print(f"{args.scene.name}: {len(shapes)} obstacles; {len(joints)} joints planned "
          f"({', '.join(joints)})")

    for label, context in PLANNERS:
        began = time.perf_counter()
        with StandardError() as err:
            pi.make_planner([name], dict(context))
            traj = pi.plan(start.tolist(), pyqel.GoalConstraint(pyqel.JOINTS, [goal.tolist()]))
        seconds = time.perf_counter() - began
        if not traj.positions:
            lines = re.sub(r"\x1b\[[0-9;]*m", "", err.text).strip().splitlines()
            reason = lines[-1] if lines else "no message"
            print(f"{label}: no path ({reason}) after {seconds:.2f} s")
            continue
        q = np.asarray(traj.positions)
        length = float(np.sum(np.linalg.norm(np.diff(q, axis=0), axis=1)))
        stats = pi.get_planning_stats()
        # A path whose end could not be joined to the goal stops short of it
        # (with a warning on standard error).
        short = float(np.linalg.norm(q[-1] - goal))
        print(f"{label} on {pi.get_active_validity_backend()}: {len(q)} waypoints, "
              f"joint-space length {length:.2f} rad, duration {traj.times[-1]:.2f} s, "
              f"search {stats['time']:.3f} s, post-processing "
              f"{stats['bonus_stats']['postprocess_time']:.3f} s, {seconds:.2f} s in all"
              + (f"; ends {short:.3f} rad from the goal" if short > 1e-6 else ""))


if __name__ == "__main__":
    main()

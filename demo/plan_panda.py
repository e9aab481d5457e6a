"""Plans a Franka Panda around a table scene with pyqel.

Loads the Panda of example-robot-data, builds a table with a few boxes on it
and a post in the middle, plans with weighted A* ("wAstar") from one side of
the post to a joint goal and to a pose goal on the other side, and prints each
trajectory's length and duration with the planning statistics.

Run:  .venv/bin/python demo/plan_panda.py
"""
import math
import os
import pathlib
import sys

import numpy as np

import pyqel


def robots_dir():
    # example-robot-data installs into the cmeel prefix of site-packages
    # (the folder `python -m cmeel cmake` prints).
    for entry in sys.path:
        robots = pathlib.Path(entry) / "cmeel.prefix" / "share" / "example-robot-data" / "robots"
        if robots.is_dir():
            return robots
    sys.exit("example-robot-data not found; install the pinned requirements first")


def build_scene(pi):
    pi.add_box("table", [0.8, 1.2, 0.04], pyqel.Pose([0.55, 0.0, -0.02]))
    pi.add_box("wall", [0.04, 1.2, 1.0], pyqel.Pose([-0.45, 0.0, 0.5]))
    pi.add_box("crate", [0.2, 0.2, 0.15], pyqel.Pose([0.45, -0.35, 0.075]))
    pi.add_box("shelf", [0.3, 0.25, 0.02], pyqel.Pose([0.5, 0.35, 0.8]))
    # Stands between the start and both goals: the arm has to search its way
    # around it instead of swinging straight across.
    pi.add_box("post", [0.2, 0.2, 0.8], pyqel.Pose([0.5, 0.0, 0.4]))


def path_length(traj):
    q = np.asarray(traj.positions)
    return float(np.sum(np.linalg.norm(np.diff(q, axis=0), axis=1))) if len(q) > 1 else 0.0


def report(label, traj, stats):
    if not traj.positions:
        print(f"{label}: no trajectory found")
        return
    print(f"{label}: {len(traj.positions)} waypoints, joint-space length "
          f"{path_length(traj):.3f} rad, duration {traj.times[-1]:.3f} s")
    print(f"  search time {stats['time']:.4f} s, cost {stats['cost']:.2f}, "
          f"path states {stats['path_length']}, expanded {stats['num_expanded']}, "
          f"generated {stats['num_generated']}, reopened {stats['num_reopened']}, "
          f"suboptimality {stats['suboptimality']:.1f}")
    bonus = stats["bonus_stats"]
    keys = ("postprocess_time", "heuristic_bfs_runs", "action_space_states_created",
            "snap_attempts")
    print("  " + ", ".join(f"{k} {bonus[k]:g}" for k in keys if k in bonus))


def main():
    robots = robots_dir()
    # Mesh URIs read package://example-robot-data/...; pinocchio resolves
    # them through ROS_PACKAGE_PATH.
    os.environ["ROS_PACKAGE_PATH"] = str(robots.parent.parent)
    panda = robots / "panda_description"

    pi = pyqel.PlannerInterface()
    name = pi.add_articulation("panda", "panda_hand", str(panda / "urdf" / "panda.urdf"),
                               str(panda / "srdf" / "panda.srdf"))
    build_scene(pi)
    print(f"scene: {pi.get_object_names()}, "
          f"{pi.get_grid().occupied_voxel_count} occupied voxels")

    # Hand right of the post; the joint goal mirrors it to the left.
    start = [-0.8, 0.0, 0.0, -2.2, 0.0, 2.2, 0.785]
    joint_goal = [0.8, 0.0, 0.0, -2.2, 0.0, 2.2, 0.785]
    pi.make_planner([name], {"planner_id": "wAstar", "weight": "50", "time_limit": "10"})

    traj = pi.plan(start, pyqel.GoalConstraint(pyqel.JOINTS, [joint_goal]))
    report("joint goal", traj, pi.get_planning_stats())

    # Above the table left of the post, hand pointing down.
    target = pyqel.Pose([0.4, 0.25, 0.45], [0.0, 1.0, 0.0, 0.0])
    traj = pi.plan(start, pyqel.GoalConstraint(pyqel.POSE, [target]))
    stats = pi.get_planning_stats()
    report("pose goal", traj, stats)
    if traj.positions:
        reached = pi.compute_fk(name, traj.positions[-1])
        print(f"  end-effector error {np.linalg.norm(reached.p - target.p) * 1000:.1f} mm")


if __name__ == "__main__":
    main()

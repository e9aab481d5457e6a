"""The benchmark's robots: where their files are and how they are planned.

The Panda comes from the example-robot-data wheel (cmeel prefix); the UR5
(with its force-torque sensor and Robotiq gripper) and the Fetch are read at
run time from <repo>/../shared/robots/. The scenes assume the arm's base at
the origin: `base_pose` puts the URDF root where that holds.
"""
import math
import os
import pathlib
import sys

import numpy as np

REPO = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(REPO / "tests" / "python"))

import dense_recheck  # noqa: E402


def cmeel_share():
    for entry in sys.path:
        share = pathlib.Path(entry) / "cmeel.prefix" / "share"
        if (share / "example-robot-data" / "robots").is_dir():
            return share
    raise SystemExit("example-robot-data not found; install the pinned requirements first")


def shared_robots():
    return REPO.parent / "shared" / "robots"


class RobotSpec:
    """name, files, move group, end effector, a home state, and where the
    scenes go: the end-effector axis that points along the approach, the
    distance from the end-effector frame to the grasp point, and the
    workspace the scene families are scaled to (radial range r_min..r_max
    from the base axis, a working height `z_work`, size scale `s`, and a
    keep-out radius around the base). `yaw_joint` indexes the joint that
    turns the whole arm about the vertical base axis. `base_pose`
    (position, quaternion wxyz) is the URDF root's pose in the world."""

    def __init__(self, name, urdf, srdf, package_dirs, joints, end_effector, home, yaw_joint,
                 approach_axis, tool_offset, r_min, r_max, z_work, s, base_radius, base_pose=None):
        self.name, self.urdf, self.srdf = name, urdf, srdf
        self.base_pose = base_pose
        self.yaw_joint = yaw_joint  # index of the joint turning the arm about the base axis
        self.package_dirs, self.joints, self.end_effector = package_dirs, joints, end_effector
        self.home, self.approach_axis, self.tool_offset = home, approach_axis, tool_offset
        self.r_min, self.r_max, self.z_work, self.s = r_min, r_max, z_work, s
        self.base_radius = base_radius

    def checker(self):
        return dense_recheck.RobotModel(self.urdf, self.srdf, package_dirs=self.package_dirs,
                                        joint_names=self.joints, base_pose=self.base_pose)

    def ik_target(self, world_pose):
        """compute_ik reads its target in the URDF root's frame, not the
        world's (it ignores set_base_pose): a 4x4 world pose in that frame."""
        if self.base_pose is None:
            return world_pose
        return np.linalg.inv(dense_recheck.pose_matrix(self.base_pose)) @ world_pose

    def add_to(self, pi):
        """Adds the robot to a pyqel.PlannerInterface; returns its name there."""
        os.environ["ROS_PACKAGE_PATH"] = os.pathsep.join(str(p) for p in self.package_dirs)
        name = pi.add_articulation(self.name, self.end_effector, str(self.urdf), str(self.srdf))
        if self.base_pose is not None:
            import pyqel

            pi.set_base_pose(name, pyqel.Pose(list(self.base_pose[0]), list(self.base_pose[1])))
        got = list(pi.get_move_group_joint_names(name))
        if got != self.joints:
            raise RuntimeError(f"{self.name}: pyqel plans {got}, the benchmark expects {self.joints}")
        return name


def _panda():
    share = cmeel_share()
    base = share / "example-robot-data" / "robots" / "panda_description"
    return RobotSpec(
        "panda", base / "urdf" / "panda.urdf", base / "srdf" / "panda.srdf", [share],
        [f"panda_joint{i}" for i in range(1, 8)], "panda_hand",
        [0.0, -0.785, 0.0, -2.356, 0.0, 1.571, 0.785], yaw_joint=0,
        approach_axis=2, tool_offset=0.1034,
        r_min=0.38, r_max=0.62, z_work=0.05, s=1.0, base_radius=0.15)


# The shared UR5's root offset_link stands 0.9144 m below base_link, turned
# by 1.57 rad about z (as its URDF says): the inverse puts base_link at the
# origin, where the scenes expect the arm's base.
UR5_BASE_HEIGHT, UR5_BASE_YAW = 0.9144, 1.57
UR5_TOOL_OFFSET = 0.2


def _ur5():
    base = _shared_robot("ur5")
    # tool0: z along the approach, at the flange; the open Robotiq 85's pads
    # span 0.138..0.194 m beyond it, so the grasp point sits just past them.
    return RobotSpec(
        "ur5", base / "ur5.urdf", base / "ur5.srdf", [base],
        ["shoulder_pan_joint", "shoulder_lift_joint", "elbow_joint", "wrist_1_joint",
         "wrist_2_joint", "wrist_3_joint"], "tool0",
        [0.0, -1.571, 1.571, -1.571, -1.571, 0.0], yaw_joint=0,
        approach_axis=2, tool_offset=UR5_TOOL_OFFSET,
        r_min=0.36, r_max=0.6, z_work=0.0, s=1.0, base_radius=0.12,
        base_pose=([0.0, 0.0, -UR5_BASE_HEIGHT],
                   [math.cos(-UR5_BASE_YAW / 2), 0.0, 0.0, math.sin(-UR5_BASE_YAW / 2)]))


def _shared_robot(name):
    base = shared_robots() / name
    if not (base / f"{name}.urdf").is_file():
        raise FileNotFoundError(f"the {name} is read from {base}, which has no {name}.urdf")
    return base


def _fetch():
    base = _shared_robot("fetch")
    return RobotSpec(
        "fetch", base / "fetch.urdf", base / "fetch.srdf", [base],
        ["torso_lift_joint", "shoulder_pan_joint", "shoulder_lift_joint", "upperarm_roll_joint",
         "elbow_flex_joint", "forearm_roll_joint", "wrist_flex_joint", "wrist_roll_joint"],
        "gripper_link",
        [0.2, 0.0, -0.5, 0.0, 1.6, 0.0, 0.5, 0.0], yaw_joint=1,
        approach_axis=0, tool_offset=0.02,
        r_min=0.6, r_max=0.85, z_work=0.6, s=1.2, base_radius=0.35)


ROBOTS = {"panda": _panda, "ur5": _ur5, "fetch": _fetch}

# The robots of ../shared/robots as the MotionBenchMaker problems use them:
# the URDF root is the world (no base pose), and only the files, the move
# group and the end effector are known (no scene-family workspace).
_SHARED = {
    "panda": ("panda_hand", [f"panda_joint{i}" for i in range(1, 8)]),
    "ur5": ("tool0", ["shoulder_pan_joint", "shoulder_lift_joint", "elbow_joint", "wrist_1_joint",
                      "wrist_2_joint", "wrist_3_joint"]),
    "fetch": ("gripper_link", ["torso_lift_joint", "shoulder_pan_joint", "shoulder_lift_joint",
                               "upperarm_roll_joint", "elbow_flex_joint", "forearm_roll_joint",
                               "wrist_flex_joint", "wrist_roll_joint"]),
}


def shared_spec(name):
    """A RobotSpec of the ../shared/robots files, rooted at the world origin."""
    if name not in _SHARED:
        raise SystemExit(f"unknown robot {name!r}; known: {', '.join(_SHARED)}")
    base = _shared_robot(name)
    end_effector, joints = _SHARED[name]
    return RobotSpec(name, base / f"{name}.urdf", base / f"{name}.srdf", [base], joints, end_effector,
                     home=None, yaw_joint=None, approach_axis=None, tool_offset=None, r_min=None,
                     r_max=None, z_work=None, s=None, base_radius=None)


def robot_spec(name):
    if name not in ROBOTS:
        raise SystemExit(f"unknown robot {name!r}; known: {', '.join(ROBOTS)}")
    return ROBOTS[name]()

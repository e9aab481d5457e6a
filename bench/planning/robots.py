"""The benchmark's robots: where their files are and how they are planned.

Panda and UR5 come from the example-robot-data wheel (cmeel prefix); the
Fetch is read at run time from <repo>/../shared/robots/fetch.
"""
import os
import pathlib
import sys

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
    turns the whole arm about the vertical base axis."""

    def __init__(self, name, urdf, srdf, package_dirs, joints, end_effector, home, yaw_joint,
                 approach_axis, tool_offset, r_min, r_max, z_work, s, base_radius):
        self.name, self.urdf, self.srdf = name, urdf, srdf
        self.yaw_joint = yaw_joint  # index of the joint turning the arm about the base axis
        self.package_dirs, self.joints, self.end_effector = package_dirs, joints, end_effector
        self.home, self.approach_axis, self.tool_offset = home, approach_axis, tool_offset
        self.r_min, self.r_max, self.z_work, self.s = r_min, r_max, z_work, s
        self.base_radius = base_radius

    def checker(self):
        return dense_recheck.RobotModel(self.urdf, self.srdf, package_dirs=self.package_dirs,
                                        joint_names=self.joints)

    def add_to(self, pi):
        """Adds the robot to a pyqel.PlannerInterface; returns its name there."""
        os.environ["ROS_PACKAGE_PATH"] = os.pathsep.join(str(p) for p in self.package_dirs)
        name = pi.add_articulation(self.name, self.end_effector, str(self.urdf), str(self.srdf))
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


def _ur5():
    share = cmeel_share()
    base = share / "example-robot-data" / "robots" / "ur_description"
    return RobotSpec(
        "ur5", base / "urdf" / "ur5_robot.urdf", base / "srdf" / "ur5.srdf", [share],
        ["shoulder_pan_joint", "shoulder_lift_joint", "elbow_joint", "wrist_1_joint",
         "wrist_2_joint", "wrist_3_joint"], "tool0",
        [0.0, -1.571, 1.571, -1.571, -1.571, 0.0], yaw_joint=0,
        approach_axis=2, tool_offset=0.02,
        r_min=0.36, r_max=0.6, z_work=0.0, s=1.0, base_radius=0.12)


def _fetch():
    base = shared_robots() / "fetch"
    if not (base / "fetch.urdf").is_file():
        raise FileNotFoundError(f"the Fetch is read from {base}, which has no fetch.urdf")
    return RobotSpec(
        "fetch", base / "fetch.urdf", base / "fetch.srdf", [base],
        ["torso_lift_joint", "shoulder_pan_joint", "shoulder_lift_joint", "upperarm_roll_joint",
         "elbow_flex_joint", "forearm_roll_joint", "wrist_flex_joint", "wrist_roll_joint"],
        "gripper_link",
        [0.2, 0.0, -0.5, 0.0, 1.6, 0.0, 0.5, 0.0], yaw_joint=1,
        approach_axis=0, tool_offset=0.02,
        r_min=0.6, r_max=0.85, z_work=0.6, s=1.2, base_radius=0.35)


ROBOTS = {"panda": _panda, "ur5": _ur5, "fetch": _fetch}


def robot_spec(name):
    if name not in ROBOTS:
        raise SystemExit(f"unknown robot {name!r}; known: {', '.join(ROBOTS)}")
    return ROBOTS[name]()

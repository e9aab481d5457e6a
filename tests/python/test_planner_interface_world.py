import math

import numpy as np
import pytest

import pyqel
from pyqel import PlannerInterface, Pose
from conftest import PANDA_READY, make_panda_world

T = "\t\t\t\t"


def test_world_membership_and_planned_flags(panda_files):
    pi, name = make_panda_world(pyqel, panda_files)
    pi.add_box("box", [0.1, 0.1, 0.1], Pose([0.6, 0.0, 0.3]))
    assert pi.get_articulation_names() == [name]
    assert pi.get_object_names() == ["box"]
    assert pi.has_articulation(name) and not pi.has_articulation("box")
    assert pi.has_object("box") and not pi.has_object(name)
    assert pi.is_articulation_planned(name)
    pi.set_articulation_planned(name, False)
    assert not pi.is_articulation_planned(name)
    assert pi.is_articulation_planned("ghost") is False
    with pytest.raises(IndexError) as info:
        pi.set_articulation_planned("ghost", True)
    assert str(info.value) == "Articulation with name ghost does not exist."


def test_attach_detach(panda_files):
    pi, name = make_panda_world(pyqel, panda_files)
    pi.set_qpos(name, PANDA_READY)
    hand = pi.get_link_index(name, "panda_hand")
    hand_pose = pi.get_link_pose(name, "panda_hand")
    pi.add_box("tool", [0.03, 0.03, 0.03], hand_pose * Pose([0.0, 0.0, 0.12]))
    pi.add_box("tool2", [0.03, 0.03, 0.03], hand_pose * Pose([0.0, 0.0, 0.2]))
    assert pi.detach_all_objects() is False
    pi.attach_object("tool", name, hand)
    pi.attach_object("tool2", name, hand, ["panda_hand", "panda_leftfinger",
                                          "panda_rightfinger"])
    assert pi.is_object_attached("tool") and pi.is_object_attached("tool2")
    assert not pi.is_state_colliding()
    pi.update_attached_bodies_pose()
    assert pi.detach_object("tool") is True
    assert pi.has_object("tool") and not pi.is_object_attached("tool")
    grid = pi.get_grid()
    with_tools = grid.occupied_voxel_count
    assert pi.detach_all_objects(also_remove=True) is True
    assert not pi.has_object("tool2") and pi.has_object("tool")
    # The removed object leaves the grid too.
    assert grid.occupied_voxel_count < with_tools
    assert pi.detach_object("tool", True) is False or not pi.has_object("tool")
    with pytest.raises(RuntimeError):
        pi.attach_object("ghost", name, hand)


def test_collision_and_distance_queries(panda_files):
    pi, name = make_panda_world(pyqel, panda_files)
    pi.set_qpos(name, PANDA_READY)
    assert pi.is_state_colliding() is False
    assert pi.is_state_colliding(name) is False
    assert pi.is_robot_colliding_with_objects(name) is False
    free = pi.distance_to_collision()
    assert free > 0.0 and pi.distance_to_self_collision() > 0.0
    assert pi.distance_to_robot_collision() >= free - 1e-9
    hand = pi.get_link_pose(name, "panda_hand")
    pi.add_sphere("ball", 0.05, hand.p)
    assert pi.is_state_colliding() is True
    assert pi.is_robot_colliding_with_objects(name) is True
    assert pi.distance_to_robot_collision() <= 0.0
    # The matrix holds the world's (prefixed) link names.
    for link in pi.get_link_names(name):
        pi.set_allowed_collision(name + "_" + link, "ball", True)
    assert pi.is_state_colliding() is False
    pi.set_allowed_collision("ball", name + "_panda_hand", False)
    assert pi.is_state_colliding() is True


def test_joint_positions(panda_files):
    pi, name = make_panda_world(pyqel, panda_files)
    pi.set_qpos(name, PANDA_READY)
    qpos = pi.get_qpos(name)
    assert isinstance(qpos, np.ndarray)
    np.testing.assert_allclose(qpos, PANDA_READY)
    # All zeros puts joint 4 outside its limits, which set_qpos_all refuses.
    half = 0.5 * np.array(PANDA_READY)
    pi.set_qpos_all(half)
    np.testing.assert_allclose(pi.get_qpos(name), half)
    grippers = pi.get_gripper_joint_names(name)
    if grippers:
        pi.set_gripper_qpos(name, [0.02] * len(grippers))
    with pytest.raises(RuntimeError, match="Length of provided qpos"):
        pi.set_qpos(name, [0.0, 0.0])
    with pytest.raises(TypeError):
        pi.set_qpos(name, "zero")


def test_kinematic_queries(panda):
    pi, name = panda
    joints = pi.get_move_group_joint_names(name)
    assert joints == ["panda_joint%d" % i for i in range(1, 8)]
    assert set(joints) <= set(pi.get_active_joint_names(name))
    assert pi.get_move_group_joint_types(name) == ["JointModelRZ"] * 7
    assert pi.get_move_group_qpos_dim(name) == 7
    limits = pi.get_move_group_joint_limits(name)
    assert limits.shape == (7, 2) and np.all(limits[:, 0] < limits[:, 1])
    links = pi.get_link_names(name)
    assert "panda_hand" in links
    assert pi.get_link_index(name, "panda_hand") == links.index("panda_hand")
    jac = pi.get_jacobian(name, "panda_hand")
    assert jac.shape == (6, 7)
    assert pi.get_jacobian(name, "panda_hand", True, False).shape[0] == 6
    jac_q = pi.compute_jacobian(name, PANDA_READY, "panda_hand")
    np.testing.assert_allclose(jac_q, jac, atol=1e-9)
    np.testing.assert_allclose(pi.get_qpos(name), PANDA_READY)
    twist = np.array([0.05, 0.0, 0.0, 0.0, 0.0, 0.0])
    qdot = pi.compute_joint_velocities(name, "panda_hand", twist)
    np.testing.assert_allclose(jac @ qdot, twist, atol=1e-8)
    assert pi.compute_joint_velocities(name, "panda_hand", twist, damping=0.1, local=True).shape == (7,)
    assert pi.get_manipulability(name, "panda_hand") == pytest.approx(
        math.sqrt(np.linalg.det(jac @ jac.T)), rel=1e-6)


def test_forward_and_inverse_kinematics(panda_files):
    pi, name = make_panda_world(pyqel, panda_files)
    target_q = [0.3, -0.5, 0.2, -2.0, 0.1, 1.6, 0.6]
    fk = pi.compute_fk(name, target_q)
    assert isinstance(fk, Pose)
    assert fk.distance(pi.get_link_pose(name, "panda_hand")) < 1e-9
    pi.set_qpos(name, PANDA_READY)
    ok, solution = pi.compute_ik(name, fk, PANDA_READY)
    assert ok is True and isinstance(solution, list) and len(solution) == 7
    assert pi.compute_fk(name, solution).distance(fk) < 1e-3
    w, x, y, z = fk.q
    roll = math.atan2(2 * (w * x + y * z), 1 - 2 * (x * x + y * y))
    pitch = math.asin(max(-1.0, min(1.0, 2 * (w * y - z * x))))
    yaw = math.atan2(2 * (w * z + x * y), 1 - 2 * (y * y + z * z))
    ok_list, solution_list = pi.compute_ik(name, [*fk.p, roll, pitch, yaw], PANDA_READY)
    assert ok_list is True and len(solution_list) == 7
    assert pi.compute_fk(name, solution_list).distance(fk) < 1e-3
    # Unreachable target: failure and an empty solution.
    ok_far, far = pi.compute_ik(name, [5.0, 0.0, 0.0, 0.0, 0.0, 0.0], PANDA_READY)
    assert ok_far is False and far == []


@pytest.mark.parametrize("call, exc, message", [
    (lambda pi: pi.get_move_group_qpos_dim("ghost"), RuntimeError, "^Articulation not found: ghost$"),
    (lambda pi: pi.compute_fk("ghost", [0.0] * 7), RuntimeError, "^Articulation 'ghost' not found$"),
    (lambda pi: pi.get_qpos("ghost"), RuntimeError, "^Articulation 'ghost' not found$"),
    (lambda pi: pi.get_link_pose("panda", "no_link"), RuntimeError, "no_link"),
    (lambda pi: pi.compute_joint_velocities("panda", "panda_hand", [1, 2, 3]), TypeError,
     "incompatible"),
    (lambda pi: pi.get_jacobian("panda", 3), TypeError, "incompatible"),
    (lambda pi: pi.compute_ik("panda", "pose", [0.0] * 7), TypeError, "incompatible"),
])
def test_query_errors(panda, call, exc, message):
    pi, _ = panda
    with pytest.raises(exc, match=message):
        call(pi)


def test_docstrings_and_defaults():
    P = PlannerInterface
    summaries = {
        "get_articulation_names": "Get names of all articulations in the planning world",
        "get_object_names": "Get names of all objects in the planning world",
        "has_articulation": "Check if articulation exists",
        "has_object": "Check if object exists",
        "is_articulation_planned": "Check if articulation is being planned",
        "set_articulation_planned": "Set whether articulation is being planned",
        "is_object_attached": "Check if object is attached to a robot",
        "detach_object": "Detach object from robot",
        "detach_all_objects": "Detach all attached objects",
        "is_state_colliding": "Check if current state is in collision",
        "is_robot_colliding_with_objects": "Check if robot is colliding with objects",
        "distance_to_self_collision": "Get minimum distance to self-collision",
        "distance_to_robot_collision": "Get minimum distance to environment collision",
        "distance_to_collision": "Get minimum distance to any collision",
        "set_qpos": "Set joint positions for articulation",
        "set_qpos_all": "Set joint positions for all planned articulations",
        "update_attached_bodies_pose": "Update poses of all attached bodies based on current robot state",
        "set_allowed_collision": "Set allowed collision between two objects",
        "get_active_joint_names": "Get names of all active (user-defined) joints for an articulation.",
        "get_qpos": "Get the articulation's current qpos, in move-group order (same order\n" + T
                    + "set_qpos/plan expect).",
        "get_move_group_joint_names": "Get names of the move-group joints for an articulation.",
        "get_move_group_joint_types": "Get the Pinocchio joint type names of the move-group joints, in the order of",
        "get_move_group_joint_limits": "Get position limits for an articulation's move-group joints, in the",
        "get_gripper_joint_names": "Get names of the gripper joints for an articulation.",
        "set_gripper_qpos": "Set joint angles for an articulation's gripper joints",
        "get_move_group_qpos_dim": "Get the move-group qpos dimension (velocity-space DOF) for an articulation.",
        "get_link_index": "Get link index from link name for an articulation",
        "get_link_names": "Get link names for an articulation",
        "get_jacobian": "Get the Jacobian of a link at the articulation's current qpos.",
        "compute_jacobian": "Get the Jacobian of a link at an arbitrary qpos, without touching\n" + T
                            + "the articulation's current internal state.",
        "compute_joint_velocities": "Map a desired end-effector twist to move-group joint velocities via\n"
                                    + T + "damped least squares (robust near/at singularities).",
        "get_manipulability": "Yoshikawa manipulability index of a link's move-group Jacobian:\n" + T
                              + "sqrt(det(J J^T)). 0 at a kinematic singularity; higher means more",
        "compute_fk": "Compute forward kinematics for an articulation",
        "get_link_pose": "Get link pose for an articulation",
    }
    for method, summary in summaries.items():
        assert summary in getattr(P, method).__doc__, method
    doc = P.attach_object.__doc__
    assert "Attach object to robot link\n" + T + ":param name: name of the object" in doc
    assert "Attach object to robot link (auto-detect touch links)" in doc
    assert T + ":param touch_links: list of link names that touch the object" in doc
    assert T + ":param link_id: index of the link to attach to" in doc
    assert T + ":param also_remove: whether to also remove objects from the world" in \
        P.detach_all_objects.__doc__
    assert T + ":param also_remove: whether to also remove the object from the world" in \
        P.detach_object.__doc__
    assert T + ":param articulation_name: optional name of specific articulation to check" in \
        P.is_state_colliding.__doc__
    assert "is_state_colliding(self: pyqel.PlannerInterface, articulation_name: str = '')" in \
        P.is_state_colliding.__doc__
    assert "also_remove: bool = False" in P.detach_all_objects.__doc__
    assert "local: bool = False, move_group_only: bool = True" in P.get_jacobian.__doc__
    assert "local: bool = False, move_group_only: bool = True" in P.compute_jacobian.__doc__
    assert "= 0.0, local: bool = False" in P.compute_joint_velocities.__doc__
    doc = P.compute_ik.__doc__
    assert "Compute inverse kinematics using CLIK with joint limits\n" in doc
    assert "Compute inverse kinematics using CLIK with joint limits (Pose overload)" in doc
    assert T + ":param ee_pose: desired end effector pose [x, y, z, roll, pitch, yaw]" in doc
    assert T + ":param ee_pose: desired end effector pose as Pose object" in doc
    assert T + ":return: tuple of (success: bool, joint_state: list)" in doc
    assert T + ":param qpos: joint positions (numpy array or list)" in P.compute_fk.__doc__
    assert T + ":return: manipulability index (>= 0)" in P.get_manipulability.__doc__

import numpy as np
import pytest

import pyqel
from pyqel import GoalConstraint, GoalType, Pose

JOINTS_ERR = ("Invalid type for given joints, use JOINTS, MULTI_GOAL_JOINTS, POSITION, or "
              "MULTI_GOAL_POSITION")
POSITIONS_ERR = "Invalid type for given positions, use POSITION or MULTI_GOAL_POSITION"
POSES_ERR = "Invalid type for given poses, use POSE or MULTI_GOAL_POSE"


def test_empty_and_typed_constraints():
    goal = GoalConstraint()
    assert goal.type == GoalType.JOINTS
    assert goal.joints == [] and goal.positions == [] and goal.poses == []
    for member in GoalType.__members__.values():
        typed = GoalConstraint(member)
        assert typed.type == member
        assert typed.joints == [] and typed.positions == [] and typed.poses == []


@pytest.mark.parametrize("goal_type, values", [
    (GoalType.JOINTS, [[0.1, 0.2, 0.3]]),
    (GoalType.MULTI_GOAL_JOINTS, [[0.1, 0.2], [0.3, 0.4, 0.5]]),
    (GoalType.MULTI_GOAL_JOINTS, []),
    # Numeric lists reach the joints form first, position types included.
    (GoalType.POSITION, [[1.0, 2.0, 3.0], [4.0, 5.0, 6.0]]),
    (GoalType.MULTI_GOAL_POSITION, [[1, 2, 3]]),
])
def test_numeric_lists_fill_joints(goal_type, values):
    goal = GoalConstraint(goal_type, values)
    assert goal.type == goal_type
    assert len(goal.joints) == len(values)
    for stored, given in zip(goal.joints, values):
        assert isinstance(stored, np.ndarray) and stored.dtype == np.float64
        np.testing.assert_array_equal(stored, given)
    assert goal.positions == [] and goal.poses == []


@pytest.mark.parametrize("goal_type, values, message", [
    (GoalType.JOINTS, [[0.1], [0.2]], "When using JOINTS, provide only one joint"),
    (GoalType.JOINTS, [], "When using JOINTS, provide only one joint"),
    (GoalType.POSE, [[0.5, 0.0, 0.5]], JOINTS_ERR),
    (GoalType.MULTI_GOAL_POSE, [[0.5, 0.0, 0.5]], JOINTS_ERR),
    (GoalType.POSE, [Pose(), Pose()], "When using POSE, provide only one pose"),
    # An empty list is a valid joints list, whatever the type.
    (GoalType.POSE, [], JOINTS_ERR),
    (GoalType.JOINTS, [Pose()], POSES_ERR),
    (GoalType.POSITION, [Pose()], POSES_ERR),
])
def test_rejected_constraints(goal_type, values, message):
    with pytest.raises(RuntimeError) as info:
        GoalConstraint(goal_type, values)
    assert str(info.value) == message


def test_positions_form_and_its_rules():
    # The positions form is reached only by values the joints form refuses in
    # both passes; an explicit keyword selects it.
    goal = GoalConstraint(type=GoalType.MULTI_GOAL_POSITION, positions=[[1, 2, 3], (4, 5, 6)])
    assert goal.joints == []
    np.testing.assert_array_equal(goal.positions[1], [4, 5, 6])
    assert all(p.shape == (3,) for p in goal.positions)
    one = GoalConstraint(type=GoalType.POSITION, positions=[[1, 2, 3]])
    assert len(one.positions) == 1
    with pytest.raises(RuntimeError, match="^When using POSITION, provide only one position$"):
        GoalConstraint(type=GoalType.POSITION, positions=[[1, 2, 3], [4, 5, 6]])
    with pytest.raises(RuntimeError) as info:
        GoalConstraint(type=GoalType.JOINTS, positions=[[1, 2, 3]])
    assert str(info.value) == POSITIONS_ERR
    with pytest.raises(TypeError):
        GoalConstraint(type=GoalType.POSITION, positions=[[1, 2]])


def test_pose_forms():
    target = Pose([0.4, 0.1, 0.5], [0, 1, 0, 0])
    goal = GoalConstraint(GoalType.POSE, [target])
    assert goal.type == GoalType.POSE and goal.joints == []
    assert isinstance(goal.poses[0], Pose) and goal.poses[0].distance(target) == 0.0
    multi = GoalConstraint(GoalType.MULTI_GOAL_POSE, [target, np.eye(4)])
    assert len(multi.poses) == 2
    with pytest.raises(RuntimeError) as info:
        GoalConstraint(type=GoalType.MULTI_GOAL_JOINTS, poses=[target])
    assert str(info.value) == POSES_ERR


def test_attribute_lists_are_copies_and_assignable():
    goal = GoalConstraint(GoalType.MULTI_GOAL_JOINTS, [[1.0, 2.0]])
    goal.joints.append(np.array([3.0]))
    goal.joints[0][0] = 99.0
    assert len(goal.joints) == 1 and goal.joints[0][0] == 1.0
    goal.joints = [[5.0], [6.0, 7.0]]
    assert [list(j) for j in goal.joints] == [[5.0], [6.0, 7.0]]
    goal.positions = [[1, 2, 3]]
    np.testing.assert_array_equal(goal.positions[0], [1, 2, 3])
    goal.poses = [Pose([1, 2, 3])]
    goal.poses[0].p = [0, 0, 0]
    np.testing.assert_array_equal(goal.poses[0].p, [1, 2, 3])
    goal.type = pyqel.POSE
    assert goal.type == GoalType.POSE
    with pytest.raises(TypeError):
        goal.type = 2


def test_docstrings():
    assert "Constructs an empty GoalConstraint" in GoalConstraint.__init__.__doc__
    for text in ("given type", "given joint values", "given position values",
                 "given pose values"):
        assert text in GoalConstraint.__init__.__doc__
    assert GoalConstraint.type.__doc__ == "Goal type"
    assert GoalConstraint.joints.__doc__ == "Joint values"
    assert GoalConstraint.positions.__doc__ == "Position values"
    assert GoalConstraint.poses.__doc__ == "Pose values"
    assert "goal constraint" in GoalConstraint.__doc__
